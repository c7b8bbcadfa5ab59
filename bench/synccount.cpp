// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// How many syncs each kind of change makes, ours beside SQLite's with
// synchronous=FULL: what a user waits for on a slow disk, which the timed
// benchmarks leave out. Every fsync and fdatasync of this process passes
// through the two functions below (they take the C library's place, for
// SQLite's library too), so both sides are counted the same way, at the
// system call; ours are counted a second time through the store's seam, and
// the two counts must agree. While counting, the calls return at once
// without syncing: it is their number that is measured here, and the changes
// are the same whether or not the disk waits.

#include "benchdata.h"

#include "diary/schedule.h"
#include "recordfile/recordstore.h"
#include "sys/fileio.h"

#include <sqlite3.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>

namespace {

struct Counts {
    long files = 0;
    long folders = 0;
};

bool counting = false;
Counts counted;

// Classifies the descriptor with fstat: a directory counts as a folder sync, and anything else
// counts as a file sync, including a descriptor fstat fails on.
void count(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
        ++counted.folders;
    else
        ++counted.files;
}

using SyncCall = int (*)(int);

// RTLD_NEXT finds the next definition of the name after this program in the lookup order, which is
// the C library's. The hooks below forward to it when they are not counting.
SyncCall next(const char *name)
{
    return reinterpret_cast<SyncCall>(::dlsym(RTLD_NEXT, name));
}

}   // namespace

// This definition in the program comes before the C library's, so SQLite's calls arrive here too.
// While counting it returns 0 and nothing reaches the disk.
extern "C" int fsync(int fd)
{
    if (counting) {
        count(fd);
        return 0;
    }
    // Resolved once, on the first call made outside counting, and reused after that.
    static const SyncCall real = next("fsync");
    return real(fd);
}

extern "C" int fdatasync(int fd)
{
    if (counting) {
        count(fd);
        return 0;
    }
    static const SyncCall real = next("fdatasync");
    return real(fd);
}

namespace bench {
namespace {

// The store's own count, from its seam.
class SeamCount : public store::io::Witness
{
public:
    void written(int, const QByteArray &, std::int64_t) override {}
    void truncated(int, std::int64_t) override {}
    // Classifies the same way count() does, so that measure() can compare the seam's totals with
    // the system call's totals, folders with folders and files with files.
    void synced(int fd) override
    {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode))
            ++m_counts.folders;
        else
            ++m_counts.files;
    }
    void created(const QString &, int) override {}
    void linked(const QString &, const QString &) override {}
    void renamed(const QString &, const QString &) override {}
    void removed(const QString &) override {}
    Counts m_counts;
};

// Each value is one row of the printed table. Both sides handle every value in run().
enum class Change {
    ModifyNote,
    AppendNote,
    AddTask,
    RenameTask,
    TickTask,
    DeleteTask,
    FirstModifyAfterOpen,
    FirstAppendAfterOpen
};

struct ChangeInfo {
    Change change;
    const char *label;
};

// Rows run in this order, and each run leaves its records behind: notes appended and tasks added
// stay in the files for the rows after it.
constexpr ChangeInfo kChanges[] = {
    {Change::ModifyNote, "store a note by modify"},
    {Change::AppendNote, "store a note by append (a day's first)"},
    {Change::AddTask, "add a task"},
    {Change::RenameTask, "rename a task"},
    {Change::TickTask, "tick a task"},
    {Change::DeleteTask, "delete a task (mark, then purge)"},
    {Change::FirstModifyAfterOpen, "the first change after open: a modify"},
    {Change::FirstAppendAfterOpen, "the first change after open: an append"},
};

// Changes per table cell, and the divisor of the mean: 150 file syncs over 50 changes shows as 3.
constexpr int kRepeats = 50;
// Records of each table written by build(). The modified note is the tenth, and the modified task
// is number kStartRecords / 2 = 5.
constexpr int kStartRecords = 10;

// A run of one kind of change on one side: `prepare` outside the count,
// then `change` counted, kRepeats times. Syncs per change, or a negative
// count when a step failed.
struct PerChange {
    double files = -1;
    double folders = -1;
    bool agreed = true;   // ours only: the seam counted what the system saw
};

// When set, measure() times each change instead, its syncs made for real.
std::vector<double> *timings = nullptr;

