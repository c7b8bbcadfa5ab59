// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// An open table: its file, the head of it, the rollback journal beside it,
// and its current record; the changes of the record store as its methods.
// How a change survives a crash is set out in README.md. Internal to the
// store.

#include "recordfile/dayindex.h"
#include "recordfile/format.h"
#include "recordfile/journal.h"
#include "recordfile/recordcache.h"
#include "recordfile/recordstore.h"
#include "sys/changewatch.h"
#include "sys/posixio.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <sys/types.h>
#include <sys/uio.h>

namespace store {

class Table
{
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
    // the count and the tail. The table stands before its first record.
    Status load();
    // A file loaded in place of an open table's must have its fields, in
    // order, with their names, types and widths: the program reads them by
    // name and type, and has read them once already. Checked by load before
    // anything is read of the records or written.
    void expectFields(std::vector<format::Field> fields) { m_expected = std::move(fields); }
    // Undoes a change left pending and closes the journal, so that a table
    // opened after it on the same path finds none of this one's.
    Status releaseJournal();

    // Whether the path still names the file this table has open, and the file
    // is as this process last left it: its size, modification and change
    // times, and with `readHead` its head. False when anything differs or
    // cannot be learnt.
    bool fileUnchanged(bool readHead) const;
    // Whether the system has told of no change to the file or its folder
    // since this table last found its file as it left it: the moment
    // (watch::Moment) of that finding is `moment` still.
    bool untoldSince(std::uint64_t moment) const
    {
        return m_watched && watch::Untold(m_checkedAt, moment, m_fileWatch);
    }
    // The file was found as this process left it, at `moment` or later.
    void checkedAt(std::uint64_t moment) { m_checkedAt = moment; }
    // The next selection looks at the file, told of a change or not: a file
    // found changed and not loaded anew stays in doubt until a look finds
    // it as left. No moment is ever this one.
    void lookNextTime() { m_checkedAt = UINT64_MAX; }
    // Whether the file this table has open is as this process last left it
    // (size, modification time, head), wherever its name has gone: its change
    // time moves when its last name is removed.
    bool contentsAsLeft() const;
    // With `asRead`, the file as this table reads it: the head and the
    // counted records, a change left pending settled first. Else every byte
    // the file holds now, as another program left it. A failed read gives
    // its error.
    Status contents(QByteArray &out, bool asRead);
    // The permission bits of the file open; `fallback` when they cannot be learnt.
    unsigned mode(unsigned fallback) const;
    // What the last check of the file found, for TableCheck.
    const Status &checked() const { return m_checked; }
    void setChecked(Status s) { m_checked = std::move(s); }
    // A read of a record that failed since the last check (the file cut
    // short, or an I/O error): the reads give empty values until then.
    bool readFailed() const { return m_cache.failed(); }
    const Status &readFailure() const { return m_cache.failure(); }
    void clearReadFailure() { m_cache.clearFailure(); }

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
    // The field in the current record, which must be one of the counted
    // records; an empty value when it cannot be read.
    Value read(const format::Field &f) const { return m_cache.read(f, m_current, count()); }
    // The current record, one of the counted ones, is marked deleted.
    bool currentMarked() const
    {
        const char *rec = record(m_current);
        return rec && format::GetI32(rec) <= 0;
    }
    // The current record's tag, made positive; 0 when it cannot be read.
    std::int32_t currentTag() const
    {
        const char *rec = record(m_current);
        const std::int32_t tag = rec ? format::GetI32(rec) : 0;
        return tag < 0 && tag != INT32_MIN ? -tag : std::max(tag, 0);
    }

    // The first record from `from` on whose date-time field `f` falls on
    // `day` by `dayOf`; 0 when there is none, -1 when a read failed. See
    // FindDay for the index it keeps.
    std::int32_t findDay(const format::Field &f, double day, DayOf dayOf, std::int32_t from) const;

