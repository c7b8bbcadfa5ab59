// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// A machine that loses power in the middle of a change, at any moment, loses
// whatever was not yet synced, in any part: the files must still open as
// they were before the change or as they are after it, and every change
// completed before the moment must be there. Each sync the store makes is
// then left out in turn, to show the test notices it missing.
//
// Where a moment leaves few writes undecided every combination of their
// fates is tried; beyond, QUILLMERE_POWERLOSS_SEEDS sets how many power
// losses are drawn (12 unless set; `make soak` draws many more).

#include "powerloss.h"
#include "rawfile.h"
#include "storetest.h"

#include "support/recordreader.h"

#include "backups/backup.h"
#include "diary/schedule.h"
#include "sys/fileio.h"
#include "sys/posixio.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <optional>
#include <set>
#include <vector>

using namespace store;
using Outcome = ScheduleOpen::Outcome;

namespace {

// The files the change starts from.
enum class Fixture {
    Standard,          // three notes; five tasks, the second and fourth marked
    NoFiles,           // an empty folder
    CountOverstated,   // the notes file claims 9 records and has part of one more
    TailLeft,          // an append cut short left part of a record after the last
    JournalLeft,       // a modify stopped after its journal was complete
    NotesRefused,      // the notes file fails the checks; a good copy is kept elsewhere
};

enum class Step {
    OpenTables,
    CreateOverNotes,
    AppendNote,
    ModifyNote,
    ModifyNoteAgain,
    DeleteNote,
    AppendTask,
    RenameTask,
    TickTask,
    DeleteTask,
    PurgeTasks,
    RewriteTasksLonger,
    RewriteNotesShorter,
    RestoreNotes,
};

// What the file system offers for a new name (the seam refuses the rest, as
// exFAT through FUSE does).
enum class Links {
    Made,                 // link(2)
    None,                 // renameat2(2) with RENAME_NOREPLACE
    NorRenameNoReplace,   // neither: written in place beside a whole copy
};

struct Scenario {
    const char *name;
    Fixture fixture;
    bool tablesOpen;            // opened before the power-loss model starts watching
    std::vector<Step> steps;    // each completed one must survive
    bool createsFile = false;   // the files may differ in their creation time only
    Links links = Links::Made;
};

const std::vector<Scenario> &Scenarios()
{
    static const std::vector<Scenario> all{
        {"append note", Fixture::Standard, true, {Step::AppendNote}},
        // The first change completes before the second begins.
        {"modify note twice", Fixture::Standard, true, {Step::ModifyNote, Step::ModifyNoteAgain}},
        {"delete note", Fixture::Standard, true, {Step::DeleteNote}},
        {"append task", Fixture::Standard, true, {Step::AppendTask}},
        {"rename task", Fixture::Standard, true, {Step::RenameTask}},
        {"tick task", Fixture::Standard, true, {Step::TickTask}},
        {"delete task", Fixture::Standard, true, {Step::DeleteTask}},
        // The tables open with the marked tasks purged already (the start
        // completes an interrupted delete): a delete marks one to purge.
        {"purge tasks", Fixture::Standard, true, {Step::DeleteTask, Step::PurgeTasks}},
        {"start completing deletes", Fixture::Standard, false, {Step::OpenTables}},
        {"rewrite tasks, two more", Fixture::Standard, true, {Step::RewriteTasksLonger}},
        {"rewrite notes, one fewer", Fixture::Standard, true, {Step::RewriteNotesShorter}},
        {"first creation of both files", Fixture::NoFiles, false, {Step::OpenTables}, true},
        {"create over the notes file", Fixture::Standard, false, {Step::CreateOverNotes}, true},
        {"open lowering the count", Fixture::CountOverstated, false, {Step::OpenTables}},
        {"open cutting a tail", Fixture::TailLeft, false, {Step::OpenTables}},
        {"open rolling back a journal", Fixture::JournalLeft, false, {Step::OpenTables}},
        // The rollback at open, then a change made on top of it.
        {"rollback, then append", Fixture::JournalLeft, false, {Step::OpenTables, Step::AppendNote}},
        {"restore the notes from a backup", Fixture::NotesRefused, false, {Step::RestoreNotes}},
        {"first creation without hard links", Fixture::NoFiles, false, {Step::OpenTables}, true, Links::None},
        {"first creation in place, then a note",
         Fixture::NoFiles,
         false,
         {Step::OpenTables, Step::AppendNote},
         true,
         Links::NorRenameNoReplace},
        {"restore the notes without hard links",
         Fixture::NotesRefused,
         false,
         {Step::RestoreNotes},
         false,
         Links::NorRenameNoReplace},
    };
    return all;
}

// Where a point leaves no more fates than this undecided (see
// powerloss::Pending::choices), every combination of them is tried; beyond,
// SeedsPerPoint() are drawn.
constexpr int kEveryCombinationUpTo = 12;

int SeedsPerPoint()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("QUILLMERE_POWERLOSS_SEEDS", &ok);
    return ok && n > 0 ? n : 12;
}

