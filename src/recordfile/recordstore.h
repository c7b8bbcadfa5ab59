// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// The record store: files of fixed-layout records opened under table names.
// One table is selected for the whole process; each open table has a current
// record (0 = before the first, RecordCount()+1 = after the last).
// All names and texts are code page 936 byte strings.

#include "recordfile/values.h"
#include "sys/status.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace store {

// Fatal run-time errors of the store (number 0) go through this hook; the
// program installs its error box here. The hook must not return. Without a
// hook the store prints the message and aborts.
using FatalHandler = void (*)(std::int32_t number, const Text &message);
void SetFatalHandler(FatalHandler handler);
[[noreturn]] void RaiseFatal(std::int32_t number, const Text &message);

// Creates `name` (".edb" added when it has no extension, relative to the
// current directory) empty, with these fields, replacing an existing file.
Status CreateRecordFile(const Text &name, const std::vector<FieldDescriptor> &fields);

// As CreateRecordFile, at a full path. With `replace` false an existing entry
// is left alone and gives Code::Io (the system's "File exists"). Replacing a
// file that another process holds open gives Code::Locked. The new file
// appears whole or not at all, owner-only (mode 0600); made over an existing
// file, it keeps that file's mode.
Status CreateRecordFileAt(const QString &path, const std::vector<FieldDescriptor> &fields, bool replace);

// Opens `path` for reading and writing under `tableName`, which becomes the
// selected table, standing before its first record. A table already open
// under that name is closed once this one has opened; until then it stays
// open, selected and on its record. Holds an exclusive advisory lock on the
// file while open: a file held by another process, or already open here
// under another name, gives Code::Locked. A change that a crash interrupted
// is rolled back first, when its journal fits the file as it is; any other
// journal of this machine is set aside beside the file under a new name
// (see journal.h), one of another machine is left as it is, and a journal
// name that holds no regular file gives Code::NotThisLayout.
// A file that is not of the record layout, or fails its checks, gives
// Code::NotThisLayout and is left exactly as it was. A file that passes them
// has its record count lowered to the whole records present and is cut
// after the last counted record. Failure changes nothing.
Status OpenTable(const QString &path, const Text &tableName);

// Fails, leaving the selection as it was, for a name that is not open.
// Then checks the table's file: that its path still names the file open
// under it, and that the file is as this process last left it (size,
// modification and change times, header). When another program has replaced
// or changed it, the file now at the path is opened as OpenTable does (lock,
// journal, every check) under the same name, standing before its first
// record. TableCheck() tells what was found. Where the system tells of
// changes to the file and its folder (inotify on a local file system), the
// file is looked at only when something was told since it was last found
// as left; otherwise every time.
//
// When the path names nothing any more, in a folder still there (another
// program deleted the file, or moved it away), the file is first made anew
// at the path, holding what the table reads (its head and records, a change
// left pending undone) with the mode of the file it had, and a sentence
// for the user is kept (TakeRecreatedNotices). When the file it had was as
// this process last left it, the table goes on on the new file as on the
// old one, on the same record, and the check is Ok; else the new file is
// loaded as a changed one. A file that cannot be made so leaves the table
// as a changed file that cannot be loaded does. Every change checks the
// file the same way first, and so is made into the new file.
bool SelectTable(const Text &tableName);

// Whether another program may have changed anything in the open tables'
// folders since their files were last found as this process left them:
// false only where the system tells of every change there and has told of
// nothing since but this process's own writes. A look at the folder after
// its notice (a sync tool's copy, a file replaced) is needed only when true.
bool FolderMayHaveChanged();

// Sentences for the user, one for each file made anew as SelectTable tells
// since the last call; the call empties them.
QStringList TakeRecreatedNotices();

// For the selected table: what the last SelectTable found, and what reads
// met since. Ok; Code::Reloaded when that SelectTable loaded the file anew;
// or the error that keeps every change of the table from being made: the
// changed file could not be loaded (the table goes on reading the file it
// had, and writes nothing, until a later check loads the file), or a read
// failed (the file shortened or unreadable: ReadField then gives empty
// values and FindRecord finds nothing). Code::NoTable with no table.
Status TableCheck();

// What the last look at the file of `tableName` found, as TableCheck gives
// it but for a failed read, without selecting the table or looking again:
// Ok, Code::Reloaded, or why the file now at its path could not be loaded.
// Code::NoTable when no table is open under that name.
Status LastCheckOf(const Text &tableName);

// Closes one table, releasing its file; the selection is cleared when it was this one.
void CloseTable(const Text &tableName);
// Closes every table and clears the selection (tests and shut-down).
void CloseAllTables();