// Any failing prepare or change returns a default PerChange, whose files of -1 shows as "failed".
// prepare always runs outside the count and outside the witness.
PerChange measure(const std::function<bool(int)> &prepare, const std::function<bool(int)> &change,
                  SeamCount *seam)
{
    Counts total;
    Counts seamTotal;
    for (int i = 0; i < kRepeats; ++i) {
        if (!prepare(i))
            return {};
        // In timing mode nothing is counted and counting stays false, so the change's syncs reach
        // the disk and are waited for.
        if (timings) {
            QElapsedTimer timer;
            timer.start();
            const bool ok = change(i);
            timings->push_back(double(timer.nsecsElapsed()) / 1e9);
            if (!ok)
                return {};
            continue;
        }
        // The witness is set only around the change. Syncs made by prepare, such as a reopen,
        // reach neither count.
        if (seam) {
            seam->m_counts = {};
            store::io::SetWitness(seam);
        }
        counted = {};
        counting = true;
        const bool ok = change(i);
        counting = false;
        // Cleared on every side, even when no seam was given, so no witness outlives one change.
        store::io::SetWitness(nullptr);
        if (!ok)
            return {};
        total.files += counted.files;
        total.folders += counted.folders;
        if (seam) {
            seamTotal.files += seam->m_counts.files;
            seamTotal.folders += seam->m_counts.folders;
        }
    }
    PerChange out;
    // In timing mode the zeros only mark success, because callers test files >= 0.
    if (timings)
        return {0, 0, true};
    // Means per change: 75 file syncs over 50 changes gives 1.5, which is shown as "1.50".
    out.files = double(total.files) / kRepeats;
    out.folders = double(total.folders) / kRepeats;
    // With no seam, as on the SQLite side, there is nothing to disagree with, so the result counts
    // as agreed.
    out.agreed = !seam || (seamTotal.files == total.files && seamTotal.folders == total.folders);
    return out;
}

// --- ours ---------------------------------------------------------------------------------

class OurSide
{
public:
    explicit OurSide(const QString &folder) : m_folder(folder) {}

    // An empty result from WriteEmptyScheduleFiles counts as success. Both tables then get
    // kStartRecords notes and tasks, numbered 1 to 10.
    bool build()
    {
        if (!WriteEmptyScheduleFiles(m_folder).isEmpty() || !openBoth())
            return false;
        for (int i = 0; i < kStartRecords; ++i) {
            if (!appendNote(i) || !addTask(i))
                return false;
        }
        return true;
    }

    PerChange run(Change c)
    {
        SeamCount seam;
        const auto nothing = [](int) {
            return true;
        };
        // Appended notes take k from kStartRecords upward, counted afresh in each run.
        int notes = kStartRecords;
        switch (c) {
        case Change::ModifyNote:
            return measure(
                nothing, [&](int i) { return modifyNote(i); }, &seam);
        case Change::AppendNote:
            return measure(
                nothing, [&](int) { return appendNote(notes++); }, &seam);
        case Change::AddTask:
            return measure(
                nothing, [&](int i) { return addTask(i); }, &seam);
        case Change::RenameTask:
            return measure(
                nothing,
                [&](int i) {
                    return modifyTask({std::nullopt, store::Value::ofText(TaskName(i))});
                },
                &seam);
        case Change::TickTask:
            return measure(
                nothing,
                [&](int i) {
                    // Even i sets true and odd i sets false, so each tick stores the opposite of
                    // the tick before it. The first tick, at i = 0, sets true.
                    return modifyTask({std::nullopt, std::nullopt, store::Value::ofLogical(i % 2 == 0)});
                },
                &seam);
        case Change::DeleteTask:
            // prepare adds a task outside the count, so the table keeps its size. The counted
            // change is the mark and purge of record 1 together.
            return measure([&](int i) { return addTask(i); },
                           [&](int) {
                               store::SelectTable(store::TasksTable());
                               store::GoTo(1);
                               return store::DeleteRecord().ok() && store::PurgeDeleted().ok();
                           },
                           &seam);
        case Change::FirstModifyAfterOpen:
        case Change::FirstAppendAfterOpen:
            return measure(
                [&](int) {
                    // The tables close and reopen before each counted change, so the change
                    // measured is the first after an open, and the reopen's own syncs are not
                    // counted.
                    store::CloseAllTables();
                    return openBoth();
                },
                [&](int i) {
                    return c == Change::FirstModifyAfterOpen ? modifyNote(i) : appendNote(notes++);
                },
                &seam);
        }
        return {};
    }

