// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// Conflict copies that a sync tool left beside the data files, merged into
// them at start: the rules day by day and task by task, a daily backup
// never taken for the common base, and what the user decides.

#include "fixture.h"

#include "diary/contents.h"
#include "mainwin/sync.h"
#include "sync/copies.h"
#include "sync/history.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QInputMethodEvent>
#include <QLabel>
#include <QListWidget>
#include <QSysInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using platform::Window;

namespace {

// Changes written with the store, one per string:
//   notes: "9=text" the note of the 9th of December 2026 ("9=" empties it)
//   tasks: "+name" added, "xname" ticked, "-name" deleted, "name>new" renamed
using Changes = QStringList;

bool ApplyNotes(const QString &path, const Changes &changes)
{
    const store::Text table("test-notes");
    if (!store::OpenTable(path, table).ok())
        return false;
    bool ok = true;
    for (const QString &change : changes) {
        const int eq = int(change.indexOf(u'='));
        const double day = Day(2026, 12, change.left(eq).toInt());
        const store::Text text = platform::ToCp936(change.mid(eq + 1));
        bool found = false;
        store::GoToFirst();
        for (std::int32_t i = 1; i <= store::RecordCount() && !found; ++i, store::Skip())
            found = store::ReadField(store::NoteDateField()).dateTime == day;
        if (found) {
            store::GoTo(store::CurrentRecordNumber() - 1);
            ok = ok && store::ModifyRecord({std::nullopt, store::Value::ofText(text)}).ok();
        } else {
            ok = ok && store::AddRecord({store::Value::ofDateTime(day), store::Value::ofText(text)}).ok();
        }
    }
    store::CloseTable(table);
    return ok;
}

// The record of the live task `name`, or 0.
std::int32_t FindTask(const store::Text &name)
{
    store::GoToFirst();
    for (std::int32_t i = 1; i <= store::RecordCount(); ++i, store::Skip())
        if (!store::IsDeleted() && store::ReadField(store::TaskNameField()).text == name)
            return i;
    return 0;
}

bool ApplyTasks(const QString &path, const Changes &changes)
{
    const store::Text table("test-tasks");
    if (!store::OpenTable(path, table).ok())
        return false;
    bool ok = true;
    for (const QString &change : changes) {
        const QChar op = change.front();
        const QString rest = change.mid(1);
        if (op == u'+') {
            ok = ok
                && store::AddRecord({store::Value::ofInteger(store::RecordCount() + 1),
                                     store::Value::ofText(platform::ToCp936(rest)),
                                     store::Value::ofLogical(false)})
                       .ok();
            continue;
        }
        const QStringList rename = change.split(u'>');
        const std::int32_t k = FindTask(platform::ToCp936(rename.size() == 2 ? rename[0] : rest));
        if (k == 0)
            return false;
        store::GoTo(k);
        if (rename.size() == 2)
            ok = ok
                && store::ModifyRecord({std::nullopt, store::Value::ofText(platform::ToCp936(rename[1]))})
                       .ok();
        else if (op == u'x')
            ok = ok && store::ModifyRecord({std::nullopt, std::nullopt, store::Value::ofLogical(true)}).ok();
        else
            ok = ok && store::DeleteRecord().ok() && store::PurgeDeleted().ok();
    }
    store::CloseTable(table);
    return ok;
}

bool CopyFile(const QString &from, const QString &to)
{
    QFile::remove(to);
    return QDir().mkpath(QFileInfo(to).path()) && QFile::copy(from, to);
}

// "9:text" for each day with a note, in day order.
ondisk::Checked<QStringList> NotesOf(const QString &path)
{
    const ondisk::Checked<QList<ondisk::Note>> notes = ondisk::ReadNotes(path);
    if (!notes)
        return notes.failure();
    QStringList lines;
    for (const ondisk::Note &n : *notes)
        if (n.tag > 0)
            lines << QString::number(core::ToLocalDateTime(n.date).date().day()) + u':'
                    + platform::FromCp936(n.text);
    return lines;
}

// "name" or "name √" for each live task, in file order.
ondisk::Checked<QStringList> TasksOf(const QString &path)
{
    const ondisk::Checked<QList<ondisk::Task>> tasks = ondisk::ReadTasks(path);
    if (!tasks)
        return tasks.failure();
    QStringList lines;
    for (const ondisk::Task &t : *tasks)
        if (t.tag > 0)
            lines << platform::FromCp936(t.name) + (t.done ? u" √"_s : QString());
    return lines;
}

// What the entry at `path` itself is: a link and where it points, a FIFO, or
// a file and its bytes; never what a link names.
QString EntryOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return u"missing"_s;
    if (S_ISLNK(st.st_mode))
        return u"link to "_s + QFileInfo(path).symLinkTarget();
    if (S_ISFIFO(st.st_mode))
        return u"fifo"_s;
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? u"file "_s + QString::fromLatin1(file.readAll().toHex())
                                          : u"unreadable"_s;
}

bool WriteBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// A journal's conflict copy that holds nothing: the merge removes it first
// thing, whatever else it does, so its going shows that the folder's change
// has been handled.
const char *const kSpentJournalCopy = "shiwu.sync-conflict-20261213-011826-JKUGIGI.edb-journal";

template<typename T>
T *In(QDialog *dialog, const char *name)
{
    return dialog->findChild<T *>(QString::fromUtf8(name));
}

}   // namespace

class TestSyncMerge : public WindowTest<MainWindowFixture>
{
    Q_OBJECT

    // Both files made from `base`, then the folder's files changed by
    // `mine`, a copy changed by `theirs` left beside them as `copyName`, and
    // the base kept as a daily backup when `withBase`.
    [[nodiscard]] bool prepare(const Changes &baseNotes, const Changes &baseTasks, const Changes &mineChanges,
                               const Changes &theirsChanges, bool withBase, const QString &copyName,
                               bool notes)
    {
        QTemporaryDir baseDir;
        const QString file = notes ? u"shiwu.edb"_s : u"renwu.edb"_s;
        if (!store::CreateNotesTable(baseDir.path()).ok() || !store::CreateTasksTable(baseDir.path()).ok()
            || !ApplyNotes(baseDir.filePath(u"shiwu.edb"_s), baseNotes)
            || !ApplyTasks(baseDir.filePath(u"renwu.edb"_s), baseTasks))
            return false;
        const QString dir = QFileInfo(f->path("shiwu.edb")).path();
        for (const QString &name : {u"shiwu.edb"_s, u"renwu.edb"_s})
            if (!CopyFile(baseDir.filePath(name), QDir(dir).filePath(name)))
                return false;
        if (withBase
            && !CopyFile(baseDir.filePath(file), QDir(dir).filePath(u"backups/2026-12-01/"_s + file)))
            return false;
        const QString copy = QDir(dir).filePath(copyName);
        if (!CopyFile(baseDir.filePath(file), copy))
            return false;
        const auto apply = notes ? &ApplyNotes : &ApplyTasks;
        return apply(QDir(dir).filePath(file), mineChanges) && apply(copy, theirsChanges);
    }