const QByteArray kRefused = "not a record file";

bool Perform(Step step, const QString &folder, const QString &backup)
{
    switch (step) {
    case Step::RestoreNotes:
        return bool(
            RestoreBackup(folder, ScheduleFile::Notes, backup, QDateTime(QDate(2026, 3, 1), QTime(9, 30))));
    case Step::OpenTables:
        return OpenScheduleTables(folder).outcome == Outcome::Opened;
    case Step::CreateOverNotes:
        return bool(CreateRecordFileAt(folder + QStringLiteral("/shiwu.edb"), {{"n", 3, 20}}, true));
    case Step::AppendNote:
        return SelectTable(NotesTable())
            && AddRecord({Value::ofDateTime(46000), Value::ofText(QByteArray(300, 'n'))});
    case Step::ModifyNote:
    case Step::ModifyNoteAgain:
        if (!SelectTable(NotesTable()))
            return false;
        GoTo(3);
        return bool(ModifyRecord(
            {std::nullopt,
             Value::ofText(step == Step::ModifyNote ? QByteArray(450, 'f') : QByteArray("short"))}));
    case Step::DeleteNote:
        if (!SelectTable(NotesTable()))
            return false;
        GoTo(2);
        return bool(DeleteRecord());
    case Step::AppendTask:
        return SelectTable(TasksTable())
            && AddRecord({Value::ofInteger(6), Value::ofText("new"), Value::ofLogical(false)});
    case Step::RenameTask:
    case Step::TickTask:
        if (!SelectTable(TasksTable()))
            return false;
        GoTo(5);
        if (step == Step::RenameTask)
            return bool(ModifyRecord({std::nullopt, Value::ofText(QByteArray(40, 'r'))}));
        return bool(ModifyRecord({std::nullopt, std::nullopt, Value::ofLogical(true)}));
    case Step::DeleteTask:
        if (!SelectTable(TasksTable()))
            return false;
        GoTo(3);
        return bool(DeleteRecord());
    case Step::PurgeTasks:
        return SelectTable(TasksTable()) && PurgeDeleted();
    case Step::RewriteTasksLonger: {
        // Records 2 to 5 as they are, the first changed in place, two new after them.
        std::vector<StoredRecord> tasks;
        for (int i = 1; i <= 5; ++i)
            tasks.push_back({i == 2 || i == 4 ? -i : i,
                             {Value::ofInteger(i), Value::ofText(QByteArray(8 * i, char('p' + i))),
                              Value::ofLogical(i == 1)}});
        tasks.push_back({8, {Value::ofInteger(6), Value::ofText("merged"), Value::ofLogical(false)}});
        tasks.push_back({9, {Value::ofInteger(7), Value::ofText(QByteArray(50, 'm'))}});
        return SelectTable(TasksTable()) && RewriteRecords(tasks, 12);
    }
    case Step::RewriteNotesShorter:
        return SelectTable(NotesTable())
            && RewriteRecords({{3, {Value::ofDateTime(45003), Value::ofText("third, merged")}},
                               {1, {Value::ofDateTime(45001), Value::ofText(QByteArray(250, 'b'))}}},
                              4);
    }
    return false;
}

struct Files {
    QByteArray notes;
    QByteArray tasks;
    bool opened = true;
    bool operator==(const Files &) const = default;
};

