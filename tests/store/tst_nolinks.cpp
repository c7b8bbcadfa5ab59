// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// On a file system without hard links (FAT, exFAT: a USB stick) every new
// name is still made all or nothing: by a rename that refuses to replace,
// or, where there is none either (exFAT through FUSE), written in place
// beside a whole copy that the next start completes it from. The seam
// refuses the calls here as such a file system does; tests/app/stick.sh
// shows the same on a real exFAT image.

#include "rawfile.h"
#include "storetest.h"

#include "support/recordreader.h"

#include "backups/backup.h"
#include "diary/schedule.h"
#include "sys/fileio.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/file.h>
#include <sys/stat.h>

using namespace store;
using Outcome = ScheduleOpen::Outcome;

namespace {

// The entries of `folder`, hidden ones too, by name.
QStringList Entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

int ModeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

const QList<raw::Note> kNotes{{1, 45001.0, "one"}, {2, 45002.0, "two"}};

}   // namespace

class TestNoLinks : public QObject, protected storetest::FolderFixture
{
    Q_OBJECT

private:
    QString makingPath() const { return notesPath() + QStringLiteral(".making"); }
    static void addWays()
    {
        QTest::addColumn<bool>("noRenameNoReplace");
        QTest::newRow("no hard links") << false;
        QTest::newRow("nor a rename that refuses to replace") << true;
    }

private Q_SLOTS:
    void init() { QVERIFY(newFolder()); }
    void cleanup() { dropFolder(); }

    void startMakesBothFiles_data() { addWays(); }
    void startMakesBothFiles();
    void stoppedAtEveryPoint_data() { addWays(); }
    void stoppedAtEveryPoint();
    void copyLeftBeside_data();
    void copyLeftBeside();
    void removedFilePutBack_data() { addWays(); }
    void removedFilePutBack();
    void refusedFileKeptByACopy();
};

// The first start makes both files, owner-only, with nothing left beside
// them; a note stored is read back after the next start.
void TestNoLinks::startMakesBothFiles()
{
    QFETCH(bool, noRenameNoReplace);
    io::SetNoLinks(true, noRenameNoReplace);
    QCOMPARE(OpenScheduleTables(dir()).outcome, Outcome::Opened);
    QCOMPARE(Entries(dir()), QStringList({QStringLiteral("renwu.edb"), QStringLiteral("shiwu.edb")}));
    QCOMPARE(ModeOf(notesPath()), 0600);
    QCOMPARE(ModeOf(tasksPath()), 0600);
    QVERIFY(SelectTable(NotesTable()));
    QVERIFY(AddRecord({Value::ofDateTime(45001), Value::ofText("on the stick")}));
    CloseAllTables();

    QCOMPARE(OpenScheduleTables(dir()).outcome, Outcome::Opened);
    CloseAllTables();
    READ_OR_FAIL(notes, ondisk::ReadNotes(notesPath()));
    QCOMPARE(notes, QList<raw::Note>({{1, 45001.0, "on the stick"}}));
    READ_OR_FAIL(tasks, ondisk::ReadTasks(tasksPath()));
    QVERIFY(tasks.isEmpty());
}

// A start stopped after any amount of work leaves a folder that the next
// start opens as a new diary, completing a file left made in part; written
// in place, some stop does leave one so.
void TestNoLinks::stoppedAtEveryPoint()
{
    QFETCH(bool, noRenameNoReplace);
    io::SetNoLinks(true, noRenameNoReplace);
    bool sawPartLeft = false;
    for (std::int64_t n = 0;; ++n) {
        QDir folder(dir());
        for (const QString &name : Entries(dir()))
            QVERIFY(folder.remove(name));
        io::SetLimit(n);
        const bool completed = OpenScheduleTables(dir()).outcome == Outcome::Opened;
        CloseAllTables();
        io::SetLimit(std::nullopt);
        const QString where = QStringLiteral("stopped after %1 units").arg(n);
        if (QFileInfo::exists(makingPath()) && QFileInfo::exists(notesPath())
            && QFileInfo(notesPath()).size() < QFileInfo(makingPath()).size())
            sawPartLeft = true;

        QVERIFY2(OpenScheduleTables(dir()).outcome == Outcome::Opened, qPrintable(where));
        CloseAllTables();
        const QStringList left = Entries(dir()).filter(QStringLiteral(".making"));
        QVERIFY2(left.isEmpty(), qPrintable(where + QStringLiteral(": ") + left.join(u' ')));
        READ_OR_FAIL(notes, ondisk::ReadNotes(notesPath()));
        READ_OR_FAIL(tasks, ondisk::ReadTasks(tasksPath()));
        QVERIFY2(notes.isEmpty() && tasks.isEmpty(), qPrintable(where));
        if (completed)
            break;
        QVERIFY(n < 100000);
    }
    QCOMPARE(sawPartLeft, noRenameNoReplace);
}