    // The record store's changes, on the current record where they need one.
    // Each leaves the table knowing the file as it left it.
    Status add(const Values &values);
    Status modify(const Values &values);
    Status deleteCurrent();
    Status purge(std::vector<std::int32_t> *removed);
    Status rewrite(const std::vector<StoredRecord> &records, std::int32_t newNextTag);
    Status rewrite(std::int32_t n, const RecordEncoder &encode, std::int32_t newNextTag);
    // Every counted record with its tag, as ReadRecords gives them.
    Status readAll(std::vector<StoredRecord> &records) const;
    // The head and the counted records in one read, as ReadTableBytes gives them.
    Status readBytes(QByteArray &out) const;
    std::int32_t nextTag() const { return format::NextTag(m_head); }

private:
    std::int64_t size() const
    {
        return m_layout.recordsStart + std::int64_t(count()) * m_layout.recordLength;
    }
    std::int64_t recordOffset(std::int32_t number) const
    {
        return m_layout.recordsStart + std::int64_t(number - 1) * m_layout.recordLength;
    }
    // A counted record, from the cache; nullptr (and the read failure
    // recorded) when it cannot be read.
    const char *record(std::int32_t number) const { return m_cache.record(number, count()); }
    // What the file is like after this process's own writes.
    void noteFileState();
    // Every change ends here: the table knows the file as it left it.
    Status finish(Status s);
    // In debug builds, that the table's whole state holds together.
    void assertState() const;

    const format::Field *findField(const Text &fieldName) const;
    Status readLayout(std::int64_t fileSize);
    Status repairAndLoad(std::int64_t fileSize);
    Status change(const std::vector<journal::Piece> &originals, std::int64_t originalSize,
                  journal::Grown grown, const std::function<bool()> &writes);
    bool writeAt(const char *data, std::int64_t size, std::int64_t offset);
    bool writeVecAt(const std::vector<struct iovec> &pieces, std::int64_t offset);
    bool journalledOrPastEnd(std::int64_t offset, std::int64_t size) const;
    Status settlePending();
    Status openJournal();
    void closeJournal();
    bool rollBack();

    Text m_name;
    QString m_path;
    QByteArray m_nativePath;
    io::Fd m_fd;
    io::Fd m_dirFd;
    journal::FileId m_id;
    format::Layout m_layout;
    std::optional<std::vector<format::Field>> m_expected;
    QByteArray m_head;                  // header, field count and descriptors, as in the file
    std::int32_t m_current = 0;         // opened before the first record
    std::vector<struct iovec> m_runs;   // a purge's moved records; kept for its capacity
    // The fields found last, the latest first.
    mutable std::array<const format::Field *, 2> m_lastFields{};

    // What has been read of the records, kept up to date by our writes.
    RecordCache m_cache;
    // Built at the first findDay, kept in step by our adds and modifies.
    mutable DayIndex m_dayIndex;

    // The file as this process last left it, to tell another program's
    // changes from ours.
    struct FileState {
        off_t size = -1;
        struct timespec modified {};
        struct timespec changed {};
    };
    FileState m_known;
    Status m_checked;
    // Whether the system tells of changes to the file (changewatch.h), and
    // the moment at which the file was last found as this process left it.
    bool m_watched = false;
    int m_fileWatch = -1;   // the system's name for this file's notices
    std::uint64_t m_checkedAt = 0;

    io::Fd m_journal;                   // opened at the first change, removed at close
    std::int64_t m_journalLength = 0;   // what the last change wrote into it
    bool m_journalUnsynced = false;     // zeroes written into it since it was last synced
    // Each change's journal is told from the one before by this.
    std::uint32_t m_salt;
    // The original bytes of the change under way, for the debug check that
    // nothing counted is overwritten unjournalled.
    const std::vector<journal::Piece> *m_journalled = nullptr;

    // A change whose journal could be neither rolled back nor invalidated:
    // the file may hold part of it. Undone before the next change, or at
    // open; meanwhile the records are read as they were before it, the
    // journal's original bytes laid over what the file holds.
    bool m_pending = false;
    journal::Contents m_pendingOriginals;
};

}   // namespace store
