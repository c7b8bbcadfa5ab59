// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The program's own files in a folder that a sync tool carries whole to
// another computer, no file left out: the other computer's daily backups
// of the same days, and the conflict copies the tool makes of them and of
// the rollback journals.

#include "fixture.h"

#include "backups/backup.h"
#include "diary/schedule.h"
#include "recordfile/layout.h"
#include "sync/copies.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>

using namespace Qt::StringLiterals;

namespace {

const QDate kToday(2026, 12, 11);

bool WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
        && file.write(bytes) == bytes.size();
}

// Every file under `folder` with its bytes, by path relative to it.
QMap<QString, QByteArray> Tree(const QString &folder)
{
    QMap<QString, QByteArray> tree;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        tree.insert(QDir(folder).relativeFilePath(path),
                    file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("unreadable"));
    }
    return tree;
}

}   // namespace

class TestSyncFolder : public WindowTest<MainWindowFixture>
{
    Q_OBJECT

    QString dir() const { return QFileInfo(f->path("shiwu.edb")).path(); }

    // A day's folder of copies as a backup holds them: the folder's own two
    // files, each a copy of a real data file, and `extra` files besides,
    // each with bytes of its own.
    [[nodiscard]] bool dayFolder(QDate day, const QStringList &copies, const QStringList &extra)
    {
        const QString folder = store::BackupFolder(dir(), day);
        for (const QString &name : copies)
            if (!QDir().mkpath(folder)
                || !QFile::copy(QDir(dir()).filePath(name), QDir(folder).filePath(name)))
                return false;
        for (const QString &name : extra)
            if (!WriteBytes(QDir(folder).filePath(name), name.toUtf8()))
                return false;
        return QFileInfo::exists(folder);
    }

private Q_SLOTS:
    void init()
    {
        WindowTest::init();
        QVERIFY(store::CreateNotesTable(dir()).ok() && store::CreateTasksTable(dir()).ok());
    }

    void todaysFolderFromTheOtherComputer_data()
    {
        QTest::addColumn<QStringList>("copies");
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<bool>("counted");
        const QStringList both{u"shiwu.edb"_s, u"renwu.edb"_s};
        QTest::newRow("both computers made it: the tool's conflict copies of both")
            << both
            << QStringList{u"shiwu.sync-conflict-20261211-090000-AAAAAAA.edb"_s,
                           u"renwu (conflicted copy 2026-12-11 090000).edb"_s}
            << true;
        QTest::newRow("on its way: the tool writing the second copy")
            << QStringList{u"shiwu.edb"_s} << QStringList{u".syncthing.renwu.edb.tmp"_s} << true;
        QTest::newRow("a file of the user's in it") << both << QStringList{u"notes.txt"_s} << false;
        QTest::newRow("one copy, nothing on its way")
            << QStringList{u"shiwu.edb"_s} << QStringList{} << false;
    }

    // Today's folder is there already, brought by a sync tool from the other
    // computer: it is today's backup, left exactly as it is, never a second
    // set fighting the tool over the name. Anything else under the name is
    // still refused with the reason, as before.
    void todaysFolderFromTheOtherComputer()
    {
        QFETCH(QStringList, copies);
        QFETCH(QStringList, extra);
        QFETCH(bool, counted);
        QVERIFY(dayFolder(kToday, copies, extra));
        const QMap<QString, QByteArray> before = Tree(store::BackupsDirectory(dir()));
        const store::Status written = store::WriteBackup(dir(), kToday);
        QVERIFY2(written.ok() == counted, qPrintable(written.reason));
        QCOMPARE(Tree(store::BackupsDirectory(dir())), before);
        QCOMPARE(store::BackupExists(dir(), kToday), counted && copies.size() == 2);
    }

