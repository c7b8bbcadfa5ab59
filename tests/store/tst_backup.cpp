// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// Daily backups: whole copies in a folder per day, which ones are kept, the
// newest one that passes every check, and putting one back in place of a
// refused file without ever losing the refused one.

#include "rawfile.h"
#include "storetest.h"
#include "support/recordreader.h"

#include "store/backup.h"
#include "store/fileio.h"
#include "store/schedule.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <memory>

using namespace store;
using namespace Qt::StringLiterals;
using Outcome = ScheduleOpen::Outcome;

namespace {

QDate day(const char *iso)
{
    return QDate::fromString(QString::fromLatin1(iso), Qt::ISODate);
}

QList<QDate> days(const QStringList &isoDays)
{
    QList<QDate> out;
    for (const QString &d : isoDays)
        out << QDate::fromString(d, Qt::ISODate);
    return out;
}

int modeOf(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

}   // namespace

class TestBackup : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    QString dir() const { return m_dir->path(); }
    QString notesPath() const { return m_dir->filePath(QStringLiteral("shiwu.edb")); }
    QString tasksPath() const { return m_dir->filePath(QStringLiteral("renwu.edb")); }
    QString backups() const { return m_dir->filePath(QStringLiteral("backups")); }
    QStringList entries(const QString &path) const
    {
        return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // A schedule of `notes` notes and two tasks, written by the store.
    bool makeSchedule(int notes)
    {
        if (OpenScheduleTables(dir()).outcome != Outcome::Opened || !SelectTable(NotesTable()))
            return false;
        for (int i = 0; i < notes; ++i) {
            if (!AddRecord({Value::ofDateTime(46000 + i),
                            Value::ofText(storetest::Cp936(QStringLiteral("第%1天").arg(i)))}))
                return false;
        }
        if (!SelectTable(TasksTable()))
            return false;
        for (int i = 1; i <= 2; ++i) {
            if (!AddRecord({Value::ofInteger(i), Value::ofText("task"), Value::ofLogical(i == 2)}))
                return false;
        }
        CloseAllTables();
        return true;
    }

    // A backup folder made by hand; a file whose bytes are null is left out.
    bool makeBackup(const QString &name, const QByteArray &notes, const QByteArray &tasks)
    {
        const QString folder = backups() + u'/' + name;
        if (!QDir().mkpath(folder))
            return false;
        return (notes.isNull() || raw::WriteBytes(folder + QStringLiteral("/shiwu.edb"), notes))
            && (tasks.isNull() || raw::WriteBytes(folder + QStringLiteral("/renwu.edb"), tasks));
    }

private Q_SLOTS:
    void initTestCase() { SetFatalHandler(&storetest::ThrowFatal); }
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
    }
    void cleanup()
    {
        io::SetLimit(std::nullopt);
        CloseAllTables();
        m_dir.reset();
    }

    void copiesBothWholeOncePerDay();
    void copyOverlappedByAChangeMadeAgain();
    void keptBackups_data();
    void keptBackups();
    void olderBackupsRemovedAfterACopy();
    void newestGoodBackup();
    void restoreKeepsTheRefusedFile();
    void restoreStoppedAnywhere();
};

void TestBackup::copiesBothWholeOncePerDay()
{
    QVERIFY(makeSchedule(3));
    // What a crash left of an earlier backup on its way in.
    QVERIFY(makeBackup(QStringLiteral(".partial-2026-12-10"), "half", QByteArray()));
    // The tables are open, as in the program: their locks do not stop the copy.
    QCOMPARE(OpenScheduleTables(dir()).outcome, Outcome::Opened);
    const QByteArray notes = *ondisk::ReadBytes(notesPath());
    const QByteArray tasks = *ondisk::ReadBytes(tasksPath());

    QVERIFY(WriteBackup(dir(), day("2026-12-11")));

    const QString folder = BackupFolder(dir(), day("2026-12-11"));
    QCOMPARE(folder, backups() + QStringLiteral("/2026-12-11"));
    QVERIFY(BackupExists(dir(), day("2026-12-11")));
    QCOMPARE(entries(backups()), QStringList{u"2026-12-11"_s});
    QCOMPARE(entries(folder), (QStringList{u"renwu.edb"_s, u"shiwu.edb"_s}));
    QCOMPARE(*ondisk::ReadBytes(folder + QStringLiteral("/shiwu.edb")), notes);
    QCOMPARE(*ondisk::ReadBytes(folder + QStringLiteral("/renwu.edb")), tasks);
    QCOMPARE(modeOf(backups()), 0700);
    QCOMPARE(modeOf(folder), 0700);
    QCOMPARE(modeOf(folder + QStringLiteral("/shiwu.edb")), 0600);
    QCOMPARE(modeOf(folder + QStringLiteral("/renwu.edb")), 0600);
    // A plain record file: it opens, with the schedule's fields.
    QVERIFY(CheckCopy(folder + QStringLiteral("/shiwu.edb"), ScheduleFile::Notes).ok());
    QVERIFY(CheckCopy(folder + QStringLiteral("/renwu.edb"), ScheduleFile::Tasks).ok());

    // Later the same day: the day's backup stays as it was made.
    QVERIFY(SelectTable(NotesTable()));
    QVERIFY(AddRecord({Value::ofDateTime(46100), Value::ofText("later")}));
    QVERIFY(*ondisk::ReadBytes(notesPath()) != notes);
    QVERIFY(WriteBackup(dir(), day("2026-12-11")));
    QCOMPARE(*ondisk::ReadBytes(folder + QStringLiteral("/shiwu.edb")), notes);
    QCOMPARE(entries(backups()), QStringList{u"2026-12-11"_s});
}

