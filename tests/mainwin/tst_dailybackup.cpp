// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The day's backup, made once the window is up: the files as the start
// opened them, once a day, and a failure told once.

#include "fixture.h"

#include "mainwin/backups.h"

#include <QDir>
#include <QTimer>

#include <cerrno>
#include <cstring>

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
        QCOMPARE(notes.size(), 260 + 524);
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
};

QTEST_MAIN(TestDailyBackup)
#include "tst_dailybackup.moc"
