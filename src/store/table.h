// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// An open table: its file, the head of it, the rollback journal beside it,
// and its current record; the changes of the record store as its methods.
// How a change survives a crash is set out in README.md. Internal to the
// store.

#include "store/format.h"
#include "store/journal.h"
#include "store/posixio.h"
#include "store/recordstore.h"

#include <QByteArray>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace store {

class Table {
public:
    Table(Text name, QString path);
    Table(const Table &) = delete;
    Table &operator=(const Table &) = delete;
    ~Table();

    // Opening, in three steps, so that the caller can decide between the
    // first and the last what to do about a table already open on the file.
    // Opens the file and learns which file it is.
    Status openFile();
    // Lets this table lock the file through `open`, a table already open on
    // it, which keeps its lock and everything else until it is closed. A
    // change it could not undo is undone first.
    Status shareLockOf(Table &open);
    // Locks the file, rolls back what a crash left, checks the head, repairs
    // the count and the tail, maps the file. The table stands before its
    // first record.
    Status load();

    const Text &name() const { return m_name; }
    const QString &path() const { return m_path; }
    journal::FileId id() const { return m_id; }
    const std::vector<format::Field> &fields() const { return m_layout.fields; }
    const format::Field *field(const Text &fieldName) const
    {
        // A condition that FindRecord tests on every record asks for the
        // same field each time; a reader of every record, for the same two.
        for (const format::Field *last : m_lastFields) {
            if (last && format::SameName(last->name, fieldName))
                return last;
        }
        return findField(fieldName);
    }

    std::int32_t count() const { return format::Count(m_head); }
    std::int32_t current() const { return m_current; }
    void setCurrent(std::int32_t number) { m_current = number; }
    // The field in the current record, which must be one of the counted records.
    Value read(const format::Field &f) const { return format::Decode(f, record(m_current)); }

    // The record store's changes, on the current record where they need one.
    Status add(const Values &values);
    Status modify(const Values &values);
    Status deleteCurrent();
    Status purge();

private:
    std::int32_t nextTag() const { return format::NextTag(m_head); }
    std::int64_t size() const { return m_layout.recordsStart + std::int64_t(count()) * m_layout.recordLength; }
    std::int64_t recordOffset(std::int32_t number) const
    {
        return m_layout.recordsStart + std::int64_t(number - 1) * m_layout.recordLength;
    }
    const char *record(std::int32_t number) const
    {
        return m_records + std::int64_t(number - 1) * m_layout.recordLength;
    }

    const format::Field *findField(const Text &fieldName) const;
    Status readLayout(std::int64_t fileSize);
    Status repairAndLoad(std::int64_t fileSize);
    bool mapAtLeast(std::int64_t bytes);
    Status change(const std::vector<journal::Piece> &originals, std::int64_t originalSize,
                  const std::function<bool()> &writes);
    bool writeAt(const char *data, std::int64_t size, std::int64_t offset);
    bool journalledOrPastEnd(std::int64_t offset, std::int64_t size) const;
    Status settlePending();
    bool openJournal();
    void closeJournal();
    bool rollBack();

    Text m_name;
    QString m_path;
    io::Fd m_fd;
    io::Fd m_dirFd;
    journal::FileId m_id;
    format::Layout m_layout;
    QByteArray m_head;            // header, field count and descriptors, as in the file
    std::int32_t m_current = 0;   // opened before the first record
    std::vector<char> m_scratch;  // kept between purges for its capacity
    // The fields found last, the latest first.
    mutable std::array<const format::Field *, 2> m_lastFields{};

    // The file mapped read-only and shared: the records are read where the
    // file holds them, so a change is seen as soon as it is written. Mapped
    // further than the file reaches, so that appends seldom map it again.
    void *m_map = nullptr;
    std::int64_t m_mapLength = 0;
    const char *m_records = nullptr;   // in the map, or in m_shadow

    io::Fd m_journal;   // opened at the first change, removed at close
    // Each change's journal is told from the one before by this.
    std::uint32_t m_salt;
    // The original bytes of the change under way, for the debug check that
    // nothing counted is overwritten unjournalled.
    const std::vector<journal::Piece> *m_journalled = nullptr;

    // A change whose journal could be neither rolled back nor invalidated:
    // the file may hold part of it. Undone before the next change, or at
    // open; meanwhile the records are read from a copy as they were before it.
    bool m_pending = false;
    QByteArray m_shadow;
};

} // namespace store