// The program goes on while the copy is made: a copy that a change overlaps
// is made again, and one that changes overlap every time is given up.
void TestBackup::copyOverlappedByAChangeMadeAgain()
{
    QVERIFY(makeSchedule(3));
    QCOMPARE(OpenScheduleTables(dir()).outcome, Outcome::Opened);
    const QByteArray tasks = *ondisk::ReadBytes(tasksPath());
    int changes = 0;
    bool changed = true;
    SetCopyMadeHook([&](const QString &source) {
        if (source == notesPath() && changes < 2) {
            ++changes;
            changed = SelectTable(NotesTable())
                && AddRecord({Value::ofDateTime(46100 + changes), Value::ofText("while copying")}).ok()
                && changed;
        }
    });
    const Status made = WriteBackup(dir(), day("2026-12-11"));
    SetCopyMadeHook({});
    QVERIFY2(made, qPrintable(made.reason));
    QCOMPARE(changes, 2);
    QVERIFY(changed);
    const QString folder = BackupFolder(dir(), day("2026-12-11"));
    QCOMPARE(*ondisk::ReadBytes(folder + u"/shiwu.edb"_s), *ondisk::ReadBytes(notesPath()));
    QCOMPARE(ondisk::ReadNotes(folder + u"/shiwu.edb"_s)->size(), 5);
    QCOMPARE(*ondisk::ReadBytes(folder + u"/renwu.edb"_s), tasks);

    changed = false;
    SetCopyMadeHook([&](const QString &source) {
        if (source == tasksPath()) {
            changed = SelectTable(TasksTable());
            GoTo(1);
            changed = changed && ModifyRecord({std::nullopt, std::nullopt, Value::ofLogical(true)}).ok();
        }
    });
    const Status given = WriteBackup(dir(), day("2026-12-12"));
    SetCopyMadeHook({});
    QVERIFY(changed);
    QCOMPARE(given.code, Status::Code::Io);
    QVERIFY2(given.reason.contains(QDir::toNativeSeparators(tasksPath())), qPrintable(given.reason));
    QCOMPARE(entries(backups()), QStringList{u"2026-12-11"_s});
}

void TestBackup::keptBackups_data()
{
    QTest::addColumn<QString>("today");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("removed");

    QTest::newRow("seven or fewer") << u"2026-12-11"_s
                                    << QStringList{u"2026-12-11"_s, u"2026-12-01"_s, u"2025-01-01"_s,
                                                   u"2020-06-30"_s}
                                    << QStringList{};
    // The seven newest whatever their age; the newest of each month from
    // January to December 2026; nothing of December 2025.
    QTest::newRow("daily and monthly")
        << u"2026-12-11"_s << QStringList{u"2026-12-11"_s, u"2026-12-10"_s, u"2026-12-09"_s, u"2026-12-08"_s,
                                          u"2026-12-07"_s, u"2026-12-06"_s, u"2026-12-05"_s, u"2026-12-04"_s,
                                          u"2026-12-01"_s, u"2026-11-30"_s, u"2026-11-02"_s, u"2026-03-31"_s,
                                          u"2026-03-01"_s, u"2026-01-01"_s, u"2025-12-31"_s, u"2024-12-31"_s}
        << QStringList{u"2026-12-04"_s, u"2026-12-01"_s, u"2026-11-02"_s,
                       u"2026-03-01"_s, u"2025-12-31"_s, u"2024-12-31"_s};
    QTest::newRow("after a long pause")
        << u"2026-12-11"_s << QStringList{u"2026-12-11"_s, u"2025-05-03"_s, u"2025-05-02"_s, u"2025-05-01"_s,
                                          u"2025-04-30"_s, u"2025-04-29"_s, u"2025-04-28"_s, u"2025-04-27"_s}
        << QStringList{u"2025-04-27"_s};
}

