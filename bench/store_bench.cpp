// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// Our side: the record store, driven the way the program drives it. Every
// operation first selects its table by name; a note is looked up the
// program's way, mainwin::FindCurrentDay, against the day in currentDate:
// through the store's index by day, which the first look-up after an open
// reads from the file (timed on its own) and later ones only consult.
//
// Deleting the first task has a floor beside it: the same purge done with
// bare system calls on a copy of the file, the bytes that must move read
// once, journalled once and written once, nothing else.

#include "benchdata.h"

#include "diary/schedule.h"
#include "mainwin/mainwin.h"
#include "recordfile/layout.h"
#include "recordfile/recordstore.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace bench {
namespace {

QString notesPath()
{
    return settings().workDir + QStringLiteral("/shiwu.edb");
}
QString tasksPath()
{
    return settings().workDir + QStringLiteral("/renwu.edb");
}

// Opens one table for the length of a benchmark.
class OpenedTable
{
public:
    OpenedTable(benchmark::State &state, const QString &path, const store::Text &name)
    {
        const store::Status status = store::OpenTable(path, name);
        m_ok = status.ok();
        if (!m_ok)
            state.SkipWithError(status.reason.toStdString().c_str());
    }
    ~OpenedTable() { store::CloseAllTables(); }
    OpenedTable(const OpenedTable &) = delete;
    OpenedTable &operator=(const OpenedTable &) = delete;
    bool ok() const { return m_ok; }

private:
    bool m_ok = false;
};

bool fail(benchmark::State &state, const store::Status &status)
{
    if (status.ok())
        return false;
    state.SkipWithError(status.reason.toStdString().c_str());
    return true;
}

// Marks the `count` records after the first `keep` and purges them, so a
// table that grew by appends is back to `keep` records.
store::Status dropAppended(std::int32_t keep, int count)
{
    if (count == 0)
        return store::Status::success();
    for (int k = 1; k <= count; ++k) {
        store::GoTo(keep + k);
        if (store::Status s = store::DeleteRecord(); !s)
            return s;
    }
    return store::PurgeDeleted();
}

void findLastDayNote(benchmark::State &state)
{
    OpenedTable table(state, notesPath(), store::NotesTable());
    if (!table.ok())
        return;
    currentDate = LastNoteDay();
    for (auto _ : state) {
        store::SelectTable(store::NotesTable());
        store::GoToFirst();
        if (!mainwin::FindCurrentDay()) {
            state.SkipWithError("the last day's note is missing");
            break;
        }
        const store::Value note = store::ReadField(store::NoteTextField());
        benchmark::DoNotOptimize(note);
        if (note.type != store::FieldType::Text || note.text != NoteText(kNoteCount - 1)) {
            state.SkipWithError("the last day's note reads back wrong");
            break;
        }
    }
}

// The first look-up after the program opens its files: the one that reads
// the index by day, as the day notes' first show at start-up does.
void findDayAfterOpen(benchmark::State &state)
{
    currentDate = NoteDay(kNoteCount / 2);
    for (auto _ : state) {
        state.PauseTiming();
        const store::Status opened = store::OpenTable(notesPath(), store::NotesTable());
        state.ResumeTiming();
        if (fail(state, opened))
            break;
        store::SelectTable(store::NotesTable());
        store::GoToFirst();
        const bool found = mainwin::FindCurrentDay();
        const store::Value note = store::ReadField(store::NoteTextField());
        state.PauseTiming();
        store::CloseAllTables();
        state.ResumeTiming();
        if (!found || note.text != NoteText(kNoteCount / 2)) {
            state.SkipWithError("the day's note is missing or reads back wrong");
            break;
        }
    }
}

// As when a note that is shown is stored again: the current record is
// already the day's record, so the search from it stops at once.
void modifyNote(benchmark::State &state)
{
    OpenedTable table(state, notesPath(), store::NotesTable());
    if (!table.ok())
        return;
    currentDate = LastNoteDay();
    store::GoTo(kNoteCount);
    int k = 0;
    for (auto _ : state) {
        store::SelectTable(store::NotesTable());
        if (!mainwin::FindCurrentDay()) {
            state.SkipWithError("the last day's note is missing");
            break;
        }
        const store::Values values{std::nullopt,
                                   store::Value::ofText(NoteText(k++ % 2 == 0 ? 3 : kNoteCount - 1))};
        if (fail(state, store::ModifyRecord(values)))
            break;
    }
}

store::Status appendDay(int k)
{
    store::SelectTable(store::NotesTable());
    return store::AddRecord(
        {store::Value::ofDateTime(DayAfterLastNote(k)), store::Value::ofText(NoteText(k))});
}

void appendNote(benchmark::State &state)
{
    OpenedTable table(state, notesPath(), store::NotesTable());
    if (!table.ok() || fail(state, appendDay(0)))
        return;
    int added = 1;
    for (auto _ : state) {
        if (added == kRestoreBatch) {
            state.PauseTiming();
            store::Status restored = dropAppended(kNoteCount, added);
            added = 0;
            state.ResumeTiming();
            if (fail(state, restored))
                break;
        }
        if (fail(state, appendDay(added++)))
            break;
    }
    // The data set stays as the other benchmarks expect it.
    fail(state, dropAppended(kNoteCount, added));
}

// The first note of a new day after the program starts: an append to a table
// just opened.
void appendNoteAfterOpen(benchmark::State &state)
{
    OpenedTable table(state, notesPath(), store::NotesTable());
    if (!table.ok())
        return;
    for (auto _ : state) {
        if (fail(state, appendDay(0)))
            break;
        state.PauseTiming();
        store::Status restored = dropAppended(kNoteCount, 1);
        store::CloseAllTables();
        if (restored)
            restored = store::OpenTable(notesPath(), store::NotesTable());
        state.ResumeTiming();
        if (fail(state, restored))
            break;
    }
}

void readAllTasks(benchmark::State &state)
{
    OpenedTable table(state, tasksPath(), store::TasksTable());
    if (!table.ok())
        return;
    for (auto _ : state) {
        store::SelectTable(store::TasksTable());
        const std::int32_t count = store::RecordCount();
        store::GoToFirst();
        int done = 0;
        bool typesMatch = true;
        for (std::int32_t i = 0; i < count; ++i) {
            const store::Value name = store::ReadField(store::TaskNameField());
            const store::Value mark = store::ReadField(store::TaskDoneField());
            benchmark::DoNotOptimize(name);
            typesMatch = typesMatch && name.type == store::FieldType::Text
                && mark.type == store::FieldType::Logical;
            done += mark.logical;
            store::Skip();
        }
        benchmark::DoNotOptimize(done);
        if (count != kTaskCount || !typesMatch) {
            state.SkipWithError("the task list is not whole");
            break;
        }
    }
}

store::Status addOneTask(int k)
{
    store::SelectTable(store::TasksTable());
    return store::AddRecord({store::Value::ofInteger(store::RecordCount() + 1),
                             store::Value::ofText(TaskName(k)), store::Value::ofLogical(false)});
}

void addTask(benchmark::State &state)
{
    OpenedTable table(state, tasksPath(), store::TasksTable());
    if (!table.ok() || fail(state, addOneTask(0)))
        return;
    int added = 1;
    for (auto _ : state) {
        if (added == kRestoreBatch) {
            state.PauseTiming();
            store::Status restored = dropAppended(kTaskCount, added);
            added = 0;
            state.ResumeTiming();
            if (fail(state, restored))
                break;
        }
        if (fail(state, addOneTask(added++)))
            break;
    }
    // The data set stays as the other benchmarks expect it.
    fail(state, dropAppended(kTaskCount, added));
}

// Deletes the first task, then appends one outside the timed part, so the
// list keeps its length and the first task is a different one each time.
void deleteFirstTask(benchmark::State &state)
{
    OpenedTable table(state, tasksPath(), store::TasksTable());
    if (!table.ok())
        return;
    int k = 0;
    for (auto _ : state) {
        store::SelectTable(store::TasksTable());
        store::GoTo(1);
        if (fail(state, store::DeleteRecord()) || fail(state, store::PurgeDeleted()))
            break;
        state.PauseTiming();
        const bool purged = store::RecordCount() == kTaskCount - 1;
        const store::Status refilled = addOneTask(k++);
        state.ResumeTiming();
        if (!purged) {
            state.SkipWithError("the first task was not purged");
            break;
        }
        if (fail(state, refilled))
            break;
    }
}

// The floor of deleting the first task in this layout, on a copy of the
// tasks file: the records after the first are read once, the bytes they
// land on (the same length, one record lower) go to a journal file, then
// the records are written at their new place with the count, the journal's
// head is cleared and the file cut. Its own append puts a task back outside
// the timed part. Syncs follow the run's setting, as for the store.
void deleteFirstTaskFloor(benchmark::State &state)
{
    const QString copy = settings().workDir + QStringLiteral("/floor.edb");
    QFile::remove(copy);
    if (!QFile::copy(tasksPath(), copy)) {
        state.SkipWithError("cannot copy the tasks file");
        return;
    }
    const int fd = ::open(QFile::encodeName(copy).constData(), O_RDWR | O_CLOEXEC);
    const int journal = ::open(QFile::encodeName(copy + QStringLiteral("-journal")).constData(),
                               O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || journal < 0) {
        state.SkipWithError("cannot open the copy and its journal");
        return;
    }
    // Where the records lie, as the file's head says.
    char head[store::layout::kDescriptorsOffset];
    if (::pread(fd, head, sizeof head, 0) != std::int64_t(sizeof head)) {
        state.SkipWithError("cannot read the copy's head");
        return;
    }
    const std::int64_t start = store::layout::RecordsStart(
        qFromLittleEndian<qint32>(head + store::layout::kFieldCountOffset));
    const std::int64_t length = qFromLittleEndian<qint32>(head + store::layout::kRecordLengthOffset);
    if (qFromLittleEndian<qint32>(head + store::layout::kCountOffset) != kTaskCount || length <= 0) {
        state.SkipWithError("the copy's head does not hold the tasks");
        return;
    }
    const std::int64_t moved = std::int64_t(kTaskCount - 1) * length;
    std::vector<char> records(size_t(moved + length));
    std::vector<char> landed(static_cast<size_t>(moved));
    bool checked = false;
    const char zeros[16] = {};
    const auto sync = [](int f) {
        return !settings().syncs || ::fdatasync(f) == 0;
    };
    for (auto _ : state) {
        // Records 1 to n in one read: 2 to n move, 1 to n-1 is where they land.
        bool ok = ::pread(fd, records.data(), records.size(), start) == std::int64_t(records.size());
        ok = ok && ::pwrite(journal, records.data(), size_t(moved), 0) == moved && sync(journal);
        ok = ok && ::pwrite(fd, records.data() + length, size_t(moved), start) == moved;
        char count[4];
        qToLittleEndian<qint32>(kTaskCount - 1, count);
        ok = ok && ::pwrite(fd, count, 4, store::layout::kCountOffset) == 4 && sync(fd);
        ok = ok && ::pwrite(journal, zeros, sizeof zeros, 0) == std::int64_t(sizeof zeros) && sync(journal);
        ok = ok && ::ftruncate(fd, start + moved) == 0;
        state.PauseTiming();
        // Once: the records landed one lower, and the file ends after them.
        if (ok && !checked) {
            ok = ::pread(fd, landed.data(), landed.size(), start) == moved
                && std::equal(landed.begin(), landed.end(), records.begin() + length)
                && ::lseek(fd, 0, SEEK_END) == start + moved;
            checked = true;
        }
        // The last record back, so that every round moves as many bytes.
        ok = ok && ::pwrite(fd, records.data() + moved, size_t(length), start + moved) == length;
        qToLittleEndian<qint32>(kTaskCount, count);
        ok = ok && ::pwrite(fd, count, 4, store::layout::kCountOffset) == 4;
        state.ResumeTiming();
        if (!ok) {
            state.SkipWithError("a read or write of the copy failed");
            break;
        }
    }
    ::close(journal);
    ::close(fd);
}

void openFile(benchmark::State &state, const QString &path, const store::Text &name)
{
    for (auto _ : state) {
        const store::Status status = store::OpenTable(path, name);
        store::CloseAllTables();
        if (fail(state, status))
            break;
    }
}

}   // namespace

