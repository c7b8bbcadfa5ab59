// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// The program's two tables: "shiwu.edb" (table 事务, the day notes) and
// "renwu.edb" (table 任务, the tasks), both in the data folder. The
// one home of their names and fields.

#include "recordfile/recordstore.h"

namespace store {

// Table and field names as code page 936 bytes.
const Text &NotesTable();        // 事务
const Text &NoteDateField();     // 日期
const Text &NoteTextField();     // 事务
const Text &TasksTable();        // 任务
const Text &TaskNumberField();   // 序号
const Text &TaskNameField();     // 任务
const Text &TaskDoneField();     // 完成

enum class ScheduleFile { Notes, Tasks };

QString ScheduleFileName(ScheduleFile file);   // "shiwu.edb", "renwu.edb"
// The rollback journal beside the record file at `filePath`, which holds
// the diary's text while a change is made: never a file to write over.
QString ScheduleJournalPath(const QString &filePath);

// The fields the program creates `file` with, in order, as a file stores
// them (width 0 for all but text).
std::vector<FieldDescriptor> ScheduleFields(ScheduleFile file);
// Where field `index` (0-based) of ScheduleFields(file) lies in a record.
std::int64_t ScheduleFieldAt(ScheduleFile file, int index);

struct [[nodiscard]] ScheduleOpen {
    enum class Outcome { Opened, AlreadyOpen, Failed };
    Outcome outcome = Outcome::Opened;
    QString message;                        // for Failed: names the file and the reason
    QString path;                           // unless Opened: the file that could not be created or opened
    Status::Code code = Status::Code::Ok;   // unless Opened: why
};

// Creates each missing file in `dataFolder` (never over an existing
// one), then opens both tables. Stops at the first failure; a file that
// exists is never changed by a failed open. A file locked by another running
// copy gives AlreadyOpen. Task records marked deleted are purged once both
// are open (a failed purge leaves them marked and the open successful); the
// tasks table is left selected.
ScheduleOpen OpenScheduleTables(const QString &dataFolder);
// Whether `dataFolder` and the two files in it are this user's alone
// to change: each is owned by the effective user and writable neither by its
// group nor by others (read access is the user's choice). Another account
// that could write them could replace the diary or plant a copy to be merged
// into it. A folder or file not there yet passes: the program makes it
// owner-only. Otherwise Code::Io, whose reason names the entry, says why and
// how to mend it.
Status CheckScheduleFolder(const QString &dataFolder);
Status CreateNotesTable(const QString &dataFolder);
Status CreateTasksTable(const QString &dataFolder);

}   // namespace store