// The same operation in two runs; a file made in each has an inode of its own.
bool SameOp(const powerloss::Op &a, const powerloss::Op &b)
{
    return a.kind == b.kind && a.bytes == b.bytes && a.offset == b.offset && a.name == b.name
        && a.from == b.from;
}

// Runs one scenario in its own folder; every check returns why it failed, or nothing.
class Run
{
public:
    explicit Run(const Scenario &scenario) : m_scenario(scenario) {}

    // Every power loss at every point of the scenario.
    QString check(int seeds) { return sweep(seeds, std::nullopt); }

    // Each call of `kind` that the scenario makes fails in turn (with EIO):
    // the step it fails may report it, and the steps after it are not made;
    // the files then open as before or after that step, never anything else,
    // and so they do after every power loss from the point where the failure
    // turned the work aside. A step that says it is done is done.
    QString checkFailing(io::Call kind, int seeds) { return sweep(seeds, kind); }
    // The calls checkFailing made fail, one in each run.
    std::int64_t failed() const { return m_failed; }

private:
    QString sweep(int seeds, std::optional<io::Call> failing)
    {
        if (!m_dir.isValid() || !m_elsewhere.isValid() || !m_kept.isValid())
            return QStringLiteral("no folder");
        io::SetNoLinks(m_scenario.links != Links::Made, m_scenario.links == Links::NorRenameNoReplace);
        if (QString why = makeFixture(); !why.isEmpty())
            return QStringLiteral("fixture: ") + why;
        QString why;
        if (!powerloss::PlainFiles(m_dir.path(), m_original, why))
            return why;
        m_failing = failing.value_or(io::Call::Stat);

        // The files after each number of completed steps, as the next open sees them.
        m_states.clear();
        for (size_t done = 0; done <= m_scenario.steps.size(); ++done) {
            if (QString failed = restoreAndPrepare(); !failed.isEmpty())
                return failed;
            for (size_t i = 0; i < done; ++i) {
                if (!Perform(m_scenario.steps[i], m_dir.path(), backup()))
                    return QStringLiteral("step %1 failed").arg(i + 1);
            }
            CloseAllTables();
            Files state;
            if (QString failed = reopen(state); !failed.isEmpty())
                return QStringLiteral("after %1 steps: %2").arg(done).arg(failed);
            m_states.push_back(state);
        }

        // One run, every operation recorded.
        Recorded whole;
        if (QString failed = record(whole, std::nullopt); !failed.isEmpty())
            return failed;
        if (whole.ends.size() != m_scenario.steps.size())
            return QStringLiteral("the recorded run failed");
        if (whole.ops.empty())
            return QStringLiteral("the run changed nothing");
        if (!failing)
            return powerLosses(whole, 0, seeds);

        const std::int64_t calls = whole.calls;
        m_failed = calls;
        for (std::int64_t at = 0; at < calls; ++at) {
            const QString where = QStringLiteral("call %1 of %2 failing: ").arg(at).arg(calls);
            Recorded faulted;
            QString failed = record(faulted, io::CallFault{*failing, at, EIO});
            if (!failed.isEmpty())
                return where + failed;
            // The files as the failure left them, opened as the next start would.
            Files now;
            if (failed = reopen(now); !failed.isEmpty())
                return where + QStringLiteral("after the run: ") + failed;
            const size_t done = faulted.ends.size();
            if (now != m_states[done] && (done + 1 >= m_states.size() || now != m_states[done + 1]))
                return where + QStringLiteral("the files hold neither the state before nor after the step");
            if (done == m_scenario.steps.size() && now != m_states.back())
                return where + QStringLiteral("every step said it was done, and not all are");
            // Up to where the failure came, the run is the one already swept.
            size_t same = 0;
            while (same < faulted.ops.size() && same < whole.ops.size()
                   && SameOp(faulted.ops[same], whole.ops[same]))
                ++same;
            if (failed = powerLosses(faulted, same, seeds); !failed.isEmpty())
                return where + failed;
        }
        return {};
    }

