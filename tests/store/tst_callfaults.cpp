// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// Every call of the seam that looks at, reads, renames, links or changes the
// mode of a file, made to fail in turn at each point of a change, a merge's
// rewrite, a conflict copy merged (read, folded in, moved or remembered), a
// backup and a restore: the store reports the failure or gets past it, the
// diary is afterwards as it was before or as the work leaves it (never
// anything between), nothing is lost, and nothing outside the diary's folder
// changes.

#include "storetest.h"

#include "backups/backup.h"
#include "diary/schedule.h"
#include "sync/copies.h"
#include "sys/fileio.h"
#include "sys/posixio.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cerrno>
#include <functional>
#include <map>

using namespace store;
using namespace Qt::StringLiterals;
using Outcome = ScheduleOpen::Outcome;

namespace {

enum class Work { ModifyNote, AddTask, DeleteTask, RewriteNotes, MergeCopy, Backup, Restore };

const QDate kBackupDay(2026, 12, 13);
const QString kConflictCopy = u"shiwu.sync-conflict-20261212-211928-DVWUWSL.edb"_s;

// The folder as bytes: every entry under it (files by content, folders by
// name), so that two states compare whole.
using Snapshot = std::map<QString, QByteArray>;

Snapshot Take(const QString &folder)
{
    Snapshot out;
    const QDir root(folder);
    std::function<void(const QString &)> walk = [&](const QString &path) {
        const QDir dir(path);
        for (const QFileInfo &entry :
             dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            const QString name = root.relativeFilePath(entry.filePath());
            if (entry.isDir() && !entry.isSymLink()) {
                out[name + u'/'] = {};
                walk(entry.filePath());
            } else {
                QFile file(entry.filePath());
                out[name] = file.open(QIODevice::ReadOnly) ? file.readAll()
                                                           : QByteArrayLiteral("(unreadable)");
            }
        }
    };
    walk(folder);
    return out;
}

QStringList Differences(const Snapshot &a, const Snapshot &b)
{
    QStringList out;
    for (const auto &[name, bytes] : a)
        if (!b.contains(name) || b.at(name) != bytes)
            out << name;
    for (const auto &[name, bytes] : b)
        if (!a.contains(name))
            out << name;
    return out;
}

const char *KindName(io::Call call)
{
    switch (call) {
    case io::Call::Stat:
        return "stat";
    case io::Call::ChangeMode:
        return "chmod";
    case io::Call::Link:
        return "link";
    case io::Call::Rename:
        return "rename";
    case io::Call::Read:
        return "read";
    default:
        return "other";
    }
}

}   // namespace

class TestCallFaults : public QObject, storetest::FolderFixture
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(newFolder());
        QVERIFY(QDir(dir()).mkdir(u"diary"_s));
        // A neighbour of the diary's folder, which no work may touch.
        QFile beside(inFolder(u"beside.txt"_s));
        QVERIFY(beside.open(QIODevice::WriteOnly));
        QVERIFY(beside.write("not the diary's") > 0);
    }
    void cleanup()
    {
        io::SetNoLinks(false);
        dropFolder();
    }
    void everyFailingCall_data();
    void everyFailingCall();

private:
    QString diary() const { return inFolder(u"diary"_s); }
    bool makeDiary();
    bool prepare(Work work);
    Status run(Work work);
    bool settled();
    bool putBack(const Snapshot &original);
};

// Three notes, four tasks.
bool TestCallFaults::makeDiary()
{
    if (OpenScheduleTables(diary()).outcome != Outcome::Opened || !SelectTable(NotesTable()))
        return false;
    for (int i = 1; i <= 3; ++i)
        if (!AddRecord({Value::ofDateTime(46000 + i), Value::ofText(QByteArray(60 * i, char('a' + i)))}))
            return false;
    if (!SelectTable(TasksTable()))
        return false;
    for (int i = 1; i <= 4; ++i)
        if (!AddRecord({Value::ofInteger(i), Value::ofText(QByteArray(8 + i, char('p' + i))),
                        Value::ofLogical(false)}))
            return false;
    CloseAllTables();
    if (!WriteBackup(diary(), kBackupDay.addDays(-1)))
        return false;
    return true;
}

