// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// A change stopped at any moment leaves files that open as they were before
// it or as they are after it, and nothing else.

#include "crashmodel.h"
#include "rawfile.h"
#include "storetest.h"

#include "support/recordreader.h"

#include "diary/schedule.h"
#include "recordfile/journal.h"
#include "recordfile/layout.h"
#include "sync/copies.h"
#include "sys/fileio.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtEndian>

#include <memory>
#include <random>

using namespace store;
using Outcome = ScheduleOpen::Outcome;

namespace {

struct Files {
    QByteArray notes;
    QByteArray tasks;
    bool operator==(const Files &) const = default;
};

// The change that a stop may cut short, made through the store.
enum class Change {
    AppendNote,
    ModifyNote,
    DeleteTask,
    PurgeTasks,
    AppendTask,
    TickTask,
    RewriteTasksLonger,
    RewriteNotesShorter,
    OpenTables,
    CreateOverFile,
    StartProgram
};

struct StoppedChange {
    Change change = Change::AppendNote;
    bool tablesOpen = true;           // the change runs on the open tables
    bool noteModifiedFirst = false;   // the third note was modified in full just before
    bool countOverstated = false;     // the notes file claims 9 records and has a partial tail
    bool createsFile = false;         // the files differ in their creation time only
    bool stopCanLeaveBefore = true;   // some stop leaves the files as they were
};

}   // namespace

Q_DECLARE_METATYPE(StoppedChange)

class TestDurability : public QObject, protected storetest::FolderFixture
{
    Q_OBJECT

private:
    ondisk::Checked<Files> exactFiles() const
    {
        const ondisk::Checked<QByteArray> notes = ondisk::ReadBytes(notesPath());
        if (!notes)
            return notes.failure();
        const ondisk::Checked<QByteArray> tasks = ondisk::ReadBytes(tasksPath());
        if (!tasks)
            return tasks.failure();
        return Files{*notes, *tasks};
    }
    // A new file's header holds the second it was created in; that is the
    // one byte range two runs of the same change may differ in.
    ondisk::Checked<Files> files() const
    {
        ondisk::Checked<Files> f = exactFiles();
        if (!f || !m_ignoreCreationTime)
            return f;
        Files masked = *f;
        if (masked.notes.size() < 16)
            return ondisk::Failure{
                QStringLiteral("shiwu.edb: %1 bytes, no creation time").arg(masked.notes.size())};
        masked.notes.replace(8, 8, QByteArray(8, '\0'));
        return masked;
    }
    bool m_ignoreCreationTime = false;
    // A journal in use, or one set aside as not fitting its file.
    bool journalLeft() const
    {
        return !QDir(dir()).entryList({QStringLiteral("*-journal*")}, QDir::Files).isEmpty();
    }
    // The store's own open of both files (journal and repair), without what
    // the program's start adds to it.
    bool openTables() const
    {
        if (OpenTable(notesPath(), NotesTable()) && OpenTable(tasksPath(), TasksTable()))
            return true;
        CloseAllTables();
        return false;
    }
    // An open table keeps its journal file; between changes all of it but
    // the magic and the machine's identity (the first 40 bytes) is zeroed.
    static ondisk::Checked<bool> journalInForce(const QString &filePath)
    {
        const ondisk::Checked<QByteArray> journal = ondisk::ReadBytes(filePath + QStringLiteral("-journal"));
        if (!journal)
            return journal.failure();
        return journal->startsWith(QByteArray(layout::kJournalMagic, sizeof layout::kJournalMagic))
            && journal->mid(40).count('\0') != journal->size() - 40;
    }
    // Puts the files back as they were and drops anything a stopped change left.
    bool restore(const Files &f) const
    {
        QDir folder(dir());
        for (const QString &name : folder.entryList(QDir::Files)) {
            if (!folder.remove(name))
                return false;
        }
        return raw::WriteBytes(notesPath(), f.notes) && raw::WriteBytes(tasksPath(), f.tasks);
    }

private Q_SLOTS:
    void initTestCase() { SetSyncEnabled(false); }   // a stopped process loses nothing unsynced
    void init() { QVERIFY(newFolder()); }
    void cleanup()
    {
        m_ignoreCreationTime = false;
        dropFolder();
    }