    // A run of the scenario, as the power-loss model saw it: each of its
    // operations, where each step that said it was done ended, and how many
    // calls of the failing kind it made. The steps stop at the first that fails.
    struct Recorded {
        std::vector<powerloss::Op> ops;
        std::vector<size_t> ends;
        powerloss::Folder initial;
        std::int64_t calls = 0;
    };

    QString record(Recorded &out, std::optional<io::CallFault> fault)
    {
        if (QString failed = restoreAndPrepare(); !failed.isEmpty())
            return failed;
        QString why;
        powerloss::Recorder recorder;
        if (!recorder.begin(m_dir.path(), why))
            return why;
        // The calls are counted from here, the tables open where the scenario has them so.
        io::SetCallFault(fault);
        for (Step step : m_scenario.steps) {
            if (!Perform(step, m_dir.path(), backup()))
                break;
            out.ends.push_back(recorder.ops().size());
        }
        CloseAllTables();
        out.calls = io::CallsMade(m_failing);
        io::SetCallFault(std::nullopt);
        recorder.end();
        if (!recorder.error().isEmpty())
            return QStringLiteral("the model lost track: ") + recorder.error();
        // The model must see the folder as it is, or it models nothing.
        powerloss::Folder real;
        if (!powerloss::PlainFiles(m_dir.path(), real, why))
            return why;
        if (real.byName() != recorder.live().byName())
            return QStringLiteral("the model's folder differs from the real one");
        // The files keep their inodes through the states before them, as a disk
        // that lost power would. Not before the run: a second name moves a
        // file's change time, which an open table takes for another program's
        // change.
        if (!powerloss::Keep(m_dir.path(), m_kept.path(), why))
            return why;
        out.ops = recorder.ops();
        out.initial = recorder.initial();
        return {};
    }

    // The power lost after each operation of `run` from the `first`.
    QString powerLosses(const Recorded &run, size_t first, int seeds)
    {
        QString why;
        const std::vector<powerloss::Op> &ops = run.ops;
        const std::vector<size_t> &ends = run.ends;
        const std::vector<Files> &states = m_states;
        std::set<QByteArray> seen;
        for (size_t stop = first; stop <= ops.size(); ++stop) {
            size_t completed = 0;
            while (completed < ends.size() && ends[completed] <= stop)
                ++completed;
            const powerloss::Pending pending = powerloss::PendingAt(run.initial, ops, stop);
            const int choices = pending.choices();
            const bool every = choices <= kEveryCombinationUpTo;
            const std::uint64_t tries = every ? std::uint64_t(1) << choices : std::uint64_t(seeds);
            for (std::uint64_t t = 0; t < tries; ++t) {
                const auto seed = std::uint32_t(stop * 7919 + size_t(t) * 104729 + 17);
                powerloss::Fates fates = every ? powerloss::Fates::every(t) : powerloss::Fates(seed);
                const QString where = QStringLiteral(
                                          "power lost after %1 of %2 operations, %3, %4 steps completed")
                                          .arg(stop)
                                          .arg(ops.size())
                                          .arg(every
                                                   ? QStringLiteral("combination %1 of %2").arg(t).arg(tries)
                                                   : QStringLiteral("seed %1").arg(seed))
                                          .arg(completed);
                const powerloss::Folder disk = powerloss::AfterPowerLoss(pending, fates);
                // Many fates leave the same disk; each is opened once for each count of completed steps.
                QByteArray key = QByteArray::number(qulonglong(completed));
                for (const auto &[name, inode] : disk.entries)
                    key += '\0' + name.toUtf8() + '\0' + QByteArray::number(qulonglong(inode)) + '\0'
                        + disk.files.at(inode).toBase64();
                if (!seen.insert(key).second)
                    continue;
                if (!powerloss::Materialize(m_dir.path(), m_kept.path(), disk, why))
                    return where + QStringLiteral(": ") + why;
                Files now;
                if (QString failed = reopen(now); !failed.isEmpty())
                    return where + QStringLiteral(": ") + failed;
                const bool before = now == states[completed];
                const bool after = completed + 1 < states.size() && now == states[completed + 1];
                if (!before && !after)
                    return where + QStringLiteral(": the files hold neither the state before nor after");
            }
        }
        return {};
    }

