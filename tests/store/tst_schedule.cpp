// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// Start-up of the schedule tables: creating what is missing, opening both,
// and refusing, with a reason, what cannot be used.

#include "rawfile.h"
#include "storetest.h"

#include "support/recordreader.h"

#include "diary/schedule.h"
#include "sys/fileio.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <memory>

using namespace store;
using Outcome = ScheduleOpen::Outcome;

namespace {

// What makes the start refuse.
enum class Damage { NotesGarbage, TasksBadField, TasksFolder, NoFolder, FolderIsFile };

}   // namespace

Q_DECLARE_METATYPE(Damage)

class TestSchedule : public QObject, protected storetest::FolderFixture
{
    Q_OBJECT

private:
    QStringList entries() const { return QDir(dir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }

    // The records of the notes and the tasks table as the store counts them;
    // -1 for a table that is not open.
    static std::pair<int, int> openRecordCounts()
    {
        const int notes = SelectTable(NotesTable()) ? RecordCount() : -1;
        const int tasks = SelectTable(TasksTable()) ? RecordCount() : -1;
        return {notes, tasks};
    }

private Q_SLOTS:
    void initTestCase() { SetFatalHandler(&storetest::ThrowFatal); }
    void init() { QVERIFY(newFolder()); }
    void cleanup() { dropFolder(); }

    void firstStart();
    void oneFileMissing_data();
    void oneFileMissing();
    void anotherCurrentDirectory();
    void refused_data();
    void refused();
    void secondCopyFindsItOpen();
    void startCompletesInterruptedDeletes_data();
    void startCompletesInterruptedDeletes();
};

void TestSchedule::firstStart()
{
    const ScheduleOpen opened = OpenScheduleTables(dir());
    QCOMPARE(opened.outcome, Outcome::Opened);
    QCOMPARE(entries(), (QStringList{QStringLiteral("renwu.edb"), QStringLiteral("shiwu.edb")}));
    QCOMPARE(QFileInfo(notesPath()).size(), ondisk::kNotesHeaderSize);
    QCOMPARE(QFileInfo(tasksPath()).size(), ondisk::kTasksHeaderSize);
    QCOMPARE(ondisk::ReadNotes(notesPath()), QList<ondisk::Note>());
    QCOMPARE(ondisk::ReadTasks(tasksPath()), QList<ondisk::Task>());
    // The tasks table is opened last and so is left selected.
    QVERIFY(AddRecord({Value::ofInteger(1), Value::ofText("t"), Value::ofLogical(false)}));
    QCOMPARE(QFileInfo(tasksPath()).size(), ondisk::kTasksHeaderSize + ondisk::kTaskSize);
    QCOMPARE(ondisk::ReadTasks(tasksPath()), (QList<ondisk::Task>{{1, 1, "t", false}}));
    QCOMPARE(openRecordCounts(), std::pair(0, 1));
}

void TestSchedule::oneFileMissing_data()
{
    QTest::addColumn<bool>("notesMissing");
    QTest::newRow("renwu.edb missing") << false;
    QTest::newRow("shiwu.edb missing") << true;
}

void TestSchedule::oneFileMissing()
{
    QFETCH(bool, notesMissing);

    QCOMPARE(OpenScheduleTables(dir()).outcome, Outcome::Opened);
    QVERIFY(SelectTable(NotesTable()));
    QVERIFY(AddRecord({Value::ofDateTime(45000), Value::ofText("kept note")}));
    QVERIFY(SelectTable(TasksTable()));
    QVERIFY(AddRecord({Value::ofInteger(1), Value::ofText("kept task"), Value::ofLogical(true)}));
    CloseAllTables();

    const QString missing = notesMissing ? notesPath() : tasksPath();
    const QString kept = notesMissing ? tasksPath() : notesPath();
    READ_OR_FAIL(keptBytes, ondisk::ReadBytes(kept));
    QVERIFY(QFile::remove(missing));

    QCOMPARE(OpenScheduleTables(dir()).outcome, Outcome::Opened);
    QCOMPARE(ondisk::ReadBytes(kept), keptBytes);
    READ_OR_FAIL(created, ondisk::ReadFile(missing));
    QCOMPARE(created.count, 0);
    QCOMPARE(QFileInfo(missing).size(), notesMissing ? ondisk::kNotesHeaderSize : ondisk::kTasksHeaderSize);
    QCOMPARE(openRecordCounts(), notesMissing ? std::pair(0, 1) : std::pair(1, 0));
}

void TestSchedule::anotherCurrentDirectory()
{
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    const ScheduleOpen opened = OpenScheduleTables(dir());
    QVERIFY(QDir::setCurrent(saved));

    QCOMPARE(opened.outcome, Outcome::Opened);
    QVERIFY(QDir(elsewhere.path()).isEmpty());
    QCOMPARE(entries(), (QStringList{QStringLiteral("renwu.edb"), QStringLiteral("shiwu.edb")}));
    QCOMPARE(openRecordCounts(), std::pair(0, 0));

    // Opened again from there, the files are checked and opened where they are.
    CloseAllTables();
    QVERIFY(QDir::setCurrent(elsewhere.path()));
    const ScheduleOpen again = OpenScheduleTables(dir());
    QVERIFY(QDir::setCurrent(saved));
    QCOMPARE(again.outcome, Outcome::Opened);
    QVERIFY(QDir(elsewhere.path()).isEmpty());
}

void TestSchedule::refused_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<QString>("named");   // the file the message names
    QTest::addColumn<QString>("reason");