    void everyStoppingPoint_data();
    void everyStoppingPoint();
    void failedChangeUndoneBeforeTheNext();
    void leftTemporariesGoAtTheNextOpen();
    void journalOfAReplacedFileIgnored();
    void journalOfAnotherMachineLeftAlone_data();
    void journalOfAnotherMachineLeftAlone();
    void killedAtRandomMoments();
    void journalChecksumInPieces_data();
    void journalChecksumInPieces();
};

void TestDurability::everyStoppingPoint_data()
{
    QTest::addColumn<StoppedChange>("stopped");
    QTest::newRow("append note") << StoppedChange{.change = Change::AppendNote};
    QTest::newRow("modify note") << StoppedChange{.change = Change::ModifyNote};
    // The second change's journal is written over the first one's, which is as long.
    QTest::newRow("modify note again")
        << StoppedChange{.change = Change::ModifyNote, .noteModifiedFirst = true};
    QTest::newRow("delete task") << StoppedChange{.change = Change::DeleteTask};
    QTest::newRow("purge tasks") << StoppedChange{.change = Change::PurgeTasks};
    QTest::newRow("append task") << StoppedChange{.change = Change::AppendTask};
    QTest::newRow("tick task") << StoppedChange{.change = Change::TickTask};
    QTest::newRow("rewrite tasks, two more") << StoppedChange{.change = Change::RewriteTasksLonger};
    QTest::newRow("rewrite notes, one fewer") << StoppedChange{.change = Change::RewriteNotesShorter};
    // A stopped repair is made again by the open after it: the files are
    // never seen as they were.
    QTest::newRow("open lowering the count") << StoppedChange{.change = Change::OpenTables,
                                                              .tablesOpen = false,
                                                              .countOverstated = true,
                                                              .stopCanLeaveBefore = false};
    QTest::newRow("create over a file")
        << StoppedChange{.change = Change::CreateOverFile, .tablesOpen = false, .createsFile = true};
    // The start purges the two task records left marked.
    QTest::newRow("start completing deletes")
        << StoppedChange{.change = Change::StartProgram, .tablesOpen = false};
}