// The operations below act on the selected table; with none they change nothing.
// Before it writes, each change checks the file as SelectTable does: a file
// that another program replaced or changed is loaded anew and the change
// gives Code::Reloaded, writing nothing; a file that cannot be loaded, or a
// failed read since the last SelectTable, gives that error, writing nothing.
std::vector<FieldDescriptor> TableFields();   // as stored: width 0 for all but text; none with no table
std::int32_t RecordCount();                   // marked records included; 0 with no table
std::int32_t CurrentRecordNumber();           // 0 before the first, RecordCount()+1 after the last
void GoToFirst();
void Skip();
void GoTo(std::int32_t k);   // min(k, n), at least 1
Status AddRecord(const Values &values);
Status ModifyRecord(const Values &values);
Status DeleteRecord();
// Record 1 becomes current. `removed`, when given, receives the numbers the
// removed records had before the purge, ascending (none when it fails).
Status PurgeDeleted(std::vector<std::int32_t> *removed = nullptr);
// The current record is marked deleted; false before the first or after the last.
bool IsDeleted();
// The current record's tag (see StoredRecord), positive whether it is marked
// or not; 0 before the first or after the last, or when it cannot be read.
std::int32_t CurrentRecordTag();

// A record with its tag, the number the file gives it for good: positive
// for a live record, negated for one marked deleted (never 0). Values as
// for AddRecord; ReadRecords gives every field the store can write, and
// std::nullopt for a field of a type it cannot.
struct StoredRecord {
    std::int32_t tag = 0;
    Values values;
};

// Every record of the selected table, marked ones included, in file order,
// with its tag; `nextTag` receives the header's next tag. A failed read (the
// file cut short, an I/O error) gives that error, as TableCheck would, and
// empties `records`; Code::NoTable with no table. Reads only: call
// SelectTable first to see the file as it is now.
Status ReadRecords(std::vector<StoredRecord> &records, std::int32_t &nextTag);

// Replaces every record of the selected table with `records`, in this order,
// and the header's next tag with `nextTag`, in one change that is made
// whole or not at all: a crash or a power loss at any moment leaves the
// file as before it or as after it. It is checked, locked and journalled
// as every other change (an error or Code::Reloaded for a file another
// program changed since it was read, nothing written); the header's
// creation time and the fields stay. Records whose bytes do not change are
// not written. The file ends right after the last record, and no byte of a
// replaced text stays in it. Code::BadValue, nothing written, for a tag of
// 0 or INT32_MIN, two records with one tag (marked or not), a tag not below
// `nextTag`, or values AddRecord would refuse. Record 1 becomes current.
Status RewriteRecords(const std::vector<StoredRecord> &records, std::int32_t nextTag);

// The same for records already in the selected table's layout: `count`
// records, each put by `encode(index, record)` into `record`, zeroed and one
// record long, tag included. The checks of the tags and the change are
// those of RewriteRecords; the records are compared with the file's a run
// at a time, so that no more than the changed ones are held.
using RecordEncoder = std::function<void(std::int32_t index, char *record)>;
Status RewriteEncodedRecords(std::int32_t count, const RecordEncoder &encode, std::int32_t nextTag);

// The selected table as it reads, in one read: its head and its counted
// records as the file holds them (a change left pending read as it was
// before it). Errors as for ReadRecords.
Status ReadTableBytes(QByteArray &bytes);

// Value and type of the field in the current record; an empty value of the
// field's type before the first or after the last record. Raises the fatal
// error "指定字段不存在" for an unknown field and
// "未指定当前数据库或者指定数据库未打开" with no table open.
Value ReadField(const Text &fieldName);

// Tests records from the current one (before the first counts as the first)
// to the last; the first match becomes current and gives true, else false
// with the current record unchanged.
[[nodiscard]] bool FindRecord(const std::function<bool()> &condition);

// The day of a record's date-time value, as the caller reckons days (the
// day notes: its date part, clamped into the supported range). Two records
// belong to one day when it gives them equal values; it must give the same
// value for the same date-time every time.
using DayOf = double (*)(double dateTime);

enum class DayFound { Found, NotFound, NotADateField };

// FindRecord with the condition "dayOf(ReadField(dateField).dateTime) ==
// day", with the same answer, without reading a record: the first record of
// the day, from the current one on, becomes current (Found); else NotFound
// with the current record unchanged. With no record to test (no table, none
// left from the current one on) it is NotFound and nothing else is looked
// at; an unknown field is then the fatal error of ReadField, and a field of
// another type than date-time gives NotADateField, nothing read.
//
// The first call for a table reads the file once, in blocks, into an index
// of its records by day (twelve bytes a record); every add and modify of
// this process keeps it in step, and a purge or another `dayOf` or field
// makes it be read again. A read that fails finds nothing, as in FindRecord.
DayFound FindDay(const Text &dateField, double day, DayOf dayOf);

}   // namespace store