    QString path(const char *name) const { return m_dir.filePath(QString::fromLatin1(name)); }
    // Outside the watched folder, as a backup is in a folder of its own.
    QString backup() const { return m_elsewhere.filePath(QStringLiteral("shiwu.edb")); }

    QString makeFixture()
    {
        if (m_scenario.fixture == Fixture::NoFiles)
            return {};
        if (OpenScheduleTables(m_dir.path()).outcome != Outcome::Opened || !SelectTable(NotesTable()))
            return QStringLiteral("cannot open");
        for (int i = 1; i <= 3; ++i) {
            if (!AddRecord({Value::ofDateTime(45000 + i), Value::ofText(QByteArray(150 * i, char('a' + i)))}))
                return QStringLiteral("cannot add a note");
        }
        if (!SelectTable(TasksTable()))
            return QStringLiteral("no tasks table");
        for (int i = 1; i <= 5; ++i) {
            if (!AddRecord({Value::ofInteger(i), Value::ofText(QByteArray(8 * i, char('p' + i))),
                            Value::ofLogical(false)}))
                return QStringLiteral("cannot add a task");
        }
        for (int k : {2, 4}) {
            GoTo(k);
            if (!DeleteRecord())
                return QStringLiteral("cannot delete a task");
        }
        if (m_scenario.fixture == Fixture::JournalLeft) {
            if (!SelectTable(NotesTable()))
                return QStringLiteral("no notes table");
            GoTo(3);
            io::SetLimit(700);   // the journal whole, the record in part
            const bool stopped = !ModifyRecord({std::nullopt, Value::ofText(QByteArray(400, 'j'))});
            CloseAllTables();
            io::SetLimit(std::nullopt);
            if (!stopped || !QFileInfo::exists(path("shiwu.edb-journal")))
                return QStringLiteral("no journal left");
            return {};
        }
        CloseAllTables();
        if (m_scenario.fixture == Fixture::Standard)
            return {};
        if (m_scenario.fixture == Fixture::NotesRefused) {
            const ondisk::Checked<QByteArray> good = ondisk::ReadBytes(path("shiwu.edb"));
            if (!good || !raw::WriteBytes(backup(), *good))
                return QStringLiteral("cannot keep a copy");
            return raw::WriteBytes(path("shiwu.edb"), kRefused) ? QString() : QStringLiteral("cannot damage");
        }
        const ondisk::Checked<QByteArray> notes = ondisk::ReadBytes(path("shiwu.edb"));
        if (!notes)
            return QString::fromUtf8(notes.error());
        QByteArray damaged = *notes;
        if (m_scenario.fixture == Fixture::CountOverstated)
            raw::SetI32(damaged, ondisk::kCountAt, 9);
        damaged.append(QByteArray(m_scenario.fixture == Fixture::CountOverstated ? 100 : 300, 'x'));
        return raw::WriteBytes(path("shiwu.edb"), damaged) ? QString() : QStringLiteral("cannot damage");
    }

    // The files as they were made, each in place (a journal names its file by inode).
    QString restoreAndPrepare()
    {
        CloseAllTables();
        QDir dir(m_dir.path());
        const std::map<QString, QByteArray> original = m_original.byName();
        for (const QString &name : dir.entryList(QDir::Files | QDir::Hidden)) {
            if (!original.count(name) && !dir.remove(name))
                return QStringLiteral("cannot remove ") + name;
        }
        for (const auto &[name, bytes] : original) {
            if (!raw::WriteBytes(dir.filePath(name), bytes))
                return QStringLiteral("cannot restore ") + name;
        }
        if (m_scenario.tablesOpen && OpenScheduleTables(m_dir.path()).outcome != Outcome::Opened)
            return QStringLiteral("cannot open the tables");
        return {};
    }