void TestBackup::keptBackups()
{
    QFETCH(QString, today);
    QFETCH(QStringList, present);
    QFETCH(QStringList, removed);

    const QList<QDate> given = days(present);
    const std::vector<QDate> got = BackupsToRemove({given.begin(), given.end()},
                                                   QDate::fromString(today, Qt::ISODate));
    QCOMPARE(QList<QDate>(got.begin(), got.end()), days(removed));
}

void TestBackup::olderBackupsRemovedAfterACopy()
{
    QVERIFY(makeSchedule(1));
    const QByteArray notes = *ondisk::ReadBytes(notesPath());
    const QByteArray tasks = *ondisk::ReadBytes(tasksPath());
    const QStringList older{u"2026-12-10"_s, u"2026-12-09"_s, u"2026-12-08"_s, u"2026-12-07"_s,
                            u"2026-12-06"_s, u"2026-12-05"_s, u"2026-12-04"_s, u"2026-11-30"_s,
                            u"2026-11-29"_s, u"2025-12-31"_s};
    for (const QString &name : older)
        QVERIFY(makeBackup(name, notes, tasks));
    // Not backups of this program's making: left alone.
    QVERIFY(makeBackup(QStringLiteral("mine"), "x", QByteArray()));
    QVERIFY(makeBackup(QStringLiteral("2026-13-01"), "x", QByteArray()));
    QVERIFY(raw::WriteBytes(backups() + QStringLiteral("/note.txt"), "x"));

    QVERIFY(WriteBackup(dir(), day("2026-12-11")));
    QCOMPARE(entries(backups()),
             (QStringList{u"2026-11-30"_s, u"2026-12-05"_s, u"2026-12-06"_s, u"2026-12-07"_s, u"2026-12-08"_s,
                          u"2026-12-09"_s, u"2026-12-10"_s, u"2026-12-11"_s, u"2026-13-01"_s, u"mine"_s,
                          u"note.txt"_s}));
    QCOMPARE(*ondisk::ReadBytes(backups() + QStringLiteral("/2026-11-30/shiwu.edb")), notes);
}

void TestBackup::newestGoodBackup()
{
    QCOMPARE(NewestGoodBackup(dir(), ScheduleFile::Notes).has_value(), false);
    QVERIFY(makeSchedule(2));
    const QByteArray notes = *ondisk::ReadBytes(notesPath());
    const QByteArray tasks = *ondisk::ReadBytes(tasksPath());
    QByteArray countPastTheEnd = notes;
    raw::SetI32(countPastTheEnd, 16, 3);

    QVERIFY(makeBackup(QStringLiteral("2026-12-11"), QByteArray(400, 'z'), tasks));
    QVERIFY(makeBackup(QStringLiteral("2026-12-10"), tasks, QByteArray()));   // another table's fields
    QVERIFY(makeBackup(QStringLiteral("2026-12-09"), countPastTheEnd, QByteArray()));
    QVERIFY(makeBackup(QStringLiteral("2026-12-08"), notes + QByteArray(100, 'x'), QByteArray()));
    QVERIFY(makeBackup(QStringLiteral("2026-12-07"), QByteArray(), tasks));
    QVERIFY(makeBackup(QStringLiteral("2026-12-06"), notes, QByteArray()));
    QVERIFY(makeBackup(QStringLiteral("2026-12-05"), notes, QByteArray()));
    QVERIFY(makeBackup(QStringLiteral("2026-12-31x"), notes, tasks));   // not a day

    const std::optional<FoundBackup> forNotes = NewestGoodBackup(dir(), ScheduleFile::Notes);
    QVERIFY(forNotes);
    QCOMPARE(forNotes->day, day("2026-12-06"));
    QCOMPARE(forNotes->path, backups() + QStringLiteral("/2026-12-06/shiwu.edb"));
    const std::optional<FoundBackup> forTasks = NewestGoodBackup(dir(), ScheduleFile::Tasks);
    QVERIFY(forTasks);
    QCOMPARE(forTasks->day, day("2026-12-11"));
}

