// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// The schedule files read without being changed: the export reads them beside
// a program that may be running, and a backup is checked before it is offered
// in place of a refused file. Nothing here writes, repairs or rolls back.

#include "diary/schedule.h"
#include "recordfile/recordstore.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace store {

// What the open's checks find in a file's header and field descriptors.
struct FileLayout {
    std::vector<FieldDescriptor> fields;   // as stored: width 0 for all but text
    std::int32_t recordLength = 0;
    std::int64_t recordsStart = 0;
    std::int32_t count = 0;   // as the header says
};

// Checks the header and descriptors of the file open at `fd`, `fileSize`
// bytes long, with exactly the checks of OpenTable, only reading. A failed
// check gives Code::NotThisLayout naming it; a failed read Code::Io.
Status CheckLayout(int fd, const QString &path, std::int64_t fileSize, FileLayout &out);

// Whether `fields` (as stored) are the fields the program creates `file`
// with, in that order: it reads them by name and writes them by position.
bool HasScheduleFields(ScheduleFile file, const std::vector<FieldDescriptor> &fields);

// What a look at a schedule file found.
struct [[nodiscard]] FileLook {
    enum class Outcome {
        Good,
        Missing,      // there is no such file
        Locked,       // a running program holds it open for changes
        Unfinished,   // a change cut short by a crash waits for the program's own open to roll it back
        Refused,      // fails the checks, or does not have the schedule's fields
        Failed,       // the system refused to read it
    };
    Outcome outcome = Outcome::Good;
    QString reason;   // for the user, naming the file; empty when Good

    bool ok() const { return outcome == Outcome::Good; }
};

// Whether `path` is a whole schedule file that the program would open as it
// stands: it passes the checks, has the schedule's fields and holds exactly the
// records its header counts. Takes no lock and ignores any journal beside it
// (for copies, which nobody changes).
FileLook CheckCopy(const QString &path, ScheduleFile which);

struct NoteEntry {
    double date = 0.0;   // as ReadField gives it: clamped, 0 for NaN
    Text text;
    std::int32_t tag = 0;   // as stored: negated for a record marked deleted
};

struct TaskEntry {
    Text name;
    bool done = false;
    std::int32_t tag = 0;      // as stored: negated for a record marked deleted
    std::int32_t number = 0;   // 序号
};

struct ScheduleContents {
    std::vector<NoteEntry> notes;   // every record, in file order
    std::vector<TaskEntry> tasks;
    std::int32_t notesNextTag = 1;   // each file's header: the tag its next record gets
    std::int32_t tasksNextTag = 1;
};

// Reads both files of `dataFolder`, opened read-only under shared locks
// that are held until both are read, so a running program (which holds its
// files exclusively) gives Locked. A file the program would refuse gives
// Refused; one with a change to roll back gives Unfinished. The records are
// those the program would read after its open: a count past the end reads
// the whole records present. On failure `out` is left empty. With
// `missingIsEmpty` a file that is not there reads as one without records.
FileLook ReadSchedule(const QString &dataFolder, ScheduleContents &out, bool missingIsEmpty = false);

// What a file was as it was read: which file, its size and its times. A
// file whose entry still shows all of them unchanged has not been written
// since (any write moves its change time), so it need not be read again.
struct FileSeen {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t size = -1;   // -1: nothing was seen
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;

    bool operator==(const FileSeen &) const = default;
};
struct ScheduleSeen {
    FileSeen notes;
    FileSeen tasks;
};
// ReadSchedule, and what each file was as it was read (as at first for one
// missing or not read). With `only`, both files are opened, locked and
// checked as ever, but only the records of that one are read: a merge of a
// copy of one file changes nothing in the other.
FileLook ReadSchedule(const QString &dataFolder, ScheduleContents &out, bool missingIsEmpty,
                      ScheduleSeen &seen, std::optional<ScheduleFile> only = std::nullopt);
// Whether the file at `path` is the one `seen` tells of, unchanged since.
bool StillAsSeen(const QString &path, const FileSeen &seen);

// Reads one schedule file at `path` (a copy: a backup, a conflict copy, a
// file from another machine), read-only, under a shared lock, after the
// checks of CheckCopy, into the notes or the tasks of `out` as `which` says
// and that file's next tag; the rest of `out` is left as it is. A file
// holding the other file's fields gives Refused; nothing is read from a
// file that fails.
FileLook ReadCopy(const QString &path, ScheduleFile which, ScheduleContents &out);
// The same for a copy of either file: without `which`, the file's fields
// tell, and `which` receives the answer (a file of neither is refused as
// not the notes' fields).
FileLook ReadAnyCopy(const QString &path, std::optional<ScheduleFile> &which, ScheduleContents &out);
// The checks of CheckCopy and the reading of ReadCopy on the whole of a
// copy's bytes, read by the caller: what is read is exactly what was checked
// (a conflict copy, whose bytes the merge remembers). `path` names it in the
// reason.
FileLook ReadCopyBytes(QByteArrayView bytes, const QString &path, ScheduleFile which, ScheduleContents &out);

// The one conversion between a schedule file's records and its notes or
// tasks, for the open table as for a copy: the records are read whole in
// one read and decoded from there, and written back through one rewrite
// that compares them with the file's a run at a time.
//
// The selected table's records as the notes or tasks of `out`, with its next
// tag; the rest of `out` is left as it is. A table without the schedule's
// fields gives Code::NotThisLayout; a failed read its error.
Status ReadOpenSchedule(ScheduleFile which, ScheduleContents &out);
// Replaces the selected table's records with the notes or tasks of
// `contents`, and its next tag, in one change (RewriteEncodedRecords): only
// the records whose bytes change are written.
Status WriteOpenSchedule(ScheduleFile which, const ScheduleContents &contents);

}   // namespace store