    // The store's calls work on one current table shared by the whole process. That is why each
    // helper below selects its table before it acts.
    ~OurSide() { store::CloseAllTables(); }
    OurSide(const OurSide &) = delete;
    OurSide &operator=(const OurSide &) = delete;

private:
    bool openBoth()
    {
        return store::OpenTable(m_folder + QStringLiteral("/shiwu.edb"), store::NotesTable()).ok()
            && store::OpenTable(m_folder + QStringLiteral("/renwu.edb"), store::TasksTable()).ok();
    }
    static bool appendNote(int k)
    {
        store::SelectTable(store::NotesTable());
        return store::AddRecord({store::Value::ofDateTime(NoteDay(k)), store::Value::ofText(NoteText(k))})
            .ok();
    }
    static bool modifyNote(int i)
    {
        store::SelectTable(store::NotesTable());
        // Record kStartRecords is the last note built. The text alternates between NoteText(3) and
        // NoteText(4), so every modify stores something different from the one before.
        store::GoTo(kStartRecords);
        return store::ModifyRecord({std::nullopt, store::Value::ofText(NoteText(i % 2 == 0 ? 3 : 4))}).ok();
    }
    static bool addTask(int k)
    {
        store::SelectTable(store::TasksTable());
        // The integer field takes the record count plus one, so with 10 tasks the next gets 11.
        return store::AddRecord({store::Value::ofInteger(store::RecordCount() + 1),
                                 store::Value::ofText(TaskName(k)), store::Value::ofLogical(false)})
            .ok();
    }
    static bool modifyTask(const store::Values &values)
    {
        store::SelectTable(store::TasksTable());
        store::GoTo(kStartRecords / 2);
        return store::ModifyRecord(values).ok();
    }

    QString m_folder;
};

// --- SQLite ---------------------------------------------------------------------------------

struct CloseDb {
    void operator()(sqlite3 *db) const { sqlite3_close(db); }
};
using Db = std::unique_ptr<sqlite3, CloseDb>;

class SqliteSide
{
public:
    SqliteSide(const QString &folder, SqliteJournal j) : m_folder(folder), m_journal(j) {}

    // The index on day serves modifyNote's WHERE clause. The column seq stands for our record
    // number, which RenameTask and TickTask select by.
    bool build()
    {
        if (!open(true))
            return false;
        if (!exec(m_notes.get(),
                  "CREATE TABLE notes(day REAL NOT NULL, note BLOB NOT NULL);"
                  "CREATE INDEX notes_day ON notes(day);")
            || !exec(m_tasks.get(),
                     "CREATE TABLE tasks(id INTEGER PRIMARY KEY, seq INTEGER NOT NULL,"
                     " name BLOB NOT NULL, done INTEGER NOT NULL);"))
            return false;
        for (int i = 0; i < kStartRecords; ++i) {
            if (!appendNote(i) || !addTask(i))
                return false;
        }
        return true;
    }