QString BuildStoreFiles()
{
    // Whether the files land beside the current directory or in the folder
    // named, they land in the work directory.
    QDir::setCurrent(settings().workDir);
    return WriteScheduleFiles(settings().workDir);
}

void RegisterStoreBenchmark(Op op)
{
    const std::string name = BenchName(op, "ours");
    switch (op) {
    case Op::FindLastDayNote:
        benchmark::RegisterBenchmark(name.c_str(), findLastDayNote);
        break;
    case Op::FindDayAfterOpen:
        benchmark::RegisterBenchmark(name.c_str(), findDayAfterOpen)->Iterations(kAfterOpenRuns);
        break;
    case Op::ModifyNote:
        benchmark::RegisterBenchmark(name.c_str(), modifyNote);
        break;
    case Op::AppendNote:
        benchmark::RegisterBenchmark(name.c_str(), appendNote);
        break;
    case Op::AppendNoteAfterOpen:
        benchmark::RegisterBenchmark(name.c_str(), appendNoteAfterOpen)->Iterations(kAfterOpenRuns);
        break;
    case Op::ReadAllTasks:
        benchmark::RegisterBenchmark(name.c_str(), readAllTasks);
        break;
    case Op::AddTask:
        benchmark::RegisterBenchmark(name.c_str(), addTask);
        break;
    case Op::DeleteFirstTask:
        benchmark::RegisterBenchmark(name.c_str(), deleteFirstTask);
        benchmark::RegisterBenchmark(BenchName(op, kFloorSide).c_str(), deleteFirstTaskFloor);
        break;
    case Op::OpenNotes:
        benchmark::RegisterBenchmark(name.c_str(), [](benchmark::State &state) {
            openFile(state, notesPath(), store::NotesTable());
        });
        break;
    case Op::OpenTasks:
        benchmark::RegisterBenchmark(name.c_str(), [](benchmark::State &state) {
            openFile(state, tasksPath(), store::TasksTable());
        });
        break;
    }
}

}   // namespace bench