    // Starts as the program does, without waiting for the main window to be
    // the active one: a message or the conflict window may come first.
    [[nodiscard]] static bool start()
    {
        platform::SetClock([] { return QDateTime(QDate(2026, 12, 11), QTime(10, 0)); });
        mainwin::LoadMainWindow();
        return platform::IsLoaded(Window::Main);
    }

private Q_SLOTS:
    void cleanup()
    {
        // A test that failed with the window open: closed, as closing it leaves all as it was.
        if (QDialog *window = ConflictWindow())
            window->reject();
        mainwin::SetHistoryWait(30000);
        WindowTest::cleanup();
    }

    void conflictNames_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("notes");
        QTest::addColumn<bool>("tasks");
        QTest::newRow("Syncthing") << u"shiwu.sync-conflict-20261212-211928-DVWUWSL.edb"_s << true << false;
        QTest::newRow("Syncthing, tasks")
            << u"renwu.sync-conflict-20261212-211928-DVWUWSL.edb"_s << false << true;
        QTest::newRow("Nextcloud") << u"shiwu (conflicted copy 2026-12-12 211928).edb"_s << true << false;
        QTest::newRow("Dropbox") << u"renwu (Laptop's conflicted copy 2026-12-12).edb"_s << false << true;
        QTest::newRow("ownCloud") << u"shiwu_conflict-20261212-211928.edb"_s << true << false;
        QTest::newRow("the data file") << u"shiwu.edb"_s << false << false;
        QTest::newRow("kept after merging")
            << u"shiwu.sync-conflict-20261212-211928-DVWUWSL.edb.merged"_s << false << false;
        QTest::newRow("a backup's name") << u"shiwu.edb.damaged-20261212-211928"_s << false << false;
        QTest::newRow("Syncthing's temporary") << u".syncthing.shiwu.edb.tmp"_s << false << false;
        QTest::newRow("a journal's conflict copy")
            << u"shiwu.sync-conflict-20261213-011826-JKUGIGI.edb-journal"_s << false << false;
        QTest::newRow("another file's conflict")
            << u"shiwu2.sync-conflict-20261212-211928-DVWUWSL.edb"_s << false << false;
    }

    void conflictNames()
    {
        QFETCH(QString, name);
        QFETCH(bool, notes);
        QFETCH(bool, tasks);
        QCOMPARE(store::IsConflictCopyName(name, store::ScheduleFile::Notes), notes);
        QCOMPARE(store::IsConflictCopyName(name, store::ScheduleFile::Tasks), tasks);
        QVERIFY(!store::IsConflictCopyName(store::KeptCopyName(name), store::ScheduleFile::Notes));
    }

    void mergedAtStart_data()
    {
        QTest::addColumn<bool>("notes");
        QTest::addColumn<Changes>("base");
        QTest::addColumn<Changes>("mine");
        QTest::addColumn<Changes>("theirs");
        QTest::addColumn<bool>("withBase");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QString>("message");

        const QString none;
        QTest::newRow("different days, no base")
            << true << Changes{u"5=旧"_s} << Changes{u"10=这边写的"_s} << Changes{u"9=那边写的"_s} << false
            << QStringList{u"5:旧"_s, u"9:那边写的"_s, u"10:这边写的"_s}
            << u"已合并另一台电脑上的 1 天事务和 0 个任务。"_s;
        QTest::newRow("a day there only, a backup there")
            << true << Changes{u"12=明天"_s} << Changes{} << Changes{u"11=那边写的"_s} << true
            << QStringList{u"11:那边写的"_s, u"12:明天"_s} << u"已合并另一台电脑上的 1 天事务和 0 个任务。"_s;
        QTest::newRow("empty there against text here, no base")
            << true << Changes{} << Changes{u"11=有字"_s} << Changes{u"11="_s} << false
            << QStringList{u"11:有字"_s} << none;
        QTest::newRow("same text on both sides, no base")
            << true << Changes{} << Changes{u"11=一样"_s} << Changes{u"11=一样"_s} << false
            << QStringList{u"11:一样"_s} << none;
        QTest::newRow("tasks: the same task added on both, no base")
            << false << Changes{u"+甲"_s} << Changes{u"+新"_s} << Changes{u"+新"_s} << false
            << QStringList{u"甲"_s, u"新"_s} << none;
        QTest::newRow("emptied there, a backup there: the text stays")
            << true << Changes{u"11=原来"_s} << Changes{u"11=这边"_s} << Changes{u"11="_s} << true
            << QStringList{u"11:这边"_s} << none;
        QTest::newRow("tasks: deleted there, a backup there: kept")
            << false << Changes{u"+甲"_s, u"+乙"_s} << Changes{} << Changes{u"-甲"_s} << true
            << QStringList{u"甲"_s, u"乙"_s} << none;
        QTest::newRow("tasks: deleted there, no base: kept")
            << false << Changes{u"+甲"_s, u"+乙"_s} << Changes{} << Changes{u"-甲"_s} << false
            << QStringList{u"甲"_s, u"乙"_s} << none;
    }

    // No question to ask: the file holds the merge, the copy is kept under
    // its new name, and one message says what came from the other machine.
    void mergedAtStart()
    {
        QFETCH(bool, notes);
        QFETCH(Changes, base);
        QFETCH(Changes, mine);
        QFETCH(Changes, theirs);
        QFETCH(bool, withBase);
        QFETCH(QStringList, expected);
        QFETCH(QString, message);
        const QString copyName = notes ? u"shiwu.sync-conflict-20261212-211928-DVWUWSL.edb"_s
                                       : u"renwu (conflicted copy 2026-12-12 211928).edb"_s;
        QVERIFY(prepare(notes ? base : Changes{}, notes ? Changes{} : base, mine, theirs, withBase, copyName,
                        notes));
        READ_OR_FAIL(copyBytes, ondisk::ReadBytes(f->path(copyName.toUtf8().constData())));

        MessageCatcher messages;
        QVERIFY(start());
        const QString kept = f->path(store::KeptCopyName(copyName).toUtf8().constData());
        QTRY_VERIFY(QFileInfo::exists(kept));
        QVERIFY(PostedEventsHandled());
        QVERIFY(!QFileInfo::exists(f->path(copyName.toUtf8().constData())));
        QCOMPARE(ondisk::ReadBytes(kept), copyBytes);
        QCOMPARE(notes ? NotesOf(f->path("shiwu.edb")) : TasksOf(f->path("renwu.edb")), expected);
        QCOMPARE(messages.texts, message.isEmpty() ? QStringList() : QStringList{message});
        if (notes && expected.contains(u"11:那边改过"_s))
            QCOMPARE(f->shownNote(), u"那边改过"_s);
    }

    void backupIsNoBase_data()
    {
        QTest::addColumn<bool>("notes");
        QTest::addColumn<Changes>("base");
        QTest::addColumn<Changes>("mine");
        QTest::addColumn<Changes>("theirs");
        QTest::addColumn<QStringList>("asked");   // the versions shown first: this side's, the other's
        QTest::addColumn<int>("questions");
        QTest::newRow("changed there only")
            << true << Changes{u"11=原来"_s, u"12=明天"_s} << Changes{} << Changes{u"11=那边改过"_s}
            << QStringList{u"原来"_s, u"那边改过"_s} << 1;
        QTest::newRow("changed here only") << true << Changes{u"11=原来"_s} << Changes{u"11=这边改过"_s}
                                           << Changes{} << QStringList{u"这边改过"_s, u"原来"_s} << 1;
        // The fault a backup as base gave: this computer's change is in its
        // own backup, the other computer never saw it, and against that
        // backup the other's older text looked like the only change.
        QTest::newRow("changed here before the backup, never seen there")
            << true << Changes{u"11=这边改过"_s} << Changes{} << Changes{u"11=原来"_s}
            << QStringList{u"这边改过"_s, u"原来"_s} << 1;
        QTest::newRow("tasks: ticked here, renamed there, added on both")
            << false << Changes{u"+甲"_s, u"+乙"_s, u"+丁"_s} << Changes{u"x乙"_s, u"+这边新"_s}
            << Changes{u"丁>丁改"_s, u"+那边新"_s} << QStringList{u"乙（已完成）"_s, u"乙（未完成）"_s} << 3;
    }

    // A daily backup is this computer's own: it may hold changes of this
    // computer that the other never saw, so it is never taken for the state
    // both came from. What only a base could settle is asked, with both
    // versions; closed, nothing changes and the copy stays.
    void backupIsNoBase()
    {
        QFETCH(bool, notes);
        QFETCH(Changes, base);
        QFETCH(Changes, mine);
        QFETCH(Changes, theirs);
        QFETCH(QStringList, asked);
        QFETCH(int, questions);
        const QString copyName = notes ? u"shiwu.sync-conflict-20261212-211928-DVWUWSL.edb"_s
                                       : u"renwu.sync-conflict-20261212-211928-DVWUWSL.edb"_s;
        QVERIFY(
            prepare(notes ? base : Changes{}, notes ? Changes{} : base, mine, theirs, true, copyName, notes));
        const char *file = notes ? "shiwu.edb" : "renwu.edb";
        READ_OR_FAIL(before, f->fileBytes(file));
        MessageCatcher messages;
        QStringList shown;
        int listed = 0;
        const ConflictAnswerer answerer([&](QDialog *window) {
            shown = SideTexts(window);
            listed = In<QListWidget>(window, "列表_冲突")->count();
            QTest::keyClick(window, Qt::Key_Escape);
        });
        QVERIFY(start());
        QTRY_COMPARE(shown, asked);
        QCOMPARE(listed, questions);
        QTRY_VERIFY(!ConflictWindow());
        QVERIFY(PostedEventsHandled());
        QCOMPARE(f->fileBytes(file), before);
        QVERIFY(QFileInfo::exists(f->path(copyName.toUtf8().constData())));
        QCOMPARE(messages.texts, QStringList());
    }

    // Merging is deterministic: either machine, merging the same pair with
    // its own file as "mine", writes the same bytes.
    void sameBytesOnEitherMachine()
    {
        QVERIFY(prepare({u"5=旧"_s}, {}, {u"10=这边"_s}, {u"9=那边"_s}, false,
                        u"shiwu.sync-conflict-20261212-211928-AAAAAAA.edb"_s, true));
        const QString copy = f->path("shiwu.sync-conflict-20261212-211928-AAAAAAA.edb");
        READ_OR_FAIL(mineBytes, f->fileBytes("shiwu.edb"));
        READ_OR_FAIL(theirsBytes, ondisk::ReadBytes(copy));
        MessageCatcher messages;
        QVERIFY(start());
        QTRY_COMPARE(messages.texts.size(), 1);
        READ_OR_FAIL(here, f->fileBytes("shiwu.edb"));
        QVERIFY(f->stop());

        // The other machine: its own file, this one's as the conflict copy.
        QFile::remove(f->path("shiwu.edb"));
        QFile::remove(f->path("shiwu.sync-conflict-20261212-211928-AAAAAAA.edb.merged"));
        QFile f1(f->path("shiwu.edb"));
        QVERIFY(f1.open(QIODevice::WriteOnly) && f1.write(theirsBytes) == theirsBytes.size());
        f1.close();
        QFile f2(copy);
        QVERIFY(f2.open(QIODevice::WriteOnly) && f2.write(mineBytes) == mineBytes.size());
        f2.close();
        QVERIFY(start());
        QTRY_COMPARE(messages.texts.size(), 2);
        READ_OR_FAIL(there, f->fileBytes("shiwu.edb"));
        // The header's creation time is each file's own; the records are the same bytes.
        QCOMPARE(there.size(), here.size());
        QCOMPARE(there.mid(32), here.mid(32));
    }

    // A copy that is no good data file is left where it is, told once with its name.
    void badCopyLeftAndToldOnce()
    {
        QVERIFY(f->seedNotes({{Day(2026, 12, 11), u"今天"_s}}));
        const QByteArray garbage(700, 'z');
        const char *name = "shiwu.sync-conflict-20261212-211928-DVWUWSL.edb";
        QFile copy(f->path(name));
        QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(garbage) == garbage.size());
        copy.close();
        READ_OR_FAIL(before, f->fileBytes("shiwu.edb"));
        MessageCatcher messages;
        QVERIFY(start());
        QTRY_COMPARE(messages.texts.size(), 1);
        QVERIFY2(messages.texts[0].contains(QString::fromUtf8(name)), qPrintable(messages.texts[0]));
        // Another change in the folder looks again: nothing more is said.
        QVERIFY(f->typeNote(u"再写"_s));
        QVERIFY(f->leaveNotes());
        QTRY_VERIFY(QFileInfo::exists(f->path("shiwu.edb")));
        QVERIFY(PostedEventsHandled());
        QCOMPARE(messages.texts.size(), 1);
        QCOMPARE(f->fileBytes(name), garbage);
        Q_UNUSED(before);
    }

    void unusableCopyHoldsNoneBack_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("cut short") << u"cut"_s << u"文件长度与记录数不符"_s;
        QTest::newRow("the other file's layout") << u"tasks"_s << u"字段与事务表不符"_s;
        QTest::newRow("a FIFO") << u"fifo"_s << u"管道"_s;
        QTest::newRow("a link to /etc/passwd") << u"/etc/passwd"_s << u"链接（指向“/etc/passwd”）"_s;
        QTest::newRow("a link to /dev/zero") << u"/dev/zero"_s << u"链接（指向“/dev/zero”）"_s;
        QTest::newRow("a link to the data file") << u"shiwu.edb"_s << u"链接（指向“shiwu.edb”）"_s;
        QTest::newRow("another name of the data file") << u"hardlink"_s << u"同一个文件"_s;
    }

    // An unusable copy sorted before a good one: the good one is merged, at
    // start and when another arrives later; the bad one is told once, with
    // why, and left exactly as it is. Nothing blocks on the FIFO, and no link
    // is followed.
    void unusableCopyHoldsNoneBack()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        const QString good = u"shiwu.sync-conflict-20261212-211928-DVWUWSL.edb"_s;
        QVERIFY(prepare({u"5=旧"_s}, {}, {u"10=这边写的"_s}, {u"9=那边写的"_s}, false, good, true));
        const QString dir = QFileInfo(f->path("shiwu.edb")).path();
        // A later copy from the other computer, brought in while the window is open.
        const QTemporaryDir elsewhere;
        const QString later = elsewhere.filePath(u"later.edb"_s);
        QVERIFY(CopyFile(f->path(good.toUtf8().constData()), later) && ApplyNotes(later, {u"8=后来的"_s}));

        const QString badName = u"shiwu.sync-conflict-20261212-100000-AAAAAAA.edb"_s;
        const QString bad = QDir(dir).filePath(badName);
        READ_OR_FAIL(notes, ondisk::ReadBytes(f->path("shiwu.edb")));
        if (kind == u"cut"_s)
            QVERIFY(WriteBytes(bad, notes.left(notes.size() - 100)));
        else if (kind == u"tasks"_s)
            QVERIFY(CopyFile(f->path("renwu.edb"), bad));
        else if (kind == u"fifo"_s)
            QCOMPARE(::mkfifo(QFile::encodeName(bad).constData(), 0600), 0);
        else if (kind == u"hardlink"_s)
            QCOMPARE(::link(QFile::encodeName(f->path("shiwu.edb")).constData(),
                            QFile::encodeName(bad).constData()),
                     0);
        else
            QCOMPARE(::symlink(QFile::encodeName(kind).constData(), QFile::encodeName(bad).constData()), 0);
        const QString badBefore = EntryOf(bad);

        MessageCatcher messages;
        QVERIFY(start());
        QTRY_COMPARE(messages.texts.size(), 2);
        QVERIFY2(messages.texts[0].startsWith(u"另一台电脑留下的副本“%1”无法合并："_s.arg(badName))
                     && messages.texts[0].contains(reason),
                 qPrintable(messages.texts[0]));
        QCOMPARE(messages.texts[1], u"已合并另一台电脑上的 1 天事务和 0 个任务。"_s);
        QCOMPARE(NotesOf(f->path("shiwu.edb")), (QStringList{u"5:旧"_s, u"9:那边写的"_s, u"10:这边写的"_s}));
        QVERIFY(QFileInfo::exists(QDir(dir).filePath(store::KeptCopyName(good))));

        const QString laterName = u"shiwu.sync-conflict-20261213-080000-DVWUWSL.edb"_s;
        QVERIFY(QFile::rename(later, QDir(dir).filePath(laterName)));
        QTRY_VERIFY(QFileInfo::exists(QDir(dir).filePath(store::KeptCopyName(laterName))));
        QVERIFY(PostedEventsHandled());
        QCOMPARE(messages.texts.size(), 3);
        QCOMPARE(messages.texts[2], u"已合并另一台电脑上的 1 天事务和 0 个任务。"_s);
        QCOMPARE(NotesOf(f->path("shiwu.edb")),
                 (QStringList{u"5:旧"_s, u"8:后来的"_s, u"9:那边写的"_s, u"10:这边写的"_s}));
        if (kind == u"hardlink"_s) {   // the data file's bytes, changed by the merges
            struct stat data {};
            struct stat entry {};
            QVERIFY(::stat(QFile::encodeName(f->path("shiwu.edb")).constData(), &data) == 0
                    && ::lstat(QFile::encodeName(bad).constData(), &entry) == 0);
            QCOMPARE(entry.st_ino, data.st_ino);
        } else {
            QCOMPARE(EntryOf(bad), badBefore);
        }
        QVERIFY(!QFileInfo::exists(QDir(dir).filePath(store::KeptCopyName(badName))));
    }

    // A merged copy that cannot be moved (every kept name taken, as a copy
    // another account owns cannot be linked) is merged once: one question,
    // one message, the other text joined once, and neither another change
    // of the folder nor the next start asks again.
    void mergedOnceWhenItCannotBeMoved()
    {
        const QString copyName = u"shiwu.sync-conflict-20261212-211928-DVWUWSL.edb"_s;
        QVERIFY(prepare({u"11=原来"_s}, {}, {u"11=这边"_s}, {u"11=那边"_s}, false, copyName, true));
        const QString dir = QFileInfo(f->path("shiwu.edb")).path();
        const QString copy = QDir(dir).filePath(copyName);
        for (int n = 1; n <= 99; ++n)
            QVERIFY(WriteBytes(store::KeptCopyName(copy) + (n == 1 ? QString() : u"-%1"_s.arg(n)), "taken"));
        READ_OR_FAIL(copyBytes, ondisk::ReadBytes(copy));
        MessageCatcher messages;
        int asked = 0;
        const ConflictAnswerer answerer([&](QDialog *window) {
            ++asked;
            QTest::mouseClick(In<QAbstractButton>(window, "单选框_两者"), Qt::LeftButton);
            QTest::mouseClick(In<QAbstractButton>(window, "按钮_确定"), Qt::LeftButton);
        });
        QVERIFY(start());
        QTRY_COMPARE(messages.texts, QStringList{u"已合并另一台电脑上的 1 天事务和 0 个任务。"_s});
        READ_OR_FAIL(joined, NotesOf(f->path("shiwu.edb")));
        QCOMPARE(joined.size(), 1);
        QVERIFY2(joined[0].startsWith(u"11:这边"_s) && joined[0].endsWith(u"那边"_s)
                     && joined[0].count(u"那边"_s) == 1,
                 qPrintable(joined[0]));
        READ_OR_FAIL(merged, f->fileBytes("shiwu.edb"));

        const auto nothingMore = [&] {
            QVERIFY(
                WriteBytes(QDir(dir).filePath(QString::fromUtf8(kSpentJournalCopy)), QByteArray(68, '\0')));
            QTRY_VERIFY(!QFileInfo::exists(QDir(dir).filePath(QString::fromUtf8(kSpentJournalCopy))));
            QVERIFY(PostedEventsHandled());
            QVERIFY(!ConflictWindow());
            QCOMPARE(asked, 1);
            QCOMPARE(messages.texts.size(), 1);
            QCOMPARE(f->fileBytes("shiwu.edb"), merged);
            QCOMPARE(ondisk::ReadBytes(copy), copyBytes);
        };
        nothingMore();
        if (QTest::currentTestFailed())
            return;
        QVERIFY(f->stop());
        QVERIFY(start());
        nothingMore();
    }

    void replacedWhileTheWindowIsOpen_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("renamed over") << u"rename"_s;
        QTest::newRow("written in place") << u"rewrite"_s;
    }

    // The other computer's copy replaced under its name while the user
    // decides about it: the bytes decided on are merged, and the new ones
    // are merged in turn before the copy is kept; never kept unmerged.
    void replacedWhileTheWindowIsOpen()
    {
        QFETCH(QString, how);
        const QString copyName = u"shiwu.sync-conflict-20261212-211928-DVWUWSL.edb"_s;
        QVERIFY(prepare({u"11=原来"_s}, {}, {u"11=这边"_s}, {u"11=那边"_s}, false, copyName, true));
        const QString dir = QFileInfo(f->path("shiwu.edb")).path();
        const QString copy = QDir(dir).filePath(copyName);
        const QTemporaryDir elsewhere;
        const QString next = elsewhere.filePath(u"next.edb"_s);
        QVERIFY(CopyFile(f->path("shiwu.edb"), next) && ApplyNotes(next, {u"9=后来的"_s}));
        READ_OR_FAIL(nextBytes, ondisk::ReadBytes(next));
        MessageCatcher messages;
        bool replaced = false;
        const ConflictAnswerer answerer([&](QDialog *window) {
            const QString temporary = QDir(dir).filePath(u".syncthing."_s + copyName + u".tmp"_s);
            replaced = how == u"rewrite"_s ? WriteBytes(copy, nextBytes)
                                           : WriteBytes(temporary, nextBytes)
                    && ::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(copy).constData())
                        == 0;
            QTest::mouseClick(In<QAbstractButton>(window, "单选框_这台电脑"), Qt::LeftButton);
            QTest::mouseClick(In<QAbstractButton>(window, "按钮_确定"), Qt::LeftButton);
        });
        QVERIFY(start());
        QTRY_COMPARE(messages.texts, QStringList{u"已合并另一台电脑上的 1 天事务和 0 个任务。"_s});
        QVERIFY(replaced);
        QVERIFY(PostedEventsHandled());
        QCOMPARE(NotesOf(f->path("shiwu.edb")), (QStringList{u"9:后来的"_s, u"11:这边"_s}));
        QVERIFY(!QFileInfo::exists(copy));
        QCOMPARE(ondisk::ReadBytes(store::KeptCopyName(copy)), nextBytes);
        QVERIFY(!QFileInfo::exists(store::KeptCopyName(copy) + u"-2"_s));
        QVERIFY(!ConflictWindow());
    }

    void windowWaitsForTheNote_data()
    {
        QTest::addColumn<bool>("composing");
        QTest::addColumn<bool>("givenUp");
        QTest::newRow("typed") << false << false;
        // Pinyin typed, no candidate chosen: no text has changed yet.
        QTest::newRow("composing") << true << false;
        // The composition given up (Esc in the input method): leaving the
        // box, with nothing to store, lets the merge go on.
        QTest::newRow("composition given up") << true << true;
    }

    // A copy that arrives while a note is being typed: no window or message
    // takes the keys; once the note is stored (the box left) the copy's
    // question comes, and both the note and the choice are in the files.
    void windowWaitsForTheNote()
    {
        QFETCH(bool, composing);
        QFETCH(bool, givenUp);
        const QString copyName = u"renwu.sync-conflict-20261212-211928-DVWUWSL.edb"_s;
        QVERIFY(prepare({}, {u"+甲"_s}, {}, {u"x甲"_s}, false, copyName, false));
        const QString dir = QFileInfo(f->path("shiwu.edb")).path();
        const QTemporaryDir elsewhere;
        QVERIFY(QFile::rename(QDir(dir).filePath(copyName), elsewhere.filePath(copyName)));
        MessageCatcher messages;
        bool stored = false;
        bool askedAfterStored = false;
        const ConflictAnswerer answerer([&](QDialog *window) {
            askedAfterStored = stored;
            QTest::mouseClick(In<QAbstractButton>(window, "单选框_另一台电脑"), Qt::LeftButton);
            QTest::mouseClick(In<QAbstractButton>(window, "按钮_确定"), Qt::LeftButton);
        });
        QVERIFY(f->start());
        QWidget *box = MainWindowFixture::control(MainWindowFixture::kNotesBox);
        if (composing) {
            QVERIFY(f->enterNotes());
            QInputMethodEvent open(u"xiedaoyiban"_s, {});
            QCoreApplication::sendEvent(box, &open);
        } else {
            QVERIFY(f->typeNote(u"写到一半"_s));
        }

        QVERIFY(QFile::rename(elsewhere.filePath(copyName), QDir(dir).filePath(copyName)));
        QVERIFY(WriteBytes(QDir(dir).filePath(QString::fromUtf8(kSpentJournalCopy)), QByteArray(68, '\0')));
        QTRY_VERIFY(!QFileInfo::exists(QDir(dir).filePath(QString::fromUtf8(kSpentJournalCopy))));
        QVERIFY(PostedEventsHandled());
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(messages.texts, QStringList());
        QVERIFY(box->hasFocus());
        if (givenUp) {
            QInputMethodEvent cancelled;
            QCoreApplication::sendEvent(box, &cancelled);
            QVERIFY(PostedEventsHandled());
            QVERIFY(!QApplication::activeModalWidget());
            stored = true;
            QVERIFY(f->leaveNotes());
            QTRY_COMPARE(messages.texts, QStringList{u"已合并另一台电脑上的 0 天事务和 1 个任务。"_s});
            QVERIFY(askedAfterStored);
            QCOMPARE(NotesOf(f->path("shiwu.edb")), QStringList());
            QCOMPARE(TasksOf(f->path("renwu.edb")), QStringList{u"甲 √"_s});
            return;
        }
        if (composing) {
            QInputMethodEvent chosen;
            chosen.setCommitString(u"写到一半"_s);
            QCoreApplication::sendEvent(box, &chosen);
            QVERIFY(PostedEventsHandled());
            QVERIFY(!QApplication::activeModalWidget());
        }
        TypeText(box, u"，接着写"_s);
        QCOMPARE(f->shownNote(), u"写到一半，接着写"_s);
        QVERIFY(QFileInfo::exists(QDir(dir).filePath(copyName)));

        stored = true;
        QVERIFY(f->leaveNotes());
        QTRY_COMPARE(messages.texts, QStringList{u"已合并另一台电脑上的 0 天事务和 1 个任务。"_s});
        QVERIFY(askedAfterStored);
        QCOMPARE(NotesOf(f->path("shiwu.edb")), QStringList{u"11:写到一半，接着写"_s});
        QCOMPARE(TasksOf(f->path("renwu.edb")), QStringList{u"甲 √"_s});
        QVERIFY(QFileInfo::exists(QDir(dir).filePath(store::KeptCopyName(copyName))));
    }

    void userDecides_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("mineText");
        QTest::addColumn<QString>("theirsText");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("this side's") << u"单选框_这台电脑"_s << u"这边"_s << u"那边"_s
                                     << QStringList{u"11:这边"_s};
        QTest::newRow("the other side's")
            << u"单选框_另一台电脑"_s << u"这边"_s << u"那边"_s << QStringList{u"11:那边"_s};
        QTest::newRow("both") << u"单选框_两者"_s << u"这边"_s << u"那边"_s << QStringList{};
        QTest::newRow("closed") << QString() << u"这边"_s << u"那边"_s << QStringList{u"11:这边"_s};
    }

    // Both sides changed the day: the window shows both texts; nothing is
    // stored until confirmed, and closing leaves the copy to be offered again.
    void userDecides()
    {
        QFETCH(QString, choice);
        QFETCH(QString, mineText);
        QFETCH(QString, theirsText);
        QFETCH(QStringList, expected);
        const QString copyName = u"shiwu.sync-conflict-20261212-211928-DVWUWSL.edb"_s;
        QVERIFY(prepare({u"11=原来"_s}, {}, {u"11="_s + mineText}, {u"11="_s + theirsText}, true, copyName,
                        true));
        READ_OR_FAIL(before, f->fileBytes("shiwu.edb"));
        const auto changed = [this](const QString &name) {
            return QFileInfo(f->path(name.toUtf8().constData()))
                .lastModified()
                .toString(u"yyyy-MM-dd HH:mm"_s);
        };
        const QString mineChanged = changed(u"shiwu.edb"_s);
        const QString theirsChanged = changed(copyName);
        MessageCatcher messages;
        QStringList shown;
        QStringList origins;
        bool okAtFirst = true;
        bool okChosen = false;
        const ConflictAnswerer answerer([&](QDialog *window) {
            shown = SideTexts(window);
            origins << In<QLabel>(window, "标签_这台电脑")->text()
                    << In<QLabel>(window, "标签_另一台电脑")->text();
            QAbstractButton *ok = In<QAbstractButton>(window, "按钮_确定");
            okAtFirst = ok->isEnabled();
            if (choice.isEmpty()) {
                QTest::keyClick(window, Qt::Key_Escape);
                return;
            }
            QTest::mouseClick(In<QAbstractButton>(window, choice.toUtf8().constData()), Qt::LeftButton);
            okChosen = ok->isEnabled();
            QTest::mouseClick(ok, Qt::LeftButton);
        });
        QVERIFY(start());
        QTRY_COMPARE(shown, (QStringList{mineText, theirsText}));
        QVERIFY(!okAtFirst);   // nothing chosen yet
        // Each side says where it comes from and when it was last changed.
        QCOMPARE(origins,
                 (QStringList{u"这台电脑（shiwu.edb，%1）："_s.arg(mineChanged),
                              u"另一台电脑“DVWUWSL”（%1，%2）："_s.arg(copyName, theirsChanged)}));
        QTRY_VERIFY(!ConflictWindow());
        QVERIFY(PostedEventsHandled());
        if (choice.isEmpty()) {
            QCOMPARE(f->fileBytes("shiwu.edb"), before);
            QVERIFY(QFileInfo::exists(f->path(copyName.toUtf8().constData())));
            QCOMPARE(messages.texts, QStringList());
            return;
        }
        QVERIFY(okChosen);
        QTRY_VERIFY(QFileInfo::exists(f->path(store::KeptCopyName(copyName).toUtf8().constData())));
        READ_OR_FAIL(notes, NotesOf(f->path("shiwu.edb")));
        if (choice == u"单选框_两者"_s) {
            QCOMPARE(notes.size(), 1);
            QVERIFY2(notes[0].startsWith(u"11:这边"_s) && notes[0].endsWith(u"那边"_s)
                         && notes[0].size() > u"11:这边那边"_s.size(),
                     qPrintable(notes[0]));
        } else {
            QCOMPARE(notes, expected);
        }
    }

    void sidesByHistory_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("expected");
        QTest::newRow("this computer's") << u"单选框_这台电脑"_s << u"11:这边"_s;
        QTest::newRow("the other computer's") << u"单选框_另一台电脑"_s << u"11:那边"_s;
    }

    // Syncthing kept the other computer's version under the data file's name
    // and this computer's as the copy: the window still shows the text typed
    // here as this computer's, names the other computer, and "这台电脑" keeps
    // the text typed here. The answer goes into the history, for the others.
    void sidesByHistory()
    {
        namespace history = store::history;
        QFETCH(QString, choice);
        QFETCH(QString, expected);
        const QString copyName = u"shiwu.sync-conflict-20261212-211928-DVWUWSL.edb"_s;
        QVERIFY(prepare({u"11=原来"_s}, {}, {u"11=那边"_s}, {u"11=这边"_s}, false, copyName, true));
        const QString folder = QFileInfo(f->path("shiwu.edb")).path();
        const double day = mainwin::DayOfRecord(Day(2026, 12, 11));
        const auto cp = [](const QString &t) {
            return platform::ToCp936(t);
        };
        // The other computer's history, carried here; then this one's.
        QTemporaryDir other;
        QVERIFY(history::Start(other.path()).ok());
        QVERIFY(history::RecordDay(day, cp(u"原来"_s), cp(u"那边"_s)).ok());
        const QString otherFile = history::FileName(history::Self());
        history::Stop();
        QVERIFY(CopyFile(QDir(other.path()).filePath(otherFile), QDir(folder).filePath(otherFile)));
        QVERIFY(history::Start(folder).ok());
        QVERIFY(history::RecordDay(day, cp(u"原来"_s), cp(u"这边"_s)).ok());
        history::Stop();

        const auto changed = [this](const QString &name) {
            return QFileInfo(f->path(name.toUtf8().constData()))
                .lastModified()
                .toString(u"yyyy-MM-dd HH:mm"_s);
        };
        const QString copyChanged = changed(copyName);
        const QString dataChanged = changed(u"shiwu.edb"_s);
        MessageCatcher messages;
        QStringList shown;
        QStringList origins;
        const ConflictAnswerer answerer([&](QDialog *window) {
            shown = SideTexts(window);
            origins << In<QLabel>(window, "标签_这台电脑")->text()
                    << In<QLabel>(window, "标签_另一台电脑")->text();
            QTest::mouseClick(In<QAbstractButton>(window, choice.toUtf8().constData()), Qt::LeftButton);
            QTest::mouseClick(In<QAbstractButton>(window, "按钮_确定"), Qt::LeftButton);
        });
        QVERIFY(start());
        QTRY_COMPARE(shown, (QStringList{u"这边"_s, u"那边"_s}));
        QCOMPARE(origins,
                 (QStringList{u"这台电脑（%1，%2）："_s.arg(copyName, copyChanged),
                              u"另一台电脑“%1”（shiwu.edb，%2）："_s.arg(QSysInfo::machineHostName(),
                                                                         dataChanged)}));
        QTRY_VERIFY(QFileInfo::exists(f->path(store::KeptCopyName(copyName).toUtf8().constData())));
        QVERIFY(PostedEventsHandled());
        READ_OR_FAIL(notes, NotesOf(f->path("shiwu.edb")));
        QCOMPARE(notes, QStringList{expected});
        // Another computer holding the version that gave way now takes the
        // chosen one without asking.
        const store::Text kept = cp(expected.mid(3));
        const store::Text gaveWay = cp(expected == u"11:这边"_s ? u"那边"_s : u"这边"_s);
        QCOMPARE(history::Known().day(day, gaveWay, kept), history::Knowledge::Verdict::Theirs);
    }

    void waitsForAHistoryOnItsWay_data()
    {
        QTest::addColumn<bool>("arrives");
        QTest::newRow("the history arrives") << true;
        QTest::newRow("it does not") << false;
    }

    // The copy holds a version that the other computer's history does not
    // tell of yet (its file came before the history): nothing is asked while
    // the history may still come. Once it arrives and says the copy's text
    // replaced this one, the copy is settled without a question; if it never
    // arrives, the day is asked after the wait, never guessed.
    void waitsForAHistoryOnItsWay()
    {
        namespace history = store::history;
        QFETCH(bool, arrives);
        const QString copyName = u"shiwu.sync-conflict-20261212-211928-DVWUWSL.edb"_s;
        const QString folder = QFileInfo(f->path("shiwu.edb")).path();
        const double day = mainwin::DayOfRecord(Day(2026, 12, 11));
        const auto cp = [](const QString &t) {
            return platform::ToCp936(t);
        };
        // This computer wrote its text; the other computer replaced it
        // afterwards. Its history as it first arrives (only its start), and
        // as it is once its change is recorded.
        QVERIFY(history::Start(folder).ok());
        QVERIFY(history::RecordDay(day, cp(u"原来"_s), cp(u"这边"_s)).ok());
        history::Stop();
        QTemporaryDir other;
        QVERIFY(history::Start(other.path()).ok());
        const QString otherFile = history::FileName(history::Self());
        const QString otherPath = QDir(other.path()).filePath(otherFile);
        READ_OR_FAIL(started, ondisk::ReadBytes(otherPath));
        QVERIFY(history::RecordDay(day, cp(u"这边"_s), cp(u"那边"_s)).ok());
        history::Stop();
        READ_OR_FAIL(recorded, ondisk::ReadBytes(otherPath));
        QVERIFY(WriteBytes(QDir(folder).filePath(otherFile), started));
        // The copy was made after both began: of the time of the histories.
        QVERIFY(prepare({u"11=原来"_s}, {}, {u"11=这边"_s}, {u"11=那边"_s}, false, copyName, true));

        mainwin::SetHistoryWait(arrives ? 600000 : 300);
        MessageCatcher messages;
        QStringList shown;
        const ConflictAnswerer answerer([&](QDialog *window) {
            shown = SideTexts(window);
            QTest::mouseClick(In<QAbstractButton>(window, "单选框_这台电脑"), Qt::LeftButton);
            QTest::mouseClick(In<QAbstractButton>(window, "按钮_确定"), Qt::LeftButton);
        });
        QVERIFY(start());
        QVERIFY(PostedEventsHandled());
        QVERIFY(!ConflictWindow());
        QVERIFY(QFileInfo::exists(QDir(folder).filePath(copyName)));
        QCOMPARE(messages.texts, QStringList());
        if (arrives) {
            // As Syncthing brings it: a temporary file renamed over the old.
            const QString temporary = QDir(folder).filePath(u".syncthing."_s + otherFile + u".tmp"_s);
            QVERIFY(WriteBytes(temporary, recorded));
            QVERIFY(::rename(QFile::encodeName(temporary).constData(),
                             QFile::encodeName(QDir(folder).filePath(otherFile)).constData())
                    == 0);
        }
        QTRY_VERIFY(QFileInfo::exists(QDir(folder).filePath(store::KeptCopyName(copyName))));
        QVERIFY(PostedEventsHandled());
        QCOMPARE(NotesOf(f->path("shiwu.edb")), QStringList{arrives ? u"11:那边"_s : u"11:这边"_s});
        QCOMPARE(shown, arrives ? QStringList() : (QStringList{u"这边"_s, u"那边"_s}));
        QTRY_COMPARE(messages.texts,
                     arrives ? QStringList{u"已合并另一台电脑上的 1 天事务和 0 个任务。"_s} : QStringList());
    }

    void answeredElsewhere_data()
    {
        QTest::addColumn<bool>("copyGoes");
        QTest::newRow("the settled copy's going arrives too") << true;
        QTest::newRow("the copy stays") << false;
    }

    // The same conflict is open here and on the other computer, which is
    // answered first: once its merged file and its history arrive, the
    // window here closes by itself, and the copy is settled with the answer
    // given there, without asking again here.
    void answeredElsewhere()
    {
        namespace history = store::history;
        QFETCH(bool, copyGoes);
        const QString copyName = u"shiwu.sync-conflict-20261212-211928-DVWUWSL.edb"_s;
        const QString folder = QFileInfo(f->path("shiwu.edb")).path();
        const double day = mainwin::DayOfRecord(Day(2026, 12, 11));
        const auto cp = [](const QString &t) {
            return platform::ToCp936(t);
        };
        QVERIFY(history::Start(folder).ok());
        QVERIFY(history::RecordDay(day, cp(u"原来"_s), cp(u"这边"_s)).ok());
        history::Stop();
        // The other computer's history before and after its answer.
        QTemporaryDir other;
        QVERIFY(history::Start(other.path()).ok());
        QVERIFY(history::RecordDay(day, cp(u"原来"_s), cp(u"那边"_s)).ok());
        const QString otherFile = history::FileName(history::Self());
        const QString otherPath = QDir(other.path()).filePath(otherFile);
        READ_OR_FAIL(beforeAnswer, ondisk::ReadBytes(otherPath));
        QVERIFY(history::RecordDayChoice(day, {cp(u"这边"_s), cp(u"那边"_s)}, cp(u"两边都要"_s)).ok());
        history::Stop();
        READ_OR_FAIL(answered, ondisk::ReadBytes(otherPath));
        QVERIFY(WriteBytes(QDir(folder).filePath(otherFile), beforeAnswer));
        QVERIFY(prepare({u"11=原来"_s}, {}, {u"11=这边"_s}, {u"11=那边"_s}, false, copyName, true));
        // The other computer's merged file.
        const QTemporaryDir elsewhere;
        const QString merged = elsewhere.filePath(u"shiwu.edb"_s);
        QVERIFY(CopyFile(f->path("shiwu.edb"), merged) && ApplyNotes(merged, {u"11=两边都要"_s}));
        READ_OR_FAIL(mergedBytes, ondisk::ReadBytes(merged));

        // As Syncthing brings a file: a temporary one renamed over the old.
        const auto arrive = [&](const QString &name, const QByteArray &bytes) {
            const QString temporary = QDir(folder).filePath(u".syncthing."_s + name + u".tmp"_s);
            return WriteBytes(temporary, bytes)
                && ::rename(QFile::encodeName(temporary).constData(),
                            QFile::encodeName(QDir(folder).filePath(name)).constData())
                == 0;
        };
        MessageCatcher messages;
        bool arrived = false;
        QStringList shown;
        const ConflictAnswerer answerer([&](QDialog *window) {
            shown = SideTexts(window);
            arrived = arrive(otherFile, answered) && arrive(u"shiwu.edb"_s, mergedBytes)
                && (!copyGoes || QFile::remove(QDir(folder).filePath(copyName)));
        });
        QVERIFY(start());
        QTRY_COMPARE(shown, (QStringList{u"这边"_s, u"那边"_s}));
        QVERIFY(arrived);
        QTRY_VERIFY(!ConflictWindow());
        QTRY_VERIFY(!QFileInfo::exists(QDir(folder).filePath(copyName)));
        QVERIFY(PostedEventsHandled());
        QVERIFY(!ConflictWindow());
        QCOMPARE(NotesOf(f->path("shiwu.edb")), QStringList{u"11:两边都要"_s});
        QCOMPARE(QFileInfo::exists(QDir(folder).filePath(store::KeptCopyName(copyName))), !copyGoes);
        QCOMPARE(messages.texts, QStringList());
        QTRY_COMPARE(f->shownNote(), u"两边都要"_s);
    }

    // A note typed and stored goes into this computer's history with the
    // text it replaced.
    void typedNoteGoesIntoTheHistory()
    {
        QVERIFY(f->seedNotes({{Day(2026, 12, 11), u"早上"_s}}));
        QVERIFY(start());
        QVERIFY(f->typeNote(u"，晚上"_s));
        QVERIFY(f->leaveNotes());
        const double day = mainwin::DayOfRecord(Day(2026, 12, 11));
        const store::Text stored = platform::ToCp936(f->shownNote());
        QVERIFY(stored.contains(platform::ToCp936(u"晚上"_s))
                && stored.contains(platform::ToCp936(u"早上"_s)));
        READ_OR_FAIL(notes, NotesOf(f->path("shiwu.edb")));
        QCOMPARE(notes, QStringList{u"11:"_s + platform::FromCp936(stored)});
        QCOMPARE(store::history::Known().day(day, platform::ToCp936(u"早上"_s), stored),
                 store::history::Knowledge::Verdict::Theirs);
        QCOMPARE(store::history::Known().writerOfDay(day, stored), store::history::Self());
    }
};

QTEST_MAIN(TestSyncMerge)
#include "tst_syncmerge.moc"