    PerChange run(Change c)
    {
        const auto nothing = [](int) {
            return true;
        };
        int notes = kStartRecords;
        switch (c) {
        case Change::ModifyNote:
            return measure(
                nothing, [&](int i) { return modifyNote(i); }, nullptr);
        case Change::AppendNote:
            return measure(
                nothing, [&](int) { return appendNote(notes++); }, nullptr);
        case Change::AddTask:
            return measure(
                nothing, [&](int i) { return addTask(i); }, nullptr);
        case Change::RenameTask:
            return measure(
                nothing,
                [&](int i) {
                    // seq = kStartRecords / 2, the same task that our modifyTask goes to.
                    return step(m_tasks.get(), "UPDATE tasks SET name = ?1 WHERE seq = ?2", TaskName(i),
                                kStartRecords / 2);
                },
                nullptr);
        case Change::TickTask:
            return measure(
                nothing,
                [&](int i) {
                    // 5 is kStartRecords / 2, the task that RenameTask changes on both sides. Even
                    // i sets done to 1 and odd i sets it to 0, as on our side.
                    return exec(m_tasks.get(),
                                i % 2 == 0 ? "UPDATE tasks SET done = 1 WHERE seq = 5"
                                           : "UPDATE tasks SET done = 0 WHERE seq = 5");
                },
                nullptr);
        case Change::DeleteTask:
            return measure([&](int i) { return addTask(i); },
                           [&](int) {
                               // Deletes the oldest row, as GoTo(1) does on our side. prepare's
                               // insert keeps the row count steady.
                               return exec(m_tasks.get(),
                                           "DELETE FROM tasks WHERE id = (SELECT min(id) FROM tasks)");
                           },
                           nullptr);
        case Change::FirstModifyAfterOpen:
        case Change::FirstAppendAfterOpen:
            return measure([&](int) { return open(false); },
                           [&](int i) {
                               return c == Change::FirstModifyAfterOpen ? modifyNote(i) : appendNote(notes++);
                           },
                           nullptr);
        }
        return {};
    }

private:
    static bool exec(sqlite3 *db, const char *sql)
    {
        return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // One statement with a blob and a number bound, its own transaction.
    static bool step(sqlite3 *db, const char *sql, const QByteArray &blob, double number)
    {
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
            return false;
        sqlite3_bind_blob(s, 1, blob.constData(), int(blob.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(s, 2, number);
        const bool done = sqlite3_step(s) == SQLITE_DONE;
        sqlite3_finalize(s);
        return done;
    }
    bool appendNote(int k)
    {
        // The columns are named in reverse, so that the blob binds to ?1 and the day to ?2 as
        // step() expects.
        return step(m_notes.get(), "INSERT INTO notes(note, day) VALUES(?1, ?2)", NoteText(k), NoteDay(k));
    }
    bool modifyNote(int i)
    {
        // Finds the note by the day of k = kStartRecords - 1, the tenth note built, the same
        // record our modifyNote goes to.
        return step(m_notes.get(), "UPDATE notes SET note = ?1 WHERE day = ?2", NoteText(i % 2 == 0 ? 3 : 4),
                    NoteDay(kStartRecords - 1));
    }
    bool addTask(int k)
    {
        // seq is computed in the same statement as the row count plus one, and done is bound as 0.
        return step(m_tasks.get(),
                    "INSERT INTO tasks(name, seq, done) VALUES(?1, (SELECT count(*) + 1 FROM tasks), ?2)",
                    TaskName(k), 0);
    }
    Db openOne(const char *name, bool create) const
    {
        const QString path = m_folder + QLatin1String(name);
        sqlite3 *raw = nullptr;
        const int rc = sqlite3_open_v2(path.toLocal8Bit().constData(), &raw,
                                       SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0), nullptr);
        // Held in Db at once, so that a handle sqlite3_open_v2 returns even on failure is closed
        // when nullptr is returned.
        Db db(raw);
        const std::string pragmas = std::string("PRAGMA locking_mode=EXCLUSIVE; PRAGMA synchronous=FULL;"
                                                " PRAGMA journal_mode=")
            + JournalName(m_journal) + ";";
        if (rc != SQLITE_OK || !exec(raw, pragmas.c_str()))
            return nullptr;
        return db;
    }
    bool open(bool create)
    {
        // Both old connections close before the new ones open, releasing the locks that exclusive
        // locking mode keeps.
        m_notes.reset();
        m_tasks.reset();
        m_notes = openOne("/notes.sqlite", create);
        m_tasks = openOne("/tasks.sqlite", create);
        return m_notes && m_tasks;
    }

    QString m_folder;
    SqliteJournal m_journal;
    Db m_notes;
    Db m_tasks;
};

// Formats "files + folders": a whole mean prints without decimals, so 2 and 1 show as "2 + 1", and
// 1.5 shows as "1.50". " (!)" is added when the seam disagreed.
std::string shown(const PerChange &p)
{
    if (p.files < 0)
        return "failed";
    char buffer[48];
    const auto number = [](double v) {
        char b[16];
        if (v == double(long(v)))
            std::snprintf(b, sizeof b, "%ld", long(v));
        else
            std::snprintf(b, sizeof b, "%.2f", v);
        return std::string(b);
    };
    std::snprintf(buffer, sizeof buffer, "%s + %s%s", number(p.files).c_str(), number(p.folders).c_str(),
                  p.agreed ? "" : " (!)");
    return buffer;
}

// Our store and SQLite in both of its journal modes, each on small files of
// its own in a temporary folder. While it lives the store's seam passes each
// sync to the system, where it is counted or waited for.
struct Sides {
    // The body runs after all members are built, so syncs has already saved the earlier setting.
    // The destructor puts that setting back.
    Sides() { store::SetSyncEnabled(true); }
    ~Sides() { store::SetSyncEnabled(syncs); }
    Sides(const Sides &) = delete;
    Sides &operator=(const Sides &) = delete;

    bool build()
    {
        // Stops at the first failure: the folders are checked first, then the three sides are
        // built in order.
        return oursDir.isValid() && rollbackDir.isValid() && walDir.isValid() && ours.build()
            && rollback.build() && wal.build();
    }

    const bool syncs = store::SyncEnabled();
    QTemporaryDir oursDir;
    QTemporaryDir rollbackDir;
    QTemporaryDir walDir;
    // Members are built in declaration order, so each temporary folder exists before its side
    // takes the folder's path.
    OurSide ours{oursDir.path()};
    SqliteSide rollback{rollbackDir.path(), SqliteJournal::Delete};
    SqliteSide wal{walDir.path(), SqliteJournal::Wal};
};

}   // namespace

// Each row runs our change and then each SQLite mode's, on separate files. The result is false if
// building failed, if any of our runs failed, or if the seam disagreed. A failed SQLite run only
// prints "failed".
bool PrintSyncCounts()
{
    Sides sides;
    const bool built = sides.build();
    OurSide &store = sides.ours;
    SqliteSide &sqliteRollback = sides.rollback;
    SqliteSide &sqliteWal = sides.wal;
    bool agreed = true;
    if (built) {
        std::printf("\nsyncs per change, of files + of folders (mean of %d changes; SQLite synchronous=FULL,"
                    " locking_mode=EXCLUSIVE)\n",
                    kRepeats);
        std::printf("%-44s %10s %16s %12s\n", "change", "ours", "SQLite delete", "SQLite wal");
        for (const ChangeInfo &info : kChanges) {
            const PerChange mine = store.run(info.change);
            // Only our side feeds the result, since it alone has a seam to agree with.
            agreed = agreed && mine.agreed && mine.files >= 0;
            std::printf("%-44s %10s %16s %12s\n", info.label, shown(mine).c_str(),
                        shown(sqliteRollback.run(info.change)).c_str(),
                        shown(sqliteWal.run(info.change)).c_str());
        }
        if (!agreed)
            std::printf("(!): the store's seam and the system calls counted differently\n");
        std::fflush(stdout);
    }
    return built && agreed;
}

bool PrintSyncedLatencies()
{
    Sides sides;
    OurSide &store = sides.ours;
    SqliteSide &sqliteRollback = sides.rollback;
    SqliteSide &sqliteWal = sides.wal;
    // The files are made without waiting for the disk; the changes timed wait.
    counting = true;
    const bool built = sides.build();
    counting = false;
    bool ok = built;
    if (built) {
        std::printf("\nsynced latency per change on this disk (%s), median / slowest of %d, ms;"
                    " SQLite synchronous=FULL, locking_mode=EXCLUSIVE\n",
                    qPrintable(QDir::tempPath()), kRepeats);
        std::printf("%-44s %16s %16s %16s\n", "change", "ours", "SQLite delete", "SQLite wal");
        // Generic over both side types. timings points at v only for one run(), so measure() times
        // exactly that run's changes.
        const auto time = [&](auto &side, Change c) {
            std::vector<double> v;
            timings = &v;
            const bool done = side.run(c).files >= 0;
            timings = nullptr;
            ok = ok && done;
            if (!done || v.empty())
                return std::string("failed");
            char buffer[48];
            // Seconds are turned into milliseconds, so a median of 0.0042 s prints as 4.20.
            std::snprintf(buffer, sizeof buffer, "%.2f / %.2f", Median(v) * 1e3,
                          *std::max_element(v.begin(), v.end()) * 1e3);
            return std::string(buffer);
        };
        for (const ChangeInfo &info : kChanges) {
            const std::string mine = time(store, info.change);
            const std::string theirs = time(sqliteRollback, info.change);
            const std::string walTimes = time(sqliteWal, info.change);
            std::printf("%-44s %16s %16s %16s\n", info.label, mine.c_str(), theirs.c_str(), walTimes.c_str());
        }
        std::fflush(stdout);
    }
    return ok;
}

}   // namespace bench
