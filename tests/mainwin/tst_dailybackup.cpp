// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The day's backup, made once the window is up: the files as the start
// opened them, once a day, and a failure told once.

#include "fixture.h"

#include "backups/backup.h"
#include "mainwin/backups.h"

#include <QDir>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

class TestDailyBackup : public QObject
{
    Q_OBJECT

private:
    // Lets the event loop run what the start left for it, then waits for the copy.
    static bool runDailyBackup()
    {
        mainwin::ScheduleDailyBackup();
        bool reached = false;
        QTimer::singleShot(0, [&reached] { reached = true; });
        if (!QTest::qWaitFor([&reached] { return reached; }, 20000))
            return false;
        mainwin::FinishDailyBackup();
        return true;
    }

    static QStringList entries(const QString &path)
    {
        return QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    static QByteArray bytes(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    }

private Q_SLOTS:
    void firstStartOfEachDay()
    {
        MainWindowFixture f;
        QVERIFY(f.seedNotes({{Day(2026, 12, 10), u"昨天"_s}}));
        {
            QFile notes(f.path("shiwu.edb"));
            QVERIFY(notes.open(QIODevice::Append));
            QCOMPARE(notes.write(QByteArray(100, 'x')), 100);   // cut off by the open
        }
        QVERIFY(f.start(QDateTime(QDate(2026, 12, 11), QTime(10, 0))));
        const QByteArray notes = *f.fileBytes("shiwu.edb");
        const QByteArray tasks = *f.fileBytes("renwu.edb");
        QCOMPARE(notes.size(), ondisk::kNotesHeaderSize + ondisk::kNoteSize);
        QVERIFY(runDailyBackup());
        const QString first = f.path("backups/2026-12-11");
        QCOMPARE(entries(f.path("backups")), QStringList{u"2026-12-11"_s});
        QCOMPARE(bytes(first + u"/shiwu.edb"_s), notes);
        QCOMPARE(bytes(first + u"/renwu.edb"_s), tasks);

        QVERIFY(f.typeNote(u"今天"_s));
        QVERIFY(f.leaveNotes());
        QVERIFY(*f.fileBytes("shiwu.edb") != notes);
        QVERIFY(f.stop());

        // A second start the same day leaves the day's backup as it was.
        QVERIFY(f.start(QDateTime(QDate(2026, 12, 11), QTime(18, 0))));
        QVERIFY(runDailyBackup());
        QCOMPARE(entries(f.path("backups")), QStringList{u"2026-12-11"_s});
        QCOMPARE(bytes(first + u"/shiwu.edb"_s), notes);
        QVERIFY(f.stop());

        // The first start of the next day makes the next one.
        const QByteArray later = *f.fileBytes("shiwu.edb");
        QVERIFY(f.start(QDateTime(QDate(2026, 12, 12), QTime(0, 5))));
        QVERIFY(runDailyBackup());
        QCOMPARE(entries(f.path("backups")), (QStringList{u"2026-12-11"_s, u"2026-12-12"_s}));
        QCOMPARE(bytes(f.path("backups/2026-12-12/shiwu.edb")), later);
        QCOMPARE(bytes(first + u"/shiwu.edb"_s), notes);
    }

    void failedBackupSaysSoOnce()
    {
        MainWindowFixture f;
        QVERIFY(f.seedNotes({{Day(2026, 12, 10), u"昨天"_s}}));
        QVERIFY(QDir().mkpath(f.path("backups/2026-12-10")));
        QVERIFY(QFile::copy(f.path("shiwu.edb"), f.path("backups/2026-12-10/shiwu.edb")));
        QVERIFY(f.start());
        const QByteArray notes = *f.fileBytes("shiwu.edb");
        const QByteArray tasks = *f.fileBytes("renwu.edb");

        MessageCatcher catcher;
        {
            FileSizeLimit full(100);   // a disk that takes no more than 100 bytes of any file
            QVERIFY(runDailyBackup());
        }
        QCOMPARE(catcher.titles, QStringList{u"备份未完成"_s});
        QVERIFY2(catcher.texts[0].startsWith(u"今天的备份没有做成："_s), qPrintable(catcher.texts[0]));
        QVERIFY2(catcher.texts[0].contains(QString::fromLocal8Bit(std::strerror(EFBIG))),
                 qPrintable(catcher.texts[0]));

        // Nothing else changed: no part of today's backup, the older one and the files as they were.
        QCOMPARE(entries(f.path("backups")), QStringList{u"2026-12-10"_s});
        QCOMPARE(*f.fileBytes("backups/2026-12-10/shiwu.edb"), notes);
        QCOMPARE(*f.fileBytes("shiwu.edb"), notes);
        QCOMPARE(*f.fileBytes("renwu.edb"), tasks);
        QVERIFY(platform::IsLoaded(platform::Window::Main));
    }

    // A backup that cannot be made where it belongs says so once per start,
    // and the day does not count as backed up: the next start says so again.
    void refusedBackupSaysSoEachStart_data()
    {
        QTest::addColumn<QString>("taken");    // what is at the name: "file", "link" or "backups link"
        QTest::addColumn<QString>("reason");   // part of what the box says
        QTest::newRow("today's name is a plain file") << u"file"_s << u"不是本程序做的备份"_s;
        QTest::newRow("today's name links to a folder") << u"link"_s << u"不是本程序做的备份"_s;
        QTest::newRow("backups links to a folder") << u"backups link"_s << u"是一个链接"_s;
    }
    void refusedBackupSaysSoEachStart()
    {
        QFETCH(QString, taken);
        QFETCH(QString, reason);
        MainWindowFixture f;
        QVERIFY(f.seedNotes({{Day(2026, 12, 10), u"昨天"_s}}));
        QVERIFY(QDir().mkpath(f.path("photos/2026-12-11")));
        QVERIFY(QFile(f.path("photos/2026-12-11/photo.jpg")).open(QIODevice::WriteOnly));
        QVERIFY(::chmod(QFile::encodeName(f.path("photos")).constData(), 0755) == 0);
        const QString today = f.path("backups/2026-12-11");
        if (taken == u"backups link"_s) {
            QVERIFY(QFile::link(u"photos"_s, f.path("backups")));
        } else {
            QVERIFY(QDir().mkpath(f.path("backups")));
            if (taken == u"file"_s) {
                QFile file(today);
                QVERIFY(file.open(QIODevice::WriteOnly) && file.write("mine") == 4);
            } else {
                QVERIFY(QFile::link(u"../photos"_s, today));
            }
        }
        const QStringList photos = entries(f.path("photos"));
        const QString linked = QFile::symLinkTarget(taken == u"file"_s ? today : f.path("backups"));

        for (const QTime &time : {QTime(10, 0), QTime(18, 0)}) {
            QVERIFY(f.start(QDateTime(QDate(2026, 12, 11), time)));
            MessageCatcher catcher;
            QVERIFY(runDailyBackup());
            QCOMPARE(catcher.titles, QStringList{u"备份未完成"_s});
            QVERIFY2(catcher.texts[0].startsWith(u"今天的备份没有做成："_s), qPrintable(catcher.texts[0]));
            QVERIFY2(catcher.texts[0].contains(reason), qPrintable(catcher.texts[0]));
            QVERIFY(!store::BackupExists(f.path(""), QDate(2026, 12, 11)));
            QVERIFY(f.stop());
        }
        // What the user put there is as it was: the links, the folder, its mode.
        QCOMPARE(entries(f.path("photos")), photos);
        QCOMPARE(entries(f.path("photos/2026-12-11")), QStringList{u"photo.jpg"_s});
        QCOMPARE(QFile::symLinkTarget(taken == u"file"_s ? today : f.path("backups")), linked);
        if (taken == u"file"_s)
            QCOMPARE(bytes(today), QByteArray("mine"));
        struct stat st {};
        QVERIFY(::stat(QFile::encodeName(f.path("photos")).constData(), &st) == 0);
        QCOMPARE(st.st_mode & 07777, 0755U);
    }
};

QTEST_MAIN(TestDailyBackup)
#include "tst_dailybackup.moc"
