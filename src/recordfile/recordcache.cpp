// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "recordfile/recordcache.h"

#include "sys/posixio.h"

#include <QDir>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace store {

// Binds the cache to an open file and its record geometry, clears any earlier failure and makes
// every column forget its field, so the caller attaches again whenever the file, its records'
// start or their length changes. `pending`, when given, stays referenced and its regions are laid
// over every read.
void RecordCache::attach(int fd, const QString &path, std::int64_t recordsStart, std::int32_t recordLength,
                         const journal::Contents *pending)
{
    m_fd = fd;
    m_path = path;
    m_recordsStart = recordsStart;
    m_recordLength = recordLength;
    m_pending = pending;
    // At least one record per block, even when a single record is longer than kBlockBytes.
    m_blockRecords = static_cast<std::int32_t>(std::max<std::int64_t>(1, kBlockBytes / recordLength));
    m_failure = Status::success();
    for (Column &c : m_columns)
        c.field = nullptr;
    drop();
}

const char *RecordCache::load(std::int32_t number, std::int32_t count) const
{
    // A hit leaves the block's use mark as it is, so the victim chosen below is the block loaded
    // longest ago, not the one read longest ago.
    for (int i = 0; i < kBlocks; ++i) {
        const Block &b = m_blocks[size_t(i)];
        if (number >= b.first && number < b.first + b.count) {
            m_lastBlock = i;
            return b.bytes.constData() + std::int64_t(number - b.first) * m_recordLength;
        }
    }
    // Until the next check, a failed read is not tried again record by record.
    if (failed())
        return nullptr;
    int victim = 0;
    for (int i = 1; i < kBlocks; ++i) {
        if (m_blocks[size_t(i)].used < m_blocks[size_t(victim)].used)
            victim = i;
    }
    Block &b = m_blocks[size_t(victim)];
    // Blocks start on multiples of m_blockRecords: with 64 records a block, number 130 gives first
    // 129, and with count 150 that block holds 22 records.
    const std::int32_t first = (number - 1) / m_blockRecords * m_blockRecords + 1;
    const std::int32_t records = std::min(m_blockRecords, count - first + 1);
    const std::int64_t length = std::int64_t(records) * m_recordLength;
    const std::int64_t from = m_recordsStart + std::int64_t(first - 1) * m_recordLength;
    // Emptied before the read, so a failed read leaves no block claiming records it does not hold.
    b.count = 0;
    b.bytes.resize(static_cast<qsizetype>(length));
    if (!readRecords(b.bytes.data(), from, length))
        return nullptr;
    b.first = first;
    b.count = records;
    b.used = ++m_uses;
    m_lastBlock = victim;
    return b.bytes.constData() + std::int64_t(number - first) * m_recordLength;
}

// Reads a run starting at `number` into the caller's pass, not into the blocks; a number outside
// 1..count, or an earlier failure, gives null.
const char *RecordCache::loadPass(Pass &pass, std::int32_t number, std::int32_t count) const
{
    if (failed() || number < 1 || number > count)
        return nullptr;
    const auto runRecords = static_cast<std::int32_t>(std::max<std::int64_t>(1, kPassBytes / m_recordLength));
    const std::int32_t records = std::min(runRecords, count - number + 1);
    const std::int64_t length = std::int64_t(records) * m_recordLength;
    pass.records = 0;
    pass.bytes.resize(size_t(length));
    if (!readRecords(pass.bytes.data(), m_recordsStart + std::int64_t(number - 1) * m_recordLength, length))
        return nullptr;
    pass.first = number;
    pass.records = records;
    return pass.bytes.data();
}