    // A day past keeping goes whole on both computers, the other computer's
    // conflict copies with it; a day the tool is still writing into is left
    // for a later backup; a day holding a user's file is never removed.
    void oldDaysRemovedWithTheToolsCopies()
    {
        const QStringList both{u"shiwu.edb"_s, u"renwu.edb"_s};
        QVERIFY(dayFolder(QDate(2026, 12, 1), both, {u"shiwu.sync-conflict-20261201-090000-AAAAAAA.edb"_s}));
        QVERIFY(dayFolder(QDate(2026, 12, 2), both, {u".syncthing.renwu.edb.tmp"_s}));
        QVERIFY(dayFolder(QDate(2026, 12, 3), both, {u"notes.txt"_s}));
        for (int day = 4; day <= 10; ++day)
            QVERIFY(dayFolder(QDate(2026, 12, day), both, {}));
        QVERIFY(store::WriteBackup(dir(), kToday).ok());
        const QStringList left = QDir(store::BackupsDirectory(dir()))
                                     .entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        QCOMPARE(left,
                 (QStringList{u"2026-12-02"_s, u"2026-12-03"_s, u"2026-12-05"_s, u"2026-12-06"_s,
                              u"2026-12-07"_s, u"2026-12-08"_s, u"2026-12-09"_s, u"2026-12-10"_s,
                              u"2026-12-11"_s}));
        QCOMPARE(
            QDir(store::BackupFolder(dir(), QDate(2026, 12, 2))).entryList(QDir::Files | QDir::Hidden).size(),
            3);
    }

    // The journals' conflict copies: one that holds no change (a change
    // completed: this version's keeps its magic and the machine's identity,
    // an older version's is all zeros) goes at start; one that holds a change
    // cut short on the other computer, and a file of another name, stay.
    void journalCopiesAtStart()
    {
        const QByteArray kMagic(store::layout::kJournalMagic, sizeof store::layout::kJournalMagic);
        const QByteArray kPreviousMagic(store::layout::kPreviousJournalMagic,
                                        sizeof store::layout::kPreviousJournalMagic);
        const auto journal = [](const QByteArray &magic, char fill) {
            QByteArray bytes(584, '\0');
            bytes.replace(0, magic.size(), magic);
            bytes.replace(8, 32, QByteArray(32, 'f'));   // another machine's identity
            if (fill != '\0')
                bytes.replace(40, 8, QByteArray(8, fill));   // the device of the file it belongs to
            return bytes;
        };
        const std::vector<std::pair<QString, QByteArray>> gone{
            {u"shiwu.sync-conflict-20261213-011826-JKUGIGI.edb-journal"_s, journal(kMagic, '\0')},
            {u"shiwu.sync-conflict-20261213-011828-JKUGIGI.edb-journal"_s, journal(kPreviousMagic, '\0')},
            {u"renwu (conflicted copy 2026-12-13 011826).edb-journal"_s, QByteArray(68, '\0')},
        };
        const std::vector<std::pair<QString, QByteArray>> kept{
            {u"renwu.sync-conflict-20261213-011826-JKUGIGI.edb-journal"_s, journal(kMagic, '\x07')},
            {u"shiwu.sync-conflict-20261213-011830-JKUGIGI.edb-journal"_s, journal("WEDBJRNL", '\0')},
            {u"shiwu.edb-journal.sync-conflict"_s, QByteArray(68, '\0')},
        };
        for (const auto &[name, bytes] : gone)
            QVERIFY(WriteBytes(QDir(dir()).filePath(name), bytes));
        for (const auto &[name, bytes] : kept)
            QVERIFY(WriteBytes(QDir(dir()).filePath(name), bytes));
        QVERIFY(f->start());
        for (const auto &[name, bytes] : gone)
            QTRY_VERIFY2(!QFileInfo::exists(QDir(dir()).filePath(name)), qPrintable(name));
        QVERIFY(PostedEventsHandled());
        for (const auto &[name, bytes] : kept)
            QCOMPARE(f->fileBytes(name.toUtf8().constData()), bytes);
        QVERIFY(f->stop());
    }
};

QTEST_MAIN(TestSyncFolder)
#include "tst_syncfolder.moc"