    QTest::newRow("shiwu.edb not a record file")
        << Damage::NotesGarbage << "shiwu.edb" << QStringLiteral("不是记录文件");
    QTest::newRow("renwu.edb fails a check")
        << Damage::TasksBadField << "renwu.edb" << QStringLiteral("超出记录长度");
    QTest::newRow("renwu.edb is a folder")
        << Damage::TasksFolder << "renwu.edb" << QString::fromLocal8Bit(std::strerror(EISDIR));
    QTest::newRow("program folder missing")
        << Damage::NoFolder << "shiwu.edb" << QString::fromLocal8Bit(std::strerror(ENOENT));
    QTest::newRow("program folder is a file")
        << Damage::FolderIsFile << "shiwu.edb" << QString::fromLocal8Bit(std::strerror(ENOTDIR));
}

void TestSchedule::refused()
{
    QFETCH(Damage, damage);
    QFETCH(QString, named);
    QFETCH(QString, reason);

    QString directory = dir();
    const auto startOnce = [&] {
        const bool opened = OpenScheduleTables(directory).outcome == Outcome::Opened;
        CloseAllTables();
        return opened;
    };
    switch (damage) {
    case Damage::NoFolder:
        directory = inFolder(QStringLiteral("gone"));
        break;
    case Damage::FolderIsFile:
        directory = inFolder(QStringLiteral("plain"));
        QVERIFY(raw::WriteBytes(directory, "x"));
        break;
    case Damage::NotesGarbage:
        QVERIFY(startOnce());
        QVERIFY(raw::WriteBytes(notesPath(), QByteArray(300, 'z')));
        break;
    case Damage::TasksBadField: {
        QVERIFY(startOnce());
        READ_OR_FAIL(good, ondisk::ReadBytes(tasksPath()));
        QByteArray bytes = good;
        raw::SetI32(bytes, ondisk::kDescriptorsAt + ondisk::kDescriptorSize + ondisk::kFieldWidthAt,
                    60);   // the name runs past the record
        QVERIFY(raw::WriteBytes(tasksPath(), bytes));
        break;
    }
    case Damage::TasksFolder:
        QVERIFY(startOnce());
        QVERIFY(QFile::remove(tasksPath()));
        QVERIFY(QDir(dir()).mkdir(QStringLiteral("renwu.edb")));
        break;
    }
    READ_OR_FAIL(notesBefore, ondisk::ReadEntry(notesPath()));
    READ_OR_FAIL(tasksBefore, ondisk::ReadEntry(tasksPath()));
    const QStringList entriesBefore = entries();

    const ScheduleOpen opened = OpenScheduleTables(directory);
    QCOMPARE(opened.outcome, Outcome::Failed);
    const QString path = QDir::toNativeSeparators(QDir(directory).absoluteFilePath(named));
    QVERIFY2(opened.message.contains(path), qPrintable(opened.message));
    QVERIFY2(opened.message.contains(reason), qPrintable(opened.message));

    // Nothing half-open, nothing written.
    QVERIFY(!SelectTable(NotesTable()));
    QVERIFY(!SelectTable(TasksTable()));
    QCOMPARE(ondisk::ReadEntry(notesPath()), notesBefore);
    QCOMPARE(ondisk::ReadEntry(tasksPath()), tasksBefore);
    QCOMPARE(entries(), entriesBefore);
}

