// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// What an open table has read of its records: a few blocks of whole
// records, and a small field of every record from the first on. Our own
// writes are copied into them, so what is read is what the file holds.
// Memory only; internal to the store.

#include "recordfile/format.h"
#include "recordfile/journal.h"
#include "recordfile/values.h"
#include "sys/status.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <vector>

namespace store {

class RecordCache
{
public:
    // The records of the file open at `fd`, from `recordsStart` on, each
    // `recordLength` bytes; what a change left pending overwrote is read
    // from `pending` (borrowed, kept up to date by the owner). Drops
    // everything held.
    void attach(int fd, const QString &path, std::int64_t recordsStart, std::int32_t recordLength,
                const journal::Contents *pending);

    // Record `number` of the `count` counted ones; nullptr (and the read
    // failure recorded) when it cannot be read.
    const char *record(std::int32_t number, std::int32_t count) const
    {
        const Block &b = m_blocks[size_t(m_lastBlock)];
        if (number >= b.first && number < b.first + b.count)
            return b.bytes.constData() + std::int64_t(number - b.first) * m_recordLength;
        return load(number, count);
    }
    // A pass through the counted records in order that needs each once (the
    // index by day's): read in runs of kPassBytes, fewer reads than blocks
    // take, into memory of its own that goes with it, past the blocks, which
    // stay as they are.
    struct Pass {
        std::vector<char> bytes;
        std::int32_t first = 0;
        std::int32_t records = 0;
    };
    // Record `number` of the `count` counted ones, for `pass`; nullptr (and
    // the read failure recorded) when it cannot be read.
    const char *passRecord(Pass &pass, std::int32_t number, std::int32_t count) const
    {
        if (number >= pass.first && number < pass.first + pass.records)
            return pass.bytes.data() + std::int64_t(number - pass.first) * m_recordLength;
        return loadPass(pass, number, count);
    }
    // Field `f` of record `number`; an empty value when it cannot be read.
    Value read(const format::Field &f, std::int32_t number, std::int32_t count) const
    {
        for (const Column &c : m_columns) {
            if (c.field == &f && number <= c.filled)
                return format::DecodeAt(f, c.bytes.data() + std::int64_t(number - 1) * f.size);
        }
        return readThroughBlocks(f, number, count);
    }

    // A read that failed since the last clear (the file cut short, or an I/O
    // error): no record is read again until then.
    bool failed() const { return !m_failure.ok(); }
    const Status &failure() const { return m_failure; }
    void clearFailure() { m_failure = Status::success(); }

    // Our own write of record `number` (its whole bytes), with `count`
    // records counted after it.
    void wrote(std::int32_t number, const char *bytes, std::int32_t count);
    void wroteTag(std::int32_t number, std::int32_t tag);
    void drop();

    // Holds no record past the first `count`: for the table's state check.
    bool holdsCountedOnly(std::int32_t count) const;

private:
    const char *load(std::int32_t number, std::int32_t count) const;
    const char *loadPass(Pass &pass, std::int32_t number, std::int32_t count) const;
    // Reads `length` bytes of records from `from` as they read now (a change
    // left pending laid under); false with the failure recorded.
    bool readRecords(char *into, std::int64_t from, std::int64_t length) const;
    Value readThroughBlocks(const format::Field &f, std::int32_t number, std::int32_t count) const;

    int m_fd = -1;
    QString m_path;
    std::int64_t m_recordsStart = 0;
    std::int32_t m_recordLength = 1;
    const journal::Contents *m_pending = nullptr;

    // The records are read with pread into a few blocks of whole records,
    // never through a map: a file that another program cuts short then gives
    // a short read, the store's error, where a map would end the process
    // with SIGBUS. The blocks are few, so memory stays small however many
    // records the file holds; a scan reads the file in runs of a block.
    // Blocks of 64 KiB started no faster than blocks of 16 KiB with a hundred
    // years of notes, and held 0.4 MiB more.
    struct Block {
        std::int32_t first = 0;   // number of its first record
        std::int32_t count = 0;   // records held; 0 when unused
        std::uint64_t used = 0;
        QByteArray bytes;
    };
    static constexpr int kBlocks = 4;
    static constexpr std::int64_t kBlockBytes = std::int64_t(16) << 10;
    // A hundred years of notes (19 MB) took 5.4 to 6.9 ms to read in runs of
    // 64 or 256 KiB, 8.1 to 9.4 ms in blocks of 16 KiB, on a virtual machine
    // whose system calls cost 1.5 to 2.5 µs each. Runs this long are
    // allocated apart from the heap, and given back when the pass ends.
    static constexpr std::int64_t kPassBytes = std::int64_t(256) << 10;
    mutable std::array<Block, kBlocks> m_blocks;
    mutable int m_lastBlock = 0;
    mutable std::uint64_t m_uses = 0;
    std::int32_t m_blockRecords = 1;
    mutable Status m_failure;

    // A scan reads one small field of every record (a note's day) far more
    // often than the records change: such a field is kept for every record
    // from the first on, as far as reads in order have reached, 8 bytes a
    // record at most, so that the next scan reads no block at all.
    struct Column {
        const format::Field *field = nullptr;
        std::int32_t filled = 0;   // records 1 to filled are held
        std::vector<char> bytes;
    };
    mutable std::array<Column, 2> m_columns;
};

}   // namespace store