void TestBackup::restoreKeepsTheRefusedFile()
{
    QVERIFY(makeSchedule(2));
    const QByteArray good = *ondisk::ReadBytes(notesPath());
    QVERIFY(makeBackup(QStringLiteral("2026-12-10"), good, QByteArray()));
    const QString backup = backups() + QStringLiteral("/2026-12-10/shiwu.edb");
    const QByteArray damaged(300, 'z');
    QVERIFY(raw::WriteBytes(notesPath(), damaged));
    QCOMPARE(OpenScheduleTables(dir()).code, Status::Code::NotThisLayout);
    QVERIFY(raw::WriteBytes(notesPath() + QStringLiteral("-journal"), "its journal"));

    const QDateTime now(QDate(2026, 12, 12), QTime(9, 30));
    QString kept;
    QVERIFY(RestoreBackup(dir(), ScheduleFile::Notes, backup, now, &kept));
    QCOMPARE(kept, notesPath() + QStringLiteral(".damaged-20261212-093000"));
    QCOMPARE(*ondisk::ReadBytes(kept), damaged);
    QCOMPARE(*ondisk::ReadBytes(kept + QStringLiteral("-journal")), QByteArray("its journal"));
    QCOMPARE(*ondisk::ReadBytes(notesPath()), good);
    QCOMPARE(*ondisk::ReadBytes(backup), good);
    QCOMPARE(entries(dir()),
             (QStringList{u"backups"_s, u"renwu.edb"_s, u"shiwu.edb"_s,
                          u"shiwu.edb.damaged-20261212-093000"_s,
                          u"shiwu.edb.damaged-20261212-093000-journal"_s}));

    // Refused again within the same second: the first kept file stays as it is.
    const QByteArray damagedAgain(300, 'y');
    QVERIFY(raw::WriteBytes(notesPath(), damagedAgain));
    QVERIFY(RestoreBackup(dir(), ScheduleFile::Notes, backup, now, &kept));
    QCOMPARE(kept, notesPath() + QStringLiteral(".damaged-20261212-093000-2"));
    QCOMPARE(*ondisk::ReadBytes(kept), damagedAgain);
    QCOMPARE(*ondisk::ReadBytes(notesPath() + QStringLiteral(".damaged-20261212-093000")), damaged);

    QCOMPARE(OpenScheduleTables(dir()).outcome, Outcome::Opened);
    QVERIFY(SelectTable(NotesTable()));
    QCOMPARE(RecordCount(), 2);

    // A file that a program holds open is never replaced.
    const QByteArray open = *ondisk::ReadBytes(notesPath());
    const Status locked = RestoreBackup(dir(), ScheduleFile::Notes, backup, now.addSecs(1));
    QCOMPARE(locked.code, Status::Code::Locked);
    QCOMPARE(*ondisk::ReadBytes(notesPath()), open);
    QVERIFY(!QFileInfo::exists(notesPath() + QStringLiteral(".damaged-20261212-093001")));
}

// Stopped after any amount of work, as by a crash: the file's name holds the
// refused file or the whole copy, and the refused bytes are kept somewhere.
void TestBackup::restoreStoppedAnywhere()
{
    QVERIFY(makeSchedule(2));
    const QByteArray good = *ondisk::ReadBytes(notesPath());
    const QByteArray tasks = *ondisk::ReadBytes(tasksPath());
    QVERIFY(makeBackup(QStringLiteral("2026-12-10"), good, QByteArray()));
    const QString backup = backups() + QStringLiteral("/2026-12-10/shiwu.edb");
    const QByteArray damaged(300, 'z');
    const QDateTime now(QDate(2026, 12, 12), QTime(9, 30));

    const auto reset = [&]() -> bool {
        QDir folder(dir());
        for (const QString &name : folder.entryList(QDir::Files))
            if (!folder.remove(name))
                return false;
        return raw::WriteBytes(notesPath(), damaged) && raw::WriteBytes(tasksPath(), tasks)
            && raw::WriteBytes(notesPath() + QStringLiteral("-journal"), "its journal");
    };
    QVERIFY(reset());
    io::ResetUnitsUsed();
    QVERIFY(RestoreBackup(dir(), ScheduleFile::Notes, backup, now));
    const std::int64_t whole = io::UnitsUsed();
    QVERIFY(whole > good.size());

    for (std::int64_t limit = 0; limit < whole; ++limit) {
        QVERIFY(reset());
        io::SetLimit(limit);
        const bool done = RestoreBackup(dir(), ScheduleFile::Notes, backup, now).ok();
        io::SetLimit(std::nullopt);
        const QByteArray atName = *ondisk::ReadBytes(notesPath());
        const QString at = QStringLiteral("stopped after %1 of %2").arg(limit).arg(whole);
        QVERIFY2(atName == damaged || atName == good, qPrintable(at));
        QVERIFY2(!done, qPrintable(at));
        QStringList keptDamaged;
        for (const QString &name :
             QDir(dir()).entryList({QStringLiteral("shiwu.edb.damaged-*")}, QDir::Files)) {
            if (*ondisk::ReadBytes(m_dir->filePath(name)) == damaged)
                keptDamaged << name;
        }
        QVERIFY2(atName == damaged || !keptDamaged.isEmpty(), qPrintable(at));
        QCOMPARE(*ondisk::ReadBytes(backup), good);
    }
}

QTEST_GUILESS_MAIN(TestBackup)
#include "tst_backup.moc"