void TestSchedule::secondCopyFindsItOpen()
{
    QProcess holder;
    holder.start(QStringLiteral(STORE_CHILD), {QStringLiteral("hold"), dir()});
    QVERIFY(holder.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(holder.canReadLine(), 20000);
    QCOMPARE(holder.readLine(), QByteArray("opened\n"));
    READ_OR_FAIL(notesBefore, ondisk::ReadBytes(notesPath()));
    READ_OR_FAIL(tasksBefore, ondisk::ReadBytes(tasksPath()));

    const ScheduleOpen second = OpenScheduleTables(dir());
    QCOMPARE(second.outcome, Outcome::AlreadyOpen);
    QVERIFY(!SelectTable(NotesTable()));
    QVERIFY(!SelectTable(TasksTable()));
    QCOMPARE(ondisk::ReadBytes(notesPath()), notesBefore);
    QCOMPARE(ondisk::ReadBytes(tasksPath()), tasksBefore);
    QCOMPARE(entries(), (QStringList{QStringLiteral("renwu.edb"), QStringLiteral("shiwu.edb")}));

    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(20000));
    QCOMPARE(holder.exitCode(), 0);

    // Once it has gone, the files are free; now the other side is refused.
    QCOMPARE(OpenScheduleTables(dir()).outcome, Outcome::Opened);
    QProcess refused;
    refused.start(QStringLiteral(STORE_CHILD), {QStringLiteral("hold"), dir()});
    QVERIFY(refused.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(refused.canReadLine(), 20000);
    QCOMPARE(refused.readLine(), QByteArray("refused\n"));
    refused.closeWriteChannel();
    QVERIFY(refused.waitForFinished(20000));
}

void TestSchedule::startCompletesInterruptedDeletes_data()
{
    QTest::addColumn<bool>("purgeFails");
    QTest::newRow("marked by a delete a crash stopped") << false;
    QTest::newRow("and the purge fails again") << true;
}

// A task marked deleted is no task: the start finishes its delete, all or
// nothing; the notes, which are never deleted, are left as they are.
void TestSchedule::startCompletesInterruptedDeletes()
{
    QFETCH(bool, purgeFails);

    QCOMPARE(OpenScheduleTables(dir()).outcome, Outcome::Opened);
    QVERIFY(SelectTable(TasksTable()));
    for (int i = 1; i <= 5; ++i)
        QVERIFY(AddRecord({Value::ofInteger(i), Value::ofText(QByteArray(1, char('a' + i - 1))),
                           Value::ofLogical(i == 3)}));
    for (int k : {2, 4}) {
        GoTo(k);
        QVERIFY(DeleteRecord());
    }
    QVERIFY(SelectTable(NotesTable()));
    QVERIFY(AddRecord({Value::ofDateTime(45000), Value::ofText("kept")}));
    GoTo(1);
    QVERIFY(DeleteRecord());
    CloseAllTables();
    READ_OR_FAIL(tasksBefore, ondisk::ReadBytes(tasksPath()));
    READ_OR_FAIL(notesBefore, ondisk::ReadBytes(notesPath()));

    if (purgeFails)
        io::SetLimit(0);
    const ScheduleOpen opened = OpenScheduleTables(dir());
    io::SetLimit(std::nullopt);
    QCOMPARE(opened.outcome, Outcome::Opened);
    QCOMPARE(ondisk::ReadBytes(notesPath()), notesBefore);
    if (purgeFails) {
        QCOMPARE(ondisk::ReadBytes(tasksPath()), tasksBefore);
        QCOMPARE(openRecordCounts(), std::make_pair(1, 5));
        return;
    }
    QCOMPARE(ondisk::ReadTasks(tasksPath()),
             (QList<ondisk::Task>{{1, 1, "a", false}, {3, 3, "c", true}, {5, 5, "e", false}}));
    READ_OR_FAIL(file, ondisk::ReadFile(tasksPath()));
    QCOMPARE(file.nextTag, 6);
    QCOMPARE(openRecordCounts(), std::make_pair(1, 3));
}

QTEST_GUILESS_MAIN(TestSchedule)
#include "tst_schedule.moc"