void TestDurability::everyStoppingPoint()
{
    QFETCH(StoppedChange, stopped);

    // Three notes; five tasks of which the second and fourth are marked.
    QCOMPARE(OpenScheduleTables(dir()).outcome, Outcome::Opened);
    QVERIFY(SelectTable(NotesTable()));
    for (int i = 1; i <= 3; ++i)
        QVERIFY(AddRecord({Value::ofDateTime(45000 + i), Value::ofText(QByteArray(200 * i, char('a' + i)))}));
    QVERIFY(SelectTable(TasksTable()));
    for (int i = 1; i <= 5; ++i)
        QVERIFY(AddRecord({Value::ofInteger(i), Value::ofText(QByteArray(10 * i, char('p' + i))),
                           Value::ofLogical(false)}));
    for (int k : {2, 4}) {
        GoTo(k);
        QVERIFY(DeleteRecord());
    }
    CloseAllTables();
    if (stopped.countOverstated) {
        READ_OR_FAIL(whole, ondisk::ReadBytes(notesPath()));
        QByteArray notes = whole;
        raw::SetI32(notes, ondisk::kCountAt, 9);
        notes.append(QByteArray(100, 'x'));
        QVERIFY(raw::WriteBytes(notesPath(), notes));
    }
    m_ignoreCreationTime = stopped.createsFile;
    const auto prepare = [&]() -> bool {
        if (stopped.tablesOpen && !openTables())
            return false;
        if (!stopped.noteModifiedFirst)
            return true;
        if (!SelectTable(NotesTable()))
            return false;
        GoTo(3);
        return bool(ModifyRecord({std::nullopt, Value::ofText("first change")}));
    };
    READ_OR_FAIL(original, exactFiles());
    if (stopped.noteModifiedFirst) {
        QVERIFY(prepare());
        CloseAllTables();
    }
    READ_OR_FAIL(before, files());
    QVERIFY(restore(original));

    const auto run = [&]() -> bool {
        switch (stopped.change) {
        case Change::OpenTables:
            return openTables();
        case Change::StartProgram: {
            // It opens whether or not the purge could be made; the purge is
            // complete once its journal is no longer in force.
            if (OpenScheduleTables(dir()).outcome != Outcome::Opened)
                return false;
            const ondisk::Checked<QList<raw::Task>> tasks = ondisk::ReadTasks(tasksPath());
            const ondisk::Checked<bool> inForce = journalInForce(tasksPath());
            return tasks && inForce && tasks->size() == 3 && !*inForce;
        }
        case Change::CreateOverFile:
            return bool(CreateRecordFileAt(notesPath(), {{"n", 3, 20}}, true));
        case Change::AppendNote:
            return SelectTable(NotesTable())
                && AddRecord({Value::ofDateTime(46000), Value::ofText(QByteArray(300, 'n'))});
        case Change::ModifyNote:
            if (!SelectTable(NotesTable()))
                return false;
            GoTo(3);
            return bool(ModifyRecord({std::nullopt, Value::ofText("short")}));
        case Change::DeleteTask:
            if (!SelectTable(TasksTable()))
                return false;
            GoTo(3);
            return bool(DeleteRecord());
        case Change::PurgeTasks:
            return SelectTable(TasksTable()) && PurgeDeleted();
        case Change::AppendTask:
            return SelectTable(TasksTable())
                && AddRecord({Value::ofInteger(6), Value::ofText("new"), Value::ofLogical(false)});
        case Change::TickTask:
            if (!SelectTable(TasksTable()))
                return false;
            GoTo(1);
            return bool(ModifyRecord({std::nullopt, std::nullopt, Value::ofLogical(true)}));
        case Change::RewriteTasksLonger: {
            // Records 2 to 5 kept as they are, the first changed in place, two new after them.
            std::vector<StoredRecord> tasks;
            for (int i = 1; i <= 5; ++i)
                tasks.push_back({i == 2 || i == 4 ? -i : i,
                                 {Value::ofInteger(i), Value::ofText(QByteArray(10 * i, char('p' + i))),
                                  Value::ofLogical(i == 1)}});
            tasks.push_back({8, {Value::ofInteger(6), Value::ofText("merged"), Value::ofLogical(false)}});
            tasks.push_back({9, {Value::ofInteger(7), Value::ofText(QByteArray(50, 'm'))}});
            return SelectTable(TasksTable()) && RewriteRecords(tasks, 12);
        }
        case Change::RewriteNotesShorter:
            return SelectTable(NotesTable())
                && RewriteRecords({{3, {Value::ofDateTime(45003), Value::ofText("third, merged")}},
                                   {1, {Value::ofDateTime(45001), Value::ofText(QByteArray(250, 'b'))}}},
                                  4);
        }
        return false;
    };
    const auto reopened = [&]() {
        CloseAllTables();
        const bool opened = openTables();
        CloseAllTables();
        return opened && !journalLeft();
    };

    // The change made whole, for the state after it.
    QVERIFY(prepare());
    QVERIFY(run());
    QVERIFY(reopened());
    READ_OR_FAIL(after, files());
    QVERIFY(after != before);

    bool sawBefore = false;
    for (std::int64_t n = 0;; ++n) {
        QVERIFY(restore(original));
        QVERIFY(prepare());
        io::SetLimit(n);
        const bool completed = run();
        CloseAllTables();   // still stopped: closing does no more than a crash would
        io::SetLimit(std::nullopt);
        QVERIFY2(reopened(), qPrintable(QStringLiteral("stopped after %1 units").arg(n)));
        READ_OR_FAIL(now, files());
        sawBefore = sawBefore || now == before;
        QVERIFY2(now == before || now == after, qPrintable(QStringLiteral("stopped after %1 units").arg(n)));
        if (completed) {
            QVERIFY(now == after);
            break;
        }
        QVERIFY(n < 100000);
    }
    QCOMPARE(sawBefore, stopped.stopCanLeaveBefore);
}