    QString reopen(Files &out)
    {
        const ScheduleOpen opened = OpenScheduleTables(m_dir.path());
        CloseAllTables();
        if (m_scenario.fixture == Fixture::NotesRefused) {
            // Refused as before the restore, or restored with the refused file kept beside.
            const ondisk::Checked<QByteArray> notes = ondisk::ReadBytes(path("shiwu.edb"));
            if (opened.outcome != Outcome::Opened) {
                if (!notes || *notes != kRefused)
                    return QStringLiteral("the notes file is refused, and is not the one refused before");
                out = Files{kRefused, {}, false};
                return {};
            }
            const ondisk::Checked<QByteArray> kept = ondisk::ReadBytes(
                path("shiwu.edb.damaged-20260301-093000"));
            if (!kept || *kept != kRefused)
                return QStringLiteral("restored, but the refused file is not kept");
        }
        if (opened.outcome != Outcome::Opened)
            return QStringLiteral("the files do not open: ") + opened.message;
        if (QFileInfo::exists(path("shiwu.edb-journal")) || QFileInfo::exists(path("renwu.edb-journal")))
            return QStringLiteral("a journal is left after the open");
        Files files;
        for (const auto &[name, bytes] :
             {std::pair{"shiwu.edb", &files.notes}, std::pair{"renwu.edb", &files.tasks}}) {
            const ondisk::Checked<ondisk::RecordFile> parsed = ondisk::ReadFile(path(name));
            if (!parsed)
                return QString::fromUtf8(parsed.error());
            const ondisk::Checked<QByteArray> read = ondisk::ReadBytes(path(name));
            if (!read)
                return QString::fromUtf8(read.error());
            *bytes = *read;
            // A new file's header holds the second it was created in.
            if (m_scenario.createsFile)
                bytes->replace(8, 8, QByteArray(8, '\0'));
        }
        out = files;
        return {};
    }

    const Scenario &m_scenario;
    QTemporaryDir m_dir;
    QTemporaryDir m_elsewhere;
    QTemporaryDir m_kept;   // on the file system of m_dir, as QTemporaryDir puts both in the same place
    powerloss::Folder m_original;
    std::vector<Files> m_states;   // after each number of completed steps
    io::Call m_failing = io::Call::Stat;
    std::int64_t m_failed = 0;
};

}   // namespace

Q_DECLARE_METATYPE(io::SyncSite)
Q_DECLARE_METATYPE(std::optional<io::SyncSite>)

class TestPowerLoss : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The model's syncs are what count; the real ones would only slow it down.
    void initTestCase() { SetSyncEnabled(false); }
    void cleanup()
    {
        storetest::ResetSeam();
        CloseAllTables();
    }

    void everyChangeAtEveryPoint_data();
    void everyChangeAtEveryPoint();
    void failingCallThenPowerLoss_data();
    void failingCallThenPowerLoss();
    void eachSyncMissed_data();
    void eachSyncMissed();
};

void TestPowerLoss::everyChangeAtEveryPoint_data()
{
    QTest::addColumn<int>("scenario");
    for (size_t i = 0; i < Scenarios().size(); ++i)
        QTest::newRow(Scenarios()[i].name) << int(i);
}