// What the work needs before it: the tables open, or for a restore a notes
// file that the open refuses.
bool TestCallFaults::prepare(Work work)
{
    switch (work) {
    case Work::Backup:
        return true;
    case Work::Restore: {
        QFile notes(QDir(diary()).filePath(QStringView(core::kNotesFileName).toString()));
        return notes.open(QIODevice::WriteOnly | QIODevice::Truncate) && notes.write("no record file") > 0;
    }
    case Work::MergeCopy:
        // The other computer's copy of the notes, as a sync tool leaves it.
        if (!QFile::copy(QDir(diary()).filePath(QStringView(core::kNotesFileName).toString()),
                         QDir(diary()).filePath(kConflictCopy)))
            return false;
        [[fallthrough]];
    default:
        return OpenScheduleTables(diary()).outcome == Outcome::Opened;
    }
}

Status TestCallFaults::run(Work work)
{
    switch (work) {
    case Work::ModifyNote:
        if (!SelectTable(NotesTable()))
            return Status::failure(Status::Code::Io, u"not selected"_s);
        GoTo(2);
        return ModifyRecord({std::nullopt, Value::ofText("changed")});
    case Work::AddTask:
        if (!SelectTable(TasksTable()))
            return Status::failure(Status::Code::Io, u"not selected"_s);
        return AddRecord({Value::ofInteger(5), Value::ofText("new"), Value::ofLogical(false)});
    case Work::DeleteTask: {
        if (!SelectTable(TasksTable()))
            return Status::failure(Status::Code::Io, u"not selected"_s);
        GoTo(1);
        if (Status s = DeleteRecord(); !s)
            return s;
        return PurgeDeleted();
    }
    case Work::RewriteNotes:
        if (!SelectTable(NotesTable()))
            return Status::failure(Status::Code::Io, u"not selected"_s);
        return RewriteRecords({{1, {Value::ofDateTime(46001), Value::ofText("merged")}},
                               {3, {Value::ofDateTime(46003), Value::ofText(QByteArray(180, 'd'))}},
                               {4, {Value::ofDateTime(46010), Value::ofText("from the other side")}}},
                              5);
    case Work::MergeCopy: {
        // Read, folded in, then put out of the merge's way: moved, or
        // remembered by its bytes where it cannot be.
        ConflictCopy copy;
        if (const FileLook look = ReadConflictCopy(QDir(diary()).filePath(kConflictCopy), ScheduleFile::Notes,
                                                   copy);
            !look.ok())
            return Status::failure(Status::Code::Io, look.reason);
        if (Status s = run(Work::RewriteNotes); !s)
            return s;
        const Settled settled = SettleMergedCopy(copy);
        if (settled.outcome != CopySettled::Kept && settled.outcome != CopySettled::Remembered)
            return Status::failure(Status::Code::Io, u"not settled: "_s + settled.reason);
        return Status::success();
    }
    case Work::Backup:
        return WriteBackup(diary(), kBackupDay);
    case Work::Restore: {
        const std::optional<FoundBackup> found = NewestGoodBackup(diary(), ScheduleFile::Notes);
        if (!found)
            return Status::failure(Status::Code::Io, u"no backup"_s);
        return RestoreBackup(diary(), ScheduleFile::Notes, found->path, QDateTime(kBackupDay, QTime(9, 30)));
    }
    }
    return Status::failure(Status::Code::Io, u"unknown work"_s);
}

// The tables closed and opened once more, as the next start would: a change
// cut short is rolled back or completed, so that the folder shows what
// stays. A refused file (before a restore) stays refused.
bool TestCallFaults::settled()
{
    CloseAllTables();
    static_cast<void>(OpenScheduleTables(diary()));
    CloseAllTables();
    return true;
}

