// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "diary/contents.h"

#include "core/calendar.h"
#include "core/facts.h"
#include "diary/schedule.h"
#include "recordfile/format.h"
#include "recordfile/journal.h"
#include "recordfile/layout.h"
#include "sys/posixio.h"

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store {

namespace {

using namespace store::layout;

// Where the fields lie in a record of each file, once HasScheduleFields holds.
const std::int64_t kNoteDateAt = ScheduleFieldAt(ScheduleFile::Notes, 0);
// Each offset starts after the tag and adds the sizes of the fields before it, so the note text
// lies past the tag and the date field.
const std::int64_t kNoteTextAt = ScheduleFieldAt(ScheduleFile::Notes, 1);
const std::int64_t kTaskNumberAt = ScheduleFieldAt(ScheduleFile::Tasks, 0);
const std::int64_t kTaskNameAt = ScheduleFieldAt(ScheduleFile::Tasks, 1);
// The done flag follows the number and the 50-byte name; encodeRecord stores it as one byte, 1 or
// 0, and decodeInto takes any nonzero byte as done.
const std::int64_t kTaskDoneAt = ScheduleFieldAt(ScheduleFile::Tasks, 2);

// Every reason built in this file shows its path in the platform's own separators.
QString shown(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

FileLook look(FileLook::Outcome outcome, QString reason)
{
    return {outcome, std::move(reason)};
}

// Builds "path：reason" from an errno value, with the text that io::SystemReason gives for it.
FileLook failed(const QString &path, int error)
{
    return look(FileLook::Outcome::Failed,
                QStringLiteral("%1：%2").arg(shown(path), io::SystemReason(error)));
}

// The same "path：reason" form, for a file that was read but that the program would not accept.
FileLook refused(const QString &path, const QString &why)
{
    return look(FileLook::Outcome::Refused, QStringLiteral("%1：%2").arg(shown(path), why));
}

// A schedule file open read-only, checked, its layout known.
struct Checked {
    io::Fd fd;
    // Taken from the fstat of the open descriptor; every later length check in this file uses this
    // size.
    std::int64_t size = 0;
    FileLayout layout;
    // Taken from the same fstat as the size, so that StillAsSeen can compare it later.
    FileSeen seen;
};

// Each time becomes nanoseconds since the epoch: 5 s and 250 ns gives 5000000250.
FileSeen seenOf(const struct stat &st)
{
    const auto ns = [](const struct timespec &t) {
        return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino), st.st_size,
            ns(st.st_mtim), ns(st.st_ctim)};
}

// None is for copies that nobody changes; Shared is for files that a running program may hold
// exclusively.
enum class Lock { None, Shared };

// Stops at the first failing step: open, lock, fstat, regular-file test, layout, fields. A refusal
// at the fields check comes after CheckLayout has filled out.layout.fields, and ReadAnyCopy relies
// on that.
FileLook openChecked(const QString &path, ScheduleFile which, Lock lock, Checked &out)
{
    // O_NONBLOCK keeps the open from waiting on a FIFO; the S_ISREG test below then refuses it.
    out.fd.reset(io::Open(path, O_RDONLY | O_NONBLOCK));
    if (out.fd.get() < 0) {
        // ReadSchedule can treat Missing as an empty file when missingIsEmpty is set.
        if (errno == ENOENT)
            return look(FileLook::Outcome::Missing, QStringLiteral("%1：文件不存在").arg(shown(path)));
        return failed(path, errno);
    }
    if (lock == Lock::Shared && !io::LockShared(out.fd.get())) {
        // A lock that would have to wait fails with EWOULDBLOCK, and that is reported as the
        // program having the file open.
        if (errno == EWOULDBLOCK)
            return look(FileLook::Outcome::Locked,
                        QStringLiteral("%1 正被 Quillmere 打开着").arg(shown(path)));
        return failed(path, errno);
    }
    struct stat st {};
    if (!io::StatOpen(out.fd.get(), st))
        return failed(path, errno);
    if (!S_ISREG(st.st_mode))
        return refused(path, QStringLiteral("不是普通文件"));
    out.size = st.st_size;
    out.seen = seenOf(st);
    // Only a header that fails the format's checks makes the file the user's to refuse; any other
    // failure is a read error.
    if (Status s = CheckLayout(out.fd.get(), path, out.size, out.layout); !s) {
        if (s.code == Status::Code::NotThisLayout)
            return refused(path, s.reason);
        return look(FileLook::Outcome::Failed, s.reason);   // names the file already
    }
    // The layout is fine but the fields are wrong: either the other schedule file or a foreign
    // table.
    if (!HasScheduleFields(which, out.layout.fields))
        return refused(path,
                       which == ScheduleFile::Notes ? QStringLiteral("字段与事务表不符")
                                                    : QStringLiteral("字段与任务表不符"));
    return {};
}

// A journal beside the file that the program's open would roll back holds a
// change that a crash cut short; only that open, which takes the file
// exclusively, may roll it back. Any other journal (one whose change
// completed, another machine's, another file's) the open leaves, removes or
// sets aside and reads the file as it is, and so is it read here.
FileLook checkJournal(const QString &path, const Checked &file)
{
    const QString journalPath = journal::PathFor(path);
    // Never a link into a device or a FIFO to wait on.
    const io::Fd jfd(io::Open(journalPath, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    // Having no journal at all is the usual case, and the file reads as it is.
    if (jfd.get() < 0)
        return errno == ENOENT ? FileLook{} : failed(journalPath, errno);
    struct stat js {};
    if (!io::StatOpen(jfd.get(), js))
        return failed(journalPath, errno);
    if (!S_ISREG(js.st_mode))
        return refused(journalPath, QStringLiteral("不是普通文件"));
    struct stat st {};
    if (!io::StatOpen(file.fd.get(), st))
        return failed(path, errno);
    // The journal is matched by device and inode, so a journal written for a file since replaced
    // does not count as this file's.
    const journal::FileId id{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
    journal::Found found;
    if (!journal::Read(jfd.get(), id, file.size, found))
        return failed(journalPath, errno);
    // A journal of another file, or a damaged one, is left for the open to handle; the file reads
    // as it is.
    if (!found.thisFile || found.damaged)
        return {};
    bool completed = false;
    // A change that completed needs no rollback, so the file reads as it is.
    if (!journal::Completed(file.fd.get(), file.size, found.contents, completed))
        return failed(path, errno);
    if (completed)
        return {};
    // Reads the header up to and including the four bytes at kRecordLengthOffset. A file shorter
    // than that gives fewer bytes, and truncate keeps only those.
    QByteArray header(kRecordLengthOffset + 4, '\0');
    const std::int64_t n = io::ReadUpTo(file.fd.get(), header.data(), header.size(), 0);
    if (n < 0)
        return failed(path, errno);
    header.truncate(n);
    // The file is reported Unfinished only when FitsFile accepts the journal's saved contents
    // against the file's size and header.
    if (journal::FitsFile(found.contents, file.size, header))
        return look(FileLook::Outcome::Unfinished,
                    QStringLiteral("%1 有一处修改因程序意外中止而没有完成").arg(shown(path)));
    return {};
}

using format::GetDouble;
using format::GetI32;

// As the store reads them: a text ends at its first zero byte or at its width.
Text getText(const char *p, std::int32_t width)
{
    // memchr looks no further than the width, so a field without a zero byte gives all width
    // bytes.
    const char *zero = static_cast<const char *>(std::memchr(p, 0, static_cast<size_t>(width)));
    return Text(p, zero ? zero - p : width);
}

FileLook readRecords(const QString &path, const Checked &file, QByteArray &records, std::int32_t &count)
{
    const FileLayout &l = file.layout;
    // Only whole records after recordsStart count. With recordsStart 100, length 60 and size 250,
    // that is 150/60 = 2. A file shorter than recordsStart gives a negative quotient, which max
    // turns into 0.
    const std::int64_t whole = std::max<std::int64_t>(0, (file.size - l.recordsStart) / l.recordLength);
    // The smaller of the header's count and the whole records present, so bytes past the counted
    // records are never read.
    count = static_cast<std::int32_t>(std::min<std::int64_t>(l.count, whole));
    records = QByteArray(static_cast<qsizetype>(std::int64_t(count) * l.recordLength), Qt::Uninitialized);
    if (!io::ReadAt(file.fd.get(), records.data(), records.size(), l.recordsStart))
        return failed(path, errno);
    return {};
}

// `count` records of `recordLength` bytes at `records`, under the header
// `head`, decoded into `out`'s notes or tasks.
void decodeInto(const char *head, const char *records, std::int32_t count, std::int32_t recordLength,
                ScheduleFile which, ScheduleContents &out)
{
    // The header's next tag goes only to the list being decoded; the other list's tag in `out` is
    // untouched.
    const std::int32_t nextTag = GetI32(head + kNextTagOffset);
    const auto record = [&](std::int32_t i) {
        return records + std::int64_t(i) * recordLength;
    };
    if (which == ScheduleFile::Notes) {
        out.notes.clear();
        out.notes.reserve(static_cast<size_t>(count));
        for (std::int32_t i = 0; i < count; ++i) {
            const char *rec = record(i);
            const double date = GetDouble(rec + kNoteDateAt);
            out.notes.push_back(
                {core::ClampDate(date), getText(rec + kNoteTextAt, core::kNoteWidth), GetI32(rec)});
        }
        out.notesNextTag = nextTag;
        return;
    }
    out.tasks.clear();
    out.tasks.reserve(static_cast<size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
        const char *rec = record(i);
        out.tasks.push_back({getText(rec + kTaskNameAt, core::kTaskNameWidth), rec[kTaskDoneAt] != 0,
                             GetI32(rec), GetI32(rec + kTaskNumberAt)});
    }
    out.tasksNextTag = nextTag;
}

// The field of `width` bytes at `p` holds `text` as far as its width and its
// first zero byte; zeros are left over the rest (the record is zeroed).
void putText(char *p, const Text &text, std::int32_t width)
{
    // A longer text is cut at the width: a 60-byte name in the 50-byte field keeps its first 50
    // bytes.
    const qsizetype n = std::min<qsizetype>(width, text.size());
    const char *zero = static_cast<const char *>(std::memchr(text.constData(), 0, static_cast<size_t>(n)));
    // Bytes after a zero inside the text are not written, since a read would stop at that zero
    // anyway.
    std::memcpy(p, text.constData(), static_cast<size_t>(zero ? zero - text.constData() : n));
}

// Record `k` of `contents`' notes or tasks into `rec`, zeroed and one record long.
void encodeRecord(ScheduleFile which, const ScheduleContents &contents, std::int32_t k, char *rec)
{
    if (which == ScheduleFile::Notes) {
        // `rec` must arrive zeroed: putText writes only the text's own bytes and leaves the rest
        // of the field as it finds it.
        const NoteEntry &n = contents.notes[size_t(k)];
        format::PutI32(rec, n.tag);
        format::PutDouble(rec + kNoteDateAt, n.date);
        putText(rec + kNoteTextAt, n.text, core::kNoteWidth);
        return;
    }
    const TaskEntry &t = contents.tasks[size_t(k)];
    format::PutI32(rec, t.tag);
    format::PutI32(rec + kTaskNumberAt, t.number);
    putText(rec + kTaskNameAt, t.name, core::kTaskNameWidth);
    rec[kTaskDoneAt] = t.done ? 1 : 0;
}

// The same wording as openChecked's refusal, given as a Status for the functions that work on the
// open table.
Status notScheduleFields(ScheduleFile which)
{
    return Status::failure(Status::Code::NotThisLayout,
                           which == ScheduleFile::Notes ? QStringLiteral("字段与事务表不符")
                                                        : QStringLiteral("字段与任务表不符"));
}

// The records of one checked file, decoded into `out`'s notes or tasks.
FileLook readInto(const QString &path, const Checked &file, ScheduleFile which, ScheduleContents &out)
{
    // Reads the records first, then the header's first kRecordLengthOffset bytes, from which
    // decodeInto takes the next tag.
    QByteArray records;
    std::int32_t count = 0;
    if (FileLook l = readRecords(path, file, records, count); !l.ok())
        return l;
    QByteArray head(kRecordLengthOffset, '\0');
    if (!io::ReadAt(file.fd.get(), head.data(), head.size(), 0))
        return failed(path, errno);
    decodeInto(head.constData(), records.constData(), count, file.layout.recordLength, which, out);
    return {};
}

}   // namespace

// Copies the format's fields into FieldDescriptors. The count is the header's and is not compared
// with the file's size here.
Status CheckLayout(int fd, const QString &path, std::int64_t fileSize, FileLayout &out)
{
    // The same two steps as an open, reading no more than the header says is there.
    QByteArray head;
    format::Layout layout;
    if (Status s = format::ReadHeadOf(fd, path, fileSize, head, layout); !s)
        return s;
    out.fields.clear();
    for (const format::Field &f : layout.fields)
        out.fields.push_back({f.name, f.type, f.width});
    out.recordLength = layout.recordLength;
    out.recordsStart = layout.recordsStart;
    out.count = format::Count(head);
    return Status::success();
}

// The two-range std::equal also compares lengths, so a file with one field more or one fewer
// fails.
bool HasScheduleFields(ScheduleFile file, const std::vector<FieldDescriptor> &fields)
{
    const std::vector<FieldDescriptor> wanted = ScheduleFields(file);
    return std::equal(fields.begin(), fields.end(), wanted.begin(), wanted.end(),
                      [](const FieldDescriptor &a, const FieldDescriptor &b) {
                          return a.name == b.name && a.type == b.type && a.width == b.width;
                      });
}

FileLook CheckCopy(const QString &path, ScheduleFile which)
{
    Checked file;
    if (FileLook l = openChecked(path, which, Lock::None, file); !l.ok())
        return l;
    const FileLayout &layout = file.layout;
    // The open would cut or lower anything else, so the copy would not come back whole.
    if (file.size != layout.recordsStart + std::int64_t(layout.count) * layout.recordLength)
        return refused(path, QStringLiteral("文件长度与记录数不符"));
    return {};
}

// Reads both files and drops what was seen.
FileLook ReadSchedule(const QString &dataFolder, ScheduleContents &out, bool missingIsEmpty)
{
    ScheduleSeen seen;
    return ReadSchedule(dataFolder, out, missingIsEmpty, seen);
}

bool StillAsSeen(const QString &path, const FileSeen &seen)
{
    struct stat st {};
    // A size of -1 marks nothing seen, so a file that was never read never counts as unchanged. A
    // replaced file shows another device or inode.
    return seen.size >= 0 && io::Stat(path, st) && seenOf(st) == seen;
}

FileLook ReadSchedule(const QString &dataFolder, ScheduleContents &out, bool missingIsEmpty,
                      ScheduleSeen &seen, std::optional<ScheduleFile> only)
{
    // Cleared first, so every early return leaves `out` empty and `seen` as nothing seen.
    seen = {};
    out = {};
    const QDir directory(dataFolder);
    const QString notesPath = directory.absoluteFilePath(ScheduleFileName(ScheduleFile::Notes));
    const QString tasksPath = directory.absoluteFilePath(ScheduleFileName(ScheduleFile::Tasks));

    // Both locks first: the files are read as one schedule, which no program
    // can change until both are read.
    Checked notes;
    Checked tasks;
    // A missing file counts as present-but-empty only when missingIsEmpty is set; any other
    // failure is returned.
    const auto absent = [&](const FileLook &l) {
        return missingIsEmpty && l.outcome == FileLook::Outcome::Missing;
    };
    const FileLook notesLook = openChecked(notesPath, ScheduleFile::Notes, Lock::Shared, notes);
    if (!notesLook.ok() && !absent(notesLook))
        return notesLook;
    const FileLook tasksLook = openChecked(tasksPath, ScheduleFile::Tasks, Lock::Shared, tasks);
    if (!tasksLook.ok() && !absent(tasksLook))
        return tasksLook;
    // Journals are examined only after both locks are held, so no program can complete or start a
    // change in between.
    if (FileLook l = notesLook.ok() ? checkJournal(notesPath, notes) : FileLook{}; !l.ok())
        return l;
    if (FileLook l = tasksLook.ok() ? checkJournal(tasksPath, tasks) : FileLook{}; !l.ok())
        return l;

    ScheduleContents contents;
    // With `only` set, just that file's records are read; the other file was still opened, locked
    // and checked for a journal.
    const bool readNotes = notesLook.ok() && only.value_or(ScheduleFile::Notes) == ScheduleFile::Notes;
    const bool readTasks = tasksLook.ok() && only.value_or(ScheduleFile::Tasks) == ScheduleFile::Tasks;
    if (FileLook l = readNotes ? readInto(notesPath, notes, ScheduleFile::Notes, contents) : FileLook{};
        !l.ok())
        return l;
    if (FileLook l = readTasks ? readInto(tasksPath, tasks, ScheduleFile::Tasks, contents) : FileLook{};
        !l.ok())
        return l;
    // `out` changes only after every read has succeeded, so a failed tasks read cannot leave the
    // notes behind half-filled.
    out = std::move(contents);
    // A file that was not read keeps a size of -1 in `seen`.
    if (readNotes)
        seen.notes = notes.seen;
    if (readTasks)
        seen.tasks = tasks.seen;
    return {};
}

FileLook ReadCopy(const QString &path, ScheduleFile which, ScheduleContents &out)
{
    // Passed as a known kind, so ReadAnyCopy never switches it to the other file.
    std::optional<ScheduleFile> kind = which;
    return ReadAnyCopy(path, kind, out);
}

FileLook ReadAnyCopy(const QString &path, std::optional<ScheduleFile> &which, ScheduleContents &out)
{
    Checked file;
    // The fields tell a copy of one file from the other.
    const ScheduleFile tried = which.value_or(ScheduleFile::Notes);
    FileLook l = openChecked(path, tried, Lock::Shared, file);
    // A retry as tasks happens only for a refusal that came with fields, and only when those
    // fields are the tasks' own. A refusal before the layout was read leaves the fields empty, so
    // the file stays refused as notes.
    if (!which && l.outcome == FileLook::Outcome::Refused && !file.layout.fields.empty()
        && HasScheduleFields(ScheduleFile::Tasks, file.layout.fields))
        l = openChecked(path, ScheduleFile::Tasks, Lock::Shared, file);
    if (!l.ok())
        return l;
    // Set from the fields that passed, so a caller that left `which` empty learns the kind here.
    which = HasScheduleFields(ScheduleFile::Notes, file.layout.fields) ? ScheduleFile::Notes
                                                                       : ScheduleFile::Tasks;
    const FileLayout &layout = file.layout;
    // The same exact-length rule as CheckCopy, checked before anything is decoded.
    if (file.size != layout.recordsStart + std::int64_t(layout.count) * layout.recordLength)
        return refused(path, QStringLiteral("文件长度与记录数不符"));
    return readInto(path, file, *which, out);
}

FileLook ReadCopyBytes(QByteArrayView bytes, const QString &path, ScheduleFile which, ScheduleContents &out)
{
    format::Layout layout;
    // Checks the caller's bytes directly, so what is decoded is exactly what was checked.
    if (Status s = format::Check(bytes, &layout); !s)
        return refused(path, s.reason);
    std::vector<FieldDescriptor> fields;
    for (const format::Field &f : layout.fields)
        fields.push_back({f.name, f.type, f.width});
    if (!HasScheduleFields(which, fields))
        return refused(path,
                       which == ScheduleFile::Notes ? QStringLiteral("字段与事务表不符")
                                                    : QStringLiteral("字段与任务表不符"));
    const std::int32_t count = format::Count(bytes);
    // The exact length ensures every record that decodeInto reads lies inside `bytes`.
    if (bytes.size() != layout.recordsStart + std::int64_t(count) * layout.recordLength)
        return refused(path, QStringLiteral("文件长度与记录数不符"));
    decodeInto(bytes.data(), bytes.data() + layout.recordsStart, count, layout.recordLength, which, out);
    return {};
}

Status ReadOpenSchedule(ScheduleFile which, ScheduleContents &out)
{
    // The open table's fields are checked before anything is read.
    if (!HasScheduleFields(which, TableFields()))
        return notScheduleFields(which);
    QByteArray bytes;
    if (Status s = ReadTableBytes(bytes); !s)
        return s;
    format::Layout layout;
    if (Status s = format::Check(bytes, &layout); !s)
        return s;
    // The count comes from the header, without the length comparison that the copy readers make.
    const std::int32_t count = format::Count(bytes);
    decodeInto(bytes.constData(), bytes.constData() + layout.recordsStart, count, layout.recordLength, which,
               out);
    return Status::success();
}

Status WriteOpenSchedule(ScheduleFile which, const ScheduleContents &contents)
{
    if (!HasScheduleFields(which, TableFields()))
        return notScheduleFields(which);
    const bool notes = which == ScheduleFile::Notes;
    const size_t n = notes ? contents.notes.size() : contents.tasks.size();
    // The count must stay below INT32_MAX; a list of 2147483647 entries is refused with BadValue.
    if (n >= size_t(INT32_MAX))
        return Status::failure(Status::Code::BadValue, QStringLiteral("记录太多"));
    // The callback fills one record at a time with encodeRecord, which expects the buffer zeroed
    // and one record long; the chosen list's next tag is passed with it.
    return RewriteEncodedRecords(
        static_cast<std::int32_t>(n),
        [&](std::int32_t k, char *rec) { encodeRecord(which, contents, k, rec); },
        notes ? contents.notesNextTag : contents.tasksNextTag);
}

}   // namespace store