void TestNoLinks::copyLeftBeside_data()
{
    QTest::addColumn<QString>("target");   // what the name holds beside the copy
    QTest::newRow("no file: the copy goes, a new file is made") << "none";
    QTest::newRow("the file's first bytes: completed") << "part";
    QTest::newRow("the file zeroed by a power loss: completed") << "zeroes";
    QTest::newRow("another program's file: both left as they are") << "other";
    QTest::newRow("the copy held by another start: not touched") << "held";
}

void TestNoLinks::copyLeftBeside()
{
    QFETCH(QString, target);
    // The copy of a notes file as a put-back would make it: records and all.
    const QByteArray copy = raw::NotesFile(kNotes, 3);
    QVERIFY(raw::WriteBytes(makingPath(), copy));
    const QByteArray other = raw::NotesFile({{1, 46000.0, "someone else's"}}, 2);
    if (target == u"part")
        QVERIFY(raw::WriteBytes(notesPath(), copy.left(200)));
    else if (target == u"zeroes")
        QVERIFY(raw::WriteBytes(notesPath(), QByteArray(copy.size(), '\0')));
    else if (target == u"other" || target == u"held")
        QVERIFY(raw::WriteBytes(notesPath(), other));
    QFile held(makingPath());
    if (target == u"held") {
        QVERIFY(held.open(QIODevice::ReadOnly));
        QCOMPARE(::flock(held.handle(), LOCK_EX | LOCK_NB), 0);
    }

    io::SetNoLinks(true, true);
    const ScheduleOpen opened = OpenScheduleTables(dir());
    CloseAllTables();
    if (target == u"held") {
        QCOMPARE(opened.outcome, Outcome::AlreadyOpen);
        QCOMPARE(ondisk::ReadBytes(makingPath()), copy);
        QCOMPARE(ondisk::ReadBytes(notesPath()), other);
        QVERIFY(!QFileInfo::exists(tasksPath()));
        return;
    }
    QCOMPARE(opened.outcome, Outcome::Opened);
    READ_OR_FAIL(notes, ondisk::ReadNotes(notesPath()));
    if (target == u"none") {
        QVERIFY(notes.isEmpty());
        QVERIFY(!QFileInfo::exists(makingPath()));
    } else if (target == u"other") {
        QCOMPARE(notes, QList<raw::Note>({{1, 46000.0, "someone else's"}}));
        QCOMPARE(ondisk::ReadBytes(makingPath()), copy);
    } else {
        QCOMPARE(notes, kNotes);
        QVERIFY(!QFileInfo::exists(makingPath()));
    }
}

// A notes file deleted from under the open table comes back with every
// record and the change that found it gone, as on a file system with links.
void TestNoLinks::removedFilePutBack()
{
    QFETCH(bool, noRenameNoReplace);
    io::SetNoLinks(true, noRenameNoReplace);
    QCOMPARE(OpenScheduleTables(dir()).outcome, Outcome::Opened);
    QVERIFY(SelectTable(NotesTable()));
    QVERIFY(AddRecord({Value::ofDateTime(45001), Value::ofText("one")}));
    QVERIFY(QFile::remove(notesPath()));
    QVERIFY(AddRecord({Value::ofDateTime(45002), Value::ofText("two")}));
    QCOMPARE(TakeRecreatedNotices().size(), 1);
    CloseAllTables();
    READ_OR_FAIL(notes, ondisk::ReadNotes(notesPath()));
    QCOMPARE(notes, kNotes);
    QCOMPARE(Entries(dir()), QStringList({QStringLiteral("renwu.edb"), QStringLiteral("shiwu.edb")}));
}

// Restoring a refused file from a backup keeps the refused one under a
// second name: a copy of it here, made before the backup's copy takes the name.
void TestNoLinks::refusedFileKeptByACopy()
{
    QCOMPARE(OpenScheduleTables(dir()).outcome, Outcome::Opened);
    CloseAllTables();
    const QByteArray good = raw::NotesFile(kNotes, 3);
    const QString backup = inFolder(QStringLiteral("backup.edb"));
    QVERIFY(raw::WriteBytes(backup, good));
    QVERIFY(raw::WriteBytes(notesPath(), "not a record file"));
    QCOMPARE(::chmod(QFile::encodeName(notesPath()).constData(), 0640), 0);

    io::SetNoLinks(true, true);
    QString kept;
    QVERIFY(
        RestoreBackup(dir(), ScheduleFile::Notes, backup, QDateTime(QDate(2026, 3, 1), QTime(9, 30)), &kept));
    QCOMPARE(QFileInfo(kept).fileName(), QStringLiteral("shiwu.edb.damaged-20260301-093000"));
    QCOMPARE(ondisk::ReadBytes(kept), QByteArray("not a record file"));
    QCOMPARE(ModeOf(kept), 0640);
    QCOMPARE(ondisk::ReadBytes(notesPath()), good);
    QCOMPARE(OpenScheduleTables(dir()).outcome, Outcome::Opened);
}

QTEST_GUILESS_MAIN(TestNoLinks)
#include "tst_nolinks.moc"