void TestPowerLoss::everyChangeAtEveryPoint()
{
    QFETCH(int, scenario);
    Run run(Scenarios()[size_t(scenario)]);
    const QString failure = run.check(SeedsPerPoint());
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

Q_DECLARE_METATYPE(io::Call)

void TestPowerLoss::failingCallThenPowerLoss_data()
{
    QTest::addColumn<io::Call>("kind");
    QTest::addColumn<std::optional<io::SyncSite>>("skipped");   // a sync that only a failure reaches
    for (const auto &[kind, name] :
         {std::pair{io::Call::Stat, "stat"}, std::pair{io::Call::ChangeMode, "chmod"},
          std::pair{io::Call::Link, "link"}, std::pair{io::Call::Rename, "rename"},
          std::pair{io::Call::Read, "read"}})
        QTest::addRow("%s", name) << kind << std::optional<io::SyncSite>();
    // A file made in place that fails before it is whole goes, and the
    // folder is synced before its copy goes: else a power loss can bring
    // back the part made without the copy it would be completed from.
    QTest::addRow("chmod, without \"%s\"", io::SyncSiteName(io::SyncSite::MadeInPlaceDropped))
        << io::Call::ChangeMode << std::optional<io::SyncSite>(io::SyncSite::MadeInPlaceDropped);
}

// Every scenario, with each call of the kind failing in turn (see
// Run::checkFailing).
void TestPowerLoss::failingCallThenPowerLoss()
{
    QFETCH(io::Call, kind);
    QFETCH(std::optional<io::SyncSite>, skipped);
    io::SkipSync(skipped);
    std::int64_t failed = 0;
    for (const Scenario &scenario : Scenarios()) {
        Run run(scenario);
        const QString failure = run.checkFailing(kind, SeedsPerPoint());
        if (skipped && !failure.isEmpty()) {
            qInfo("without \"%s\": %s: %s", io::SyncSiteName(*skipped), scenario.name, qPrintable(failure));
            return;
        }
        QVERIFY2(failure.isEmpty(),
                 qPrintable(QString::fromUtf8(scenario.name) + QStringLiteral(": ") + failure));
        failed += run.failed();
    }
    QVERIFY2(!skipped, "the sync was not missed");
    QVERIFY2(failed > 0, "no scenario makes a call of this kind");
    qInfo("%lld failing calls, each followed by every power loss", static_cast<long long>(failed));
}

// Without any one of these syncs some power loss leaves files that are
// neither before nor after a change, or that do not open. Four are not
// caught, and the rows say why: two make durable sooner what is made
// durable anyway, one guards against another program's writes, which no
// scenario makes, and one against a copy that the open would find stale.
void TestPowerLoss::eachSyncMissed_data()
{
    QTest::addColumn<io::SyncSite>("site");
    QTest::addColumn<bool>("caught");
    // The least number of draws at each point that shows the fault, where a
    // point has too many undecided writes to try every combination.
    QTest::addColumn<int>("seeds");
    const auto row = [](io::SyncSite site, bool caught, int seeds = 4) {
        QTest::newRow(io::SyncSiteName(site)) << site << caught << seeds;
    };
    row(io::SyncSite::JournalWritten, true);
    row(io::SyncSite::FileChanged, true);
    // The closing table's zeroed journal: without it the last change's
    // journal may come back, and the open knows by its checksums that the
    // change completed. It guards the file against another program's writes
    // after the close, which no scenario here makes.
    row(io::SyncSite::JournalClosed, false);
    // Without it a rewrite's records past the old count may reach the disk in
    // part, leaving the file neither the size before the rewrite nor the
    // size after: the open then cannot tell the journal is this change's and
    // sets it aside, with the count already raised over records not there.
    row(io::SyncSite::RewriteTailWritten, true);
    row(io::SyncSite::JournalApplied, true);
    row(io::SyncSite::JournalCreated, true);
    // A rolled-back journal that comes back is zeroed or applies the same
    // bytes again to a file no change has touched since: the first change
    // syncs the folder with its own journal's entry.
    row(io::SyncSite::JournalRemoved, false);
    // Bytes past the last counted record that come back are cut by the next open.
    row(io::SyncSite::TailCut, false);
    row(io::SyncSite::NewFileWritten, true);
    row(io::SyncSite::NewFileNamed, true);
    row(io::SyncSite::MakingCopyNamed, true);
    row(io::SyncSite::MadeInPlace, true);
    // A copy that comes back beside the file it was made for finds a file
    // no longer part of it once a change has written there; before that,
    // completing it again writes the same bytes.
    row(io::SyncSite::MakingCopyRemoved, false);
    row(io::SyncSite::RestoredCopyWritten, true);
    row(io::SyncSite::RefusedFileKept, true);
    row(io::SyncSite::RestoredCopyNamed, true);
}

void TestPowerLoss::eachSyncMissed()
{
    QFETCH(io::SyncSite, site);
    QFETCH(bool, caught);
    QFETCH(int, seeds);
    io::SkipSync(site);
    QString failure;
    const Scenario *by = nullptr;
    // The first scenario that fails is enough.
    seeds = std::max(seeds, SeedsPerPoint() / 2);
    for (const Scenario &scenario : Scenarios()) {
        failure = Run(scenario).check(seeds);
        if (!failure.isEmpty()) {
            by = &scenario;
            break;
        }
    }
    if (by)
        qInfo("without \"%s\": %s: %s", io::SyncSiteName(site), by->name, qPrintable(failure));
    QCOMPARE(by != nullptr, caught);
}

QTEST_GUILESS_MAIN(TestPowerLoss)
#include "tst_powerloss.moc"