// A stop while a new file is made can leave its temporary name beside it
// ("shiwu.edb.<pid>.new"): the next open drops it (the merged copies'
// list's, the next start's look at the list), and one of a process that
// no longer runs, but never one of a process still running, nor anything
// else in the folder.
void TestDurability::leftTemporariesGoAtTheNextOpen()
{
    const auto entries = [this] {
        return QDir(dir()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    };
    io::ResetUnitsUsed();
    QCOMPARE(OpenScheduleTables(dir()).outcome, Outcome::Opened);
    CloseAllTables();
    const std::int64_t whole = io::UnitsUsed();
    // Beside the diary: a process's that ended, and one of pid 1, which runs.
    QProcess ended;
    ended.start(QStringLiteral("true"), {});
    QVERIFY(ended.waitForStarted());
    const qint64 endedPid = ended.processId();
    QVERIFY(ended.waitForFinished());
    const QString theirs = QStringLiteral("renwu.edb.1.new");
    QStringList expected = entries() << theirs << QStringLiteral("shiwu.edb.x.new");
    expected.sort();

    int leftBehind = 0;
    for (std::int64_t limit = 0; limit < whole; ++limit) {
        const QString at = QStringLiteral("stopped after %1 of %2").arg(limit).arg(whole);
        for (const QString &name : entries())
            QVERIFY(QDir(dir()).remove(name));
        io::SetLimit(limit);
        static_cast<void>(OpenScheduleTables(dir()));
        CloseAllTables();
        io::SetLimit(std::nullopt);
        leftBehind += int(entries().filter(QStringLiteral(".new")).size());
        for (const QString &name : {QStringLiteral("shiwu.edb.%1.new").arg(endedPid),
                                    QStringLiteral(".quillmere-merged.%1.new").arg(endedPid), theirs,
                                    QStringLiteral("shiwu.edb.x.new")})
            QVERIFY(raw::WriteBytes(inFolder(name), "left"));
        QCOMPARE(OpenScheduleTables(dir()).outcome, Outcome::Opened);
        CloseAllTables();
        // The start's look for conflict copies reads the merged copies' list.
        static_cast<void>(MergedCopiesOf(dir()));
        QVERIFY2(entries() == expected, qPrintable(at + QStringLiteral(": ") + entries().join(u' ')));
    }
    // The stops do leave this process's temporaries for the open to drop.
    QVERIFY(leftBehind > 0);
}

void TestDurability::failedChangeUndoneBeforeTheNext()
{
    QCOMPARE(OpenScheduleTables(dir()).outcome, Outcome::Opened);
    QVERIFY(SelectTable(NotesTable()));
    QVERIFY(AddRecord({Value::ofDateTime(45000), Value::ofText(QByteArray(400, 'o'))}));

    // Stopped in the middle of writing the new text, after its journal is
    // complete: a change writes its journal, the record, then zeros over
    // every byte of the journal but its first 40.
    io::ResetUnitsUsed();
    QVERIFY(ModifyRecord({std::nullopt, Value::ofText(QByteArray(400, 'n'))}));
    const std::int64_t journal = (io::UnitsUsed() - ondisk::kNoteSize + 40) / 2;
    READ_OR_FAIL(before, ondisk::ReadBytes(notesPath()));
    io::SetLimit(journal + 324);
    const Status stopped = ModifyRecord({std::nullopt, Value::ofText(QByteArray(400, 'm'))});
    io::SetLimit(std::nullopt);
    QCOMPARE(stopped.code, Status::Code::Io);
    QCOMPARE(journalInForce(notesPath()), true);
    READ_OR_FAIL(halfWritten, ondisk::ReadBytes(notesPath()));
    QVERIFY(halfWritten.contains(QByteArray(100, 'm')));
    QCOMPARE(ReadField(NoteTextField()).text, QByteArray(400, 'n'));

    // The next change first puts back what the stopped one began.
    QVERIFY(AddRecord({Value::ofDateTime(45001), Value::ofText("next")}));
    QCOMPARE(journalInForce(notesPath()), false);
    READ_OR_FAIL(notes, ondisk::ReadNotes(notesPath()));
    QCOMPARE(notes.size(), 2);
    QCOMPARE(notes[0].text, QByteArray(400, 'n'));
    QCOMPARE(notes[1].text, QByteArray("next"));
    // Byte for byte as before the stopped change, but for the count and the next tag.
    READ_OR_FAIL(after, ondisk::ReadBytes(notesPath()));
    QCOMPARE(after.size(), before.size() + ondisk::kNoteSize);
    QCOMPARE(after.left(16), before.left(16));
    QCOMPARE(after.mid(24, before.size() - 24), before.mid(24));
    CloseAllTables();
    QVERIFY(!journalLeft());
}

void TestDurability::journalOfAReplacedFileIgnored()
{
    QCOMPARE(OpenScheduleTables(dir()).outcome, Outcome::Opened);
    QVERIFY(SelectTable(NotesTable()));
    QVERIFY(AddRecord({Value::ofDateTime(45000), Value::ofText(QByteArray(400, 'o'))}));
    io::SetLimit(700);   // the journal whole, the record half written
    QVERIFY(!ModifyRecord({std::nullopt, Value::ofText(QByteArray(400, 'n'))}));
    io::SetLimit(std::nullopt);
    CloseAllTables();
    QVERIFY(journalLeft());

    // The file is replaced before anything opens it: its old journal must not
    // be played back into the new one.
    QVERIFY(CreateRecordFileAt(notesPath(), {{"a", 3, 20}, {"b", 10, 600}}, true));
    READ_OR_FAIL(fresh, ondisk::ReadBytes(notesPath()));
    QCOMPARE(fresh.size(), 116 + 2 * 72);
    QVERIFY(OpenTable(notesPath(), NotesTable()));
    QCOMPARE(ondisk::ReadBytes(notesPath()), fresh);
    // Nor is it lost: it is kept aside under a name of its own.
    QVERIFY(!QFile::exists(notesPath() + QStringLiteral("-journal")));
    QCOMPARE(QDir(dir()).entryList({QStringLiteral("shiwu.edb-journal.unused-*")}, QDir::Files).size(), 1);
}

void TestDurability::journalOfAnotherMachineLeftAlone_data()
{
    QTest::addColumn<bool>("elsewhere");   // the journal names another machine
    QTest::addColumn<bool>("zeroed");      // between two of that machine's changes
    QTest::newRow("left by a crash here") << false << false;
    QTest::newRow("carried from another machine") << true << false;
    QTest::newRow("another machine's, between its changes") << true << true;
}

// A sync tool may carry the journal of a copy of the program running on
// another computer into this folder. That journal is never applied here nor
// removed; the one a crash left here still is applied.
void TestDurability::journalOfAnotherMachineLeftAlone()
{
    QFETCH(bool, elsewhere);
    QFETCH(bool, zeroed);
    QCOMPARE(OpenScheduleTables(dir()).outcome, Outcome::Opened);
    QVERIFY(SelectTable(NotesTable()));
    QVERIFY(AddRecord({Value::ofDateTime(45000), Value::ofText(QByteArray(400, 'o'))}));
    READ_OR_FAIL(before, ondisk::ReadBytes(notesPath()));
    io::SetLimit(750);   // the journal whole, the record in part
    QVERIFY(!ModifyRecord({std::nullopt, Value::ofText(QByteArray(400, 'n'))}));
    io::SetLimit(std::nullopt);
    CloseAllTables();

    // The journal as the other machine would have written it: its identity
    // (bytes 8 to 40) differs from this machine's.
    const QString journalPath = notesPath() + QStringLiteral("-journal");
    READ_OR_FAIL(journal, ondisk::ReadBytes(journalPath));
    QCOMPARE(journal.mid(8, 32), journal::MachineId());
    QByteArray carried = journal;
    if (elsewhere) {
        QByteArray other = journal::MachineId();
        other[0] = other[0] == 'f' ? 'e' : 'f';
        carried.replace(8, 32, other);
        // Whole by every other measure: its checksum, over all before it, closes it.
        const qsizetype end = carried.size() - 8;
        qToLittleEndian<quint64>(journal::WideChecksum(carried.constData(), end), carried.data() + end);
    }
    if (zeroed)
        carried.replace(40, carried.size() - 40, QByteArray(carried.size() - 40, '\0'));
    QVERIFY(raw::WriteBytes(journalPath, carried));
    READ_OR_FAIL(torn, ondisk::ReadBytes(notesPath()));
    QVERIFY(torn != before);

    QVERIFY(OpenTable(notesPath(), NotesTable()));
    if (!elsewhere) {
        QCOMPARE(ondisk::ReadBytes(notesPath()), before);
        QVERIFY(!journalLeft());
        return;
    }
    // Not this machine's to apply nor to remove: the file opens as it is.
    QCOMPARE(ondisk::ReadBytes(notesPath()), torn);
    QCOMPARE(ondisk::ReadBytes(journalPath), carried);
    // The first change needs the name: the other machine's journal goes
    // aside whole, never written over, and stays once the table closes.
    GoTo(1);
    QVERIFY(ModifyRecord({std::nullopt, Value::ofText("mine")}));
    CloseAllTables();
    QVERIFY(!QFile::exists(journalPath));
    const QStringList aside = QDir(dir()).entryList({QStringLiteral("shiwu.edb-journal.unused-*")},
                                                    QDir::Files);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(ondisk::ReadBytes(inFolder(aside[0])), carried);
    READ_OR_FAIL(notes, ondisk::ReadNotes(notesPath()));
    QCOMPARE(notes.size(), 1);
    QCOMPARE(notes[0].text, QByteArray("mine"));
}

void TestDurability::killedAtRandomMoments()
{
    constexpr int kRounds = 60;
    QCOMPARE(OpenScheduleTables(dir()).outcome, Outcome::Opened);
    READ_OR_FAIL(initial, crash::Read(dir()));
    crash::Contents expected = initial;
    CloseAllTables();
    std::mt19937 timing(4242);
    int completed = 0;
    int underWay = 0;

    for (int round = 0; round < kRounds; ++round) {
        const unsigned seed = 1000 + unsigned(round);
        QProcess child;
        child.start(QStringLiteral(STORE_CHILD),
                    {QStringLiteral("change"), dir(), QString::number(seed),
                     QString::number(round % 4 == 0)});
        QVERIFY(child.waitForStarted());
        QByteArray output;
        QElapsedTimer waiting;
        waiting.start();
        while (!output.contains("R\n") && child.state() == QProcess::Running && waiting.elapsed() < 30000) {
            child.waitForReadyRead(100);
            output += child.readAllStandardOutput();
        }
        QVERIFY2(output.startsWith("R\n"), child.readAllStandardError().constData());
        QThread::usleep(std::uniform_int_distribution<unsigned>(0, 40000)(timing));
        child.kill();
        QVERIFY(child.waitForFinished(30000));
        QVERIFY2(child.exitStatus() == QProcess::CrashExit, child.readAllStandardError().constData());
        output += child.readAllStandardOutput();

        // Every change reported done is there; the one under way is whole or absent.
        std::mt19937 rng(seed);
        for (qsizetype done = output.count("D\n"); done > 0; --done)
            crash::Apply(expected, crash::Next(rng, expected));
        crash::Contents withNext = expected;
        crash::Apply(withNext, crash::Next(rng, expected));
        // The start completes the deletes of tasks that the child marked and
        // was killed before purging.
        crash::Change purge;
        purge.kind = crash::Kind::PurgeTasks;
        for (crash::Contents *c : {&expected, &withNext})
            crash::Apply(*c, purge);
        const ScheduleOpen opened = OpenScheduleTables(dir());
        QVERIFY2(opened.outcome == Outcome::Opened, qPrintable(opened.message));
        CloseAllTables();
        QVERIFY(!journalLeft());
        READ_OR_FAIL(actual, crash::Read(dir()));
        QVERIFY2(actual == expected || actual == withNext, qPrintable(QStringLiteral("round %1").arg(round)));
        completed += int(output.count("D\n"));
        underWay += actual == withNext && !(actual == expected);
        expected = actual;
    }
    qInfo("%d changes completed in %d rounds; %d killed after the change but before its report", completed,
          kRounds, underWay);
    QVERIFY(completed > 0);
}

QTEST_GUILESS_MAIN(TestDurability)
void TestDurability::journalChecksumInPieces_data()
{
    QTest::addColumn<int>("size");
    // Around a step (64 bytes), a block of steps (1 KiB), and a purge's journal.
    for (const int size : {0, 1, 63, 64, 65, 1023, 1024, 1025, 4159, 590000})
        QTest::addRow("%d bytes", size) << size;
}

// A change's checksum is taken in pieces (a purge's moved records, run by
// run) and checked whole after a power loss: the two must agree wherever
// the pieces end, or a purge that completed would be taken for a torn one.
// And it must see any byte that differs, and bytes in another order.
void TestDurability::journalChecksumInPieces()
{
    QFETCH(int, size);
    std::mt19937 random(size);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(random());
    const std::uint64_t whole = journal::WideChecksum(bytes.constData(), size);
    for (int split : {1, 7, 63, 64, 100, 1024, 4096}) {
        journal::WideHasher hasher;
        for (int at = 0; at < size; at += split)
            hasher.add(bytes.constData() + at, std::min(split, size - at));
        QCOMPARE(hasher.finish(), whole);
    }
    if (size == 0)
        return;
    QByteArray flipped = bytes;
    flipped[size / 2] = char(flipped[size / 2] ^ 0x10);
    QVERIFY(journal::WideChecksum(flipped.constData(), size) != whole);
    QVERIFY(journal::WideChecksum(bytes.constData(), size - 1) != whole);
    if (size >= 128) {
        // Two steps of 64 bytes swapped.
        QByteArray swapped = bytes.left(64);
        swapped.prepend(bytes.mid(64, 64));
        swapped.append(bytes.mid(128));
        QVERIFY(swapped != bytes);
        QVERIFY(journal::WideChecksum(swapped.constData(), size) != whole);
    }
}

#include "tst_durability.moc"