// The diary's folder as it was in `original`, the tables closed.
bool TestCallFaults::putBack(const Snapshot &original)
{
    CloseAllTables();
    if (!QDir(diary()).removeRecursively() || !QDir(dir()).mkdir(u"diary"_s))
        return false;
    for (const auto &[name, bytes] : original) {
        if (!name.startsWith(u"diary/"_s))
            continue;
        if (name.endsWith(u'/')) {
            if (!QDir(dir()).mkpath(name))
                return false;
            continue;
        }
        QFile file(inFolder(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()
            || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return false;
    }
    return true;
}

void TestCallFaults::everyFailingCall_data()
{
    QTest::addColumn<Work>("work");
    QTest::newRow("modify a note") << Work::ModifyNote;
    QTest::newRow("add a task") << Work::AddTask;
    QTest::newRow("delete a task and purge") << Work::DeleteTask;
    QTest::newRow("a merge's rewrite") << Work::RewriteNotes;
    QTest::newRow("a conflict copy merged") << Work::MergeCopy;
    QTest::newRow("the day's backup") << Work::Backup;
    QTest::newRow("restore a backup") << Work::Restore;
}

void TestCallFaults::everyFailingCall()
{
    QFETCH(Work, work);
    QVERIFY(makeDiary());
    const Snapshot original = Take(dir());

    // The work done whole, for the state after it, and how many calls of
    // each kind it makes.
    QVERIFY(prepare(work));
    const Snapshot before = Take(dir());
    io::SetCallFault(std::nullopt);
    QVERIFY(run(work));
    std::map<io::Call, std::int64_t> made;
    const io::Call kinds[] = {io::Call::Stat, io::Call::ChangeMode, io::Call::Link, io::Call::Rename,
                              io::Call::Read};
    for (io::Call kind : kinds)
        made[kind] = io::CallsMade(kind);
    QVERIFY(settled());
    const Snapshot after = Take(dir());
    QVERIFY(!Differences(before, after).isEmpty());
    // A merged copy that cannot be moved is remembered by its bytes where it
    // is: done as well, never merged again.
    Snapshot remembered = after;
    if (work == Work::MergeCopy) {
        QVERIFY(putBack(original) && prepare(work));
        io::SetNoLinks(true, true);
        const Status s = run(work);
        io::SetNoLinks(false);
        QVERIFY2(s, qPrintable(s.reason));
        QVERIFY(settled());
        remembered = Take(dir());
        QVERIFY(remembered.count(u"diary/.quillmere-merged"_s)
                && remembered.count(u"diary/"_s + kConflictCopy));
    }

    std::int64_t tried = 0;
    for (io::Call kind : kinds) {
        for (std::int64_t at = 0; at < made[kind]; ++at) {
            const QString where =
                u"%1 number %2 of %3"_s.arg(QLatin1String(KindName(kind))).arg(at).arg(made[kind]);
            QVERIFY(putBack(original));
            QVERIFY(prepare(work));
            io::SetCallFault(io::CallFault{kind, at, EIO});
            const Status s = run(work);
            io::SetCallFault(std::nullopt);
            QVERIFY(settled());
            const Snapshot now = Take(dir());
            const QStringList fromBefore = Differences(before, now);
            const QStringList fromAfter = Differences(after, now).isEmpty() ? QStringList()
                                                                            : Differences(remembered, now);
            QVERIFY2(fromBefore.isEmpty() || fromAfter.isEmpty(),
                     qPrintable(where + u": neither before nor after; differs from after in "_s
                                + fromAfter.join(u", "_s) + u" (store said: "_s + s.reason + u')'));
            // Success is claimed only for work that is done.
            if (s)
                QVERIFY2(fromAfter.isEmpty(), qPrintable(where + u": claimed done, but not done"_s));
            ++tried;
        }
    }
    QVERIFY2(tried > 0, "the work made no call of any kind swept");
    qInfo("%lld failing calls tried", static_cast<long long>(tried));
}

QTEST_GUILESS_MAIN(TestCallFaults)
#include "tst_callfaults.moc"