// On failure the reason is kept in m_failure, which later loads check before reading again.
bool RecordCache::readRecords(char *into, std::int64_t from, std::int64_t length) const
{
    if (!io::ReadAt(m_fd, into, length, from)) {
        m_failure = Status::failure(Status::Code::Io,
                                    QStringLiteral("读取 %1 失败：%2")
                                        .arg(QDir::toNativeSeparators(m_path), io::SystemReason(errno)));
        return false;
    }
    // What a change left pending overwrote is read as it was before it.
    if (m_pending) {
        for (const journal::Region &r : m_pending->regions) {
            // The overlap of region and read: a 50-byte region at 1000, read from 1020 for 100
            // bytes, puts its bytes 20..49 at into's 0..29.
            const std::int64_t lo = std::max<std::int64_t>(r.offset, from);
            const std::int64_t hi = std::min<std::int64_t>(r.offset + r.bytes.size(), from + length);
            if (lo < hi)
                std::memcpy(into + (lo - from), r.bytes.constData() + (lo - r.offset), size_t(hi - lo));
        }
    }
    return true;
}

// Decodes field `f` of record `number`, or gives an empty value of its type when the record cannot
// be read; along the way it grows a column of that field's raw bytes.
Value RecordCache::readThroughBlocks(const format::Field &f, std::int32_t number, std::int32_t count) const
{
    const char *rec = record(number, count);
    if (!rec)
        return format::EmptyValue(f.type);
    // Only fields of one to eight bytes are gathered; the first loop finds the column already
    // given to `f` by address, the second claims a free one.
    if (f.size > 0 && f.size <= 8) {
        Column *column = nullptr;
        for (Column &c : m_columns) {
            if (c.field == &f)
                column = &c;
        }
        for (Column &c : m_columns) {
            if (!column && !c.field) {
                column = &c;
                c.field = &f;
            }
        }
        // Only a run from the first record on: a column has no holes.
        if (column && number == column->filled + 1) {
            column->bytes.insert(column->bytes.end(), rec + f.offset, rec + f.offset + f.size);
            ++column->filled;
        }
    }
    return format::Decode(f, rec);
}

// Keeps the held copies in step once record `number` is written, `count` being the number of
// records in the file after that write.
void RecordCache::wrote(std::int32_t number, const char *bytes, std::int32_t count)
{
    for (Column &c : m_columns) {
        if (!c.field)
            continue;
        const std::int64_t size = c.field->size;
        const char *field = bytes + c.field->offset;
        if (number <= c.filled)
            std::memcpy(c.bytes.data() + std::int64_t(number - 1) * size, field, size_t(size));
        else if (number == c.filled + 1 && c.filled == count - 1) {
            c.bytes.insert(c.bytes.end(), field, field + size);
            ++c.filled;
        }
    }
    const std::int64_t length = m_recordLength;
    // Only the first block that holds the record, or can take it at its end, is changed.
    for (Block &b : m_blocks) {
        if (b.count > 0 && number >= b.first && number < b.first + b.count) {
            std::memcpy(b.bytes.data() + std::int64_t(number - b.first) * length, bytes, size_t(length));
            return;
        }
        // An append lands at the end of the block it belongs to, when that is held.
        if (b.count > 0 && number == b.first + b.count && b.count < m_blockRecords) {
            // Only while the block has room, so no block grows past m_blockRecords.
            b.bytes.append(bytes, static_cast<qsizetype>(length));
            ++b.count;
            return;
        }
    }
}

// Patches the tag at the start of the record in every held block containing it; columns are not
// touched.
void RecordCache::wroteTag(std::int32_t number, std::int32_t tag)
{
    for (Block &b : m_blocks) {
        if (b.count > 0 && number >= b.first && number < b.first + b.count)
            format::PutI32(b.bytes.data() + std::int64_t(number - b.first) * m_recordLength, tag);
    }
}

// Columns keep the fields they were given; only their bytes go.
void RecordCache::drop()
{
    for (Block &b : m_blocks) {
        b.count = 0;
        b.first = 0;
    }
    for (Column &c : m_columns) {
        c.filled = 0;
        c.bytes.clear();
    }
}

// True when no block or column holds a record past `count`, and each column's bytes match its
// filled records.
bool RecordCache::holdsCountedOnly(std::int32_t count) const
{
    for (const Block &b : m_blocks) {
        if (b.count > 0 && (b.first < 1 || b.first + b.count - 1 > count))
            return false;
    }
    for (const Column &c : m_columns) {
        if (c.filled > count || (c.field && c.bytes.size() != size_t(c.filled) * size_t(c.field->size)))
            return false;
    }
    return true;
}

}   // namespace store
