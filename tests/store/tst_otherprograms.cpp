// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// What other programs do around the store: a file replaced, rewritten or cut
// short while its table is open; a journal that no longer fits the file it
// lies beside; something that is no file where the journal goes. And who may
// read what the store leaves on disk.

#include "rawfile.h"
#include "storetest.h"

#include "support/recordreader.h"

#include "diary/schedule.h"
#include "recordfile/journal.h"
#include "recordfile/layout.h"
#include "recordfile/recordstore.h"
#include "sys/fileio.h"
#include "sys/posixio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace store;

Q_DECLARE_METATYPE(raw::Note)

namespace {

constexpr qint64 kStart = raw::kRecordsStartNotes;
constexpr qint64 kLength = raw::kRecordLengthNotes;

// The three notes the table holds when another program steps in.
const QList<raw::Note> kOurs = {{1, 45001, "one"}, {2, 45002, "two"}, {3, 45003, "three"}};

QByteArray NotesBytes(const QList<raw::Note> &notes)
{
    return raw::NotesFile(notes, qint32(notes.size()) + 1);
}

QByteArray Native(const QString &path)
{
    return QFile::encodeName(path);
}

// The records a file's header counts, as a strict reader sees them once
// anything after the last is cut off.
ondisk::Checked<QList<raw::Note>> CountedNotes(const QByteArray &bytes)
{
    const ondisk::Checked<ondisk::RecordFile> file = ondisk::Parse(
        bytes.left(kStart + qint64(raw::I32(bytes, ondisk::kCountAt)) * kLength),
        QStringLiteral("the file given"));
    if (!file)
        return file.failure();
    return ondisk::NotesOf(*file);
}

// The permission bits of an entry, not following a link; -1 when it is missing.
int ModeOf(const QString &path)
{
    struct stat st {};
    return ::lstat(Native(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Whether another process could take the file's lock now (ours is per open file).
bool LockFree(const QString &path)
{
    const int fd = ::open(Native(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

// Sets the process's umask for the scope.
class Umask
{
public:
    explicit Umask(mode_t mask) : m_old(::umask(mask)) {}
    ~Umask() { ::umask(m_old); }
    Umask(const Umask &) = delete;
    Umask &operator=(const Umask &) = delete;

private:
    mode_t m_old;
};

}   // namespace

class TestOtherPrograms : public QObject, protected storetest::FolderFixture
{
    Q_OBJECT

private:
    QStringList setAside() const
    {
        return QDir(dir()).entryList({QStringLiteral("shiwu.edb-journal.unused-*")}, QDir::Files);
    }
    // Puts `bytes` at the notes path the way a sync tool does: written whole
    // under another name, then renamed over the file.
    bool replaceByRename(const QByteArray &bytes) const
    {
        const QString temporary = inFolder(QStringLiteral(".shiwu.edb.sync"));
        return raw::WriteBytes(temporary, bytes)
            && ::rename(Native(temporary).constData(), Native(notesPath()).constData()) == 0;
    }
    bool openNotes() const { return bool(OpenTable(notesPath(), NotesTable())); }

private Q_SLOTS:
    void initTestCase() { SetFatalHandler(&storetest::ThrowFatal); }
    void init() { QVERIFY(newFolder()); }
    void cleanup() { dropFolder(); }

    void fileChangedWhileOpen_data();
    void fileChangedWhileOpen();
    void ownChangesAreNotAnotherProgramsChanges();
    void selectingReadsOnlyAfterANotice();
    void ownWritesAreNoNotice_data();
    void ownWritesAreNoNotice();
    void noticeOutlivesAnotherTablesChange();
    void ownWritesToBothFilesLeaveTheFolderQuiet();
    void untoldReplacementStaysInDoubt();
    void readOfAFileCutShortIsAnError();
    void journalAppliedOnlyWhereItFits_data();
    void journalAppliedOnlyWhereItFits();
    void specialFileAsJournalRefused_data();
    void specialFileAsJournalRefused();
    void filesArePrivate_data();
    void filesArePrivate();
    void fileGoneMadeAnew_data();
    void fileGoneMadeAnew();
};

void TestOtherPrograms::fileChangedWhileOpen_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("byTheChange");          // found by a change rather than by selecting
    QTest::addColumn<QList<raw::Note>>("loaded");   // empty: the table cannot load it
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");

    const QList<raw::Note> theirs = {{1, 45001, "one"}, {2, 45010, "from the other machine"}};
    const QList<raw::Note> rewritten = {{1, 45001, "uno"}, {2, 45002, "dos"}, {3, 45003, "tres"}};
    const QList<raw::Note> longer = kOurs + QList<raw::Note>{{4, 45004, "four"}};
    const int reloaded = int(Status::Code::Reloaded);
    for (const bool byChange : {false, true}) {
        const char *by = byChange ? ", found by a change" : ", found by selecting";
        QTest::addRow("replaced by rename%s", by) << "rename" << byChange << theirs << reloaded << QString();
        QTest::addRow("rewritten in place, same size%s", by)
            << "rewrite" << byChange << rewritten << reloaded << QString();
        QTest::addRow("rewritten in place, longer%s", by)
            << "longer" << byChange << longer << reloaded << QString();
        QTest::addRow("cut short in place%s", by)
            << "truncate" << byChange << kOurs.mid(0, 1) << reloaded << QString();
        QTest::addRow("replaced by no record file%s", by)
            << "garbage" << byChange << QList<raw::Note>() << int(Status::Code::NotThisLayout)
            << QStringLiteral("不是记录文件");
        // The program reads 日期 and 事务 by name and type: another table's
        // file would end it at the first read.
        QTest::addRow("replaced by the tasks' file%s", by)
            << "tasks" << byChange << QList<raw::Note>() << int(Status::Code::NotThisLayout)
            << QStringLiteral("字段与原来的不同");
        QTest::addRow("replaced by a file another program holds%s", by)
            << "locked" << byChange << QList<raw::Note>() << int(Status::Code::Locked)
            << QStringLiteral("已被另一个程序打开");
    }
}

// The table follows the file at its path: it loads what another program put
// there, with every check of an open, or it writes nothing at all.
void TestOtherPrograms::fileChangedWhileOpen()
{
    QFETCH(QString, how);
    QFETCH(bool, byTheChange);
    QFETCH(QList<raw::Note>, loaded);
    QFETCH(int, code);
    QFETCH(QString, reason);

    QVERIFY(raw::WriteBytes(notesPath(), NotesBytes(kOurs)));
    QVERIFY(openNotes());
    GoTo(2);
    QVERIFY(ModifyRecord({std::nullopt, Value::ofText("two!")}));   // the journal is open

    const QList<raw::Note> theirs = {{1, 45001, "one"}, {2, 45010, "from the other machine"}};
    int holder = -1;
    if (how == QLatin1String("rename")) {
        QVERIFY(replaceByRename(NotesBytes(theirs)));
    } else if (how == QLatin1String("rewrite")) {
        // In place, with the same header, and its modification time put back
        // as a sync tool that keeps times does: only the change time tells.
        struct stat was {};
        QCOMPARE(::stat(Native(notesPath()).constData(), &was), 0);
        QVERIFY(raw::WriteBytes(notesPath(),
                                NotesBytes({{1, 45001, "uno"}, {2, 45002, "dos"}, {3, 45003, "tres"}})));
        const struct timespec times[2] = {was.st_atim, was.st_mtim};
        QCOMPARE(::utimensat(AT_FDCWD, Native(notesPath()).constData(), times, 0), 0);
    } else if (how == QLatin1String("longer")) {
        QVERIFY(raw::WriteBytes(notesPath(), NotesBytes(kOurs + QList<raw::Note>{{4, 45004, "four"}})));
    } else if (how == QLatin1String("truncate")) {
        QCOMPARE(::truncate(Native(notesPath()).constData(), kStart + kLength + 100), 0);
    } else if (how == QLatin1String("garbage")) {
        QVERIFY(replaceByRename(QByteArray(600, 'z')));
    } else if (how == QLatin1String("tasks")) {
        QVERIFY(replaceByRename(raw::TasksFile({{1, 1, "task", false}, {2, 2, "done", true}}, 3)));
    } else {
        const QString temporary = inFolder(QStringLiteral("held.edb"));
        QVERIFY(raw::WriteBytes(temporary, NotesBytes(theirs)));
        holder = ::open(Native(temporary).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(holder >= 0 && ::flock(holder, LOCK_EX | LOCK_NB) == 0);
        QCOMPARE(::rename(Native(temporary).constData(), Native(notesPath()).constData()), 0);
    }
    READ_OR_FAIL(left, ondisk::ReadEntry(notesPath()));

    Status found;
    if (byTheChange) {
        found = AddRecord({Value::ofDateTime(45020), Value::ofText("not made")});
    } else {
        QVERIFY(SelectTable(NotesTable()));
        found = TableCheck();
    }
    QCOMPARE(int(found.code), code);
    QVERIFY2(found.reason.contains(reason), qPrintable(found.reason));
    QVERIFY2(found.reason.contains(QStringLiteral("shiwu.edb")), qPrintable(found.reason));
    QCOMPARE(int(TableCheck().code), code);

    if (!loaded.isEmpty()) {
        // The file as the other program left it, checked and repaired as at a
        // start, locked, and nothing of ours written into it.
        QCOMPARE(ondisk::ReadNotes(notesPath()), loaded);
        QCOMPARE(RecordCount(), loaded.size());
        QCOMPARE(CurrentRecordNumber(), 0);
        QVERIFY(!LockFree(notesPath()));
        GoTo(loaded.size());
        QCOMPARE(ReadField(NoteTextField()).text, loaded.last().text);
        READ_OR_FAIL(file, ondisk::ReadFile(notesPath()));
        QVERIFY(AddRecord({Value::ofDateTime(45020), Value::ofText("ours")}));
        const QList<raw::Note> withOurs = loaded + QList<raw::Note>{{file.nextTag, 45020, "ours"}};
        QCOMPARE(ondisk::ReadNotes(notesPath()), withOurs);
        QVERIFY(SelectTable(NotesTable()));
        QVERIFY(TableCheck());
        return;
    }

    // What cannot be loaded is left alone: the table goes on reading the file
    // it had and writes nothing, however often it is asked.
    QCOMPARE(RecordCount(), 3);
    GoTo(2);
    QCOMPARE(ReadField(NoteTextField()).text, QByteArray("two!"));
    QCOMPARE(int(ModifyRecord({std::nullopt, Value::ofText("lost?")}).code), code);
    QVERIFY(SelectTable(NotesTable()));
    QCOMPARE(int(TableCheck().code), code);
    QCOMPARE(int(AddRecord({Value::ofDateTime(45021), Value::ofText("lost?")}).code), code);
    QCOMPARE(ondisk::ReadEntry(notesPath()), left);

    // Once the path holds a file that can be loaded, the next check loads it.
    if (holder >= 0)
        ::close(holder);
    else
        QVERIFY(replaceByRename(NotesBytes(theirs)));
    QVERIFY(SelectTable(NotesTable()));
    QCOMPARE(TableCheck().code, Status::Code::Reloaded);
    QCOMPARE(RecordCount(), 2);
    QVERIFY(AddRecord({Value::ofDateTime(45022), Value::ofText("ours")}));
    READ_OR_FAIL(notes, ondisk::ReadNotes(notesPath()));
    QCOMPARE(notes.size(), 3);
}

void TestOtherPrograms::fileGoneMadeAnew_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("byTheChange");   // found by a change rather than by selecting
    for (const bool byChange : {false, true}) {
        const char *by = byChange ? ", found by a change" : ", found by selecting";
        QTest::addRow("removed%s", by) << "remove" << byChange;
        QTest::addRow("moved away%s", by) << "move" << byChange;
        QTest::addRow("changed in place, then removed%s", by) << "change" << byChange;
    }
}

// A file deleted from under the open table (by a sync tool passing on a
// delete from another machine, say) never leaves the user with nowhere to
// store a word: the table's records are put back at the path, with the
// file's mode, and the user is told once.
void TestOtherPrograms::fileGoneMadeAnew()
{
    QFETCH(QString, how);
    QFETCH(bool, byTheChange);

    QVERIFY(raw::WriteBytes(notesPath(), NotesBytes(kOurs)));
    QCOMPARE(::chmod(Native(notesPath()).constData(), 0640), 0);
    QVERIFY(openNotes());
    GoTo(2);
    QVERIFY(ModifyRecord({std::nullopt, Value::ofText("two!")}));   // the journal is open
    READ_OR_FAIL(ours, ondisk::ReadBytes(notesPath()));
    QByteArray expected = ours;
    if (how == QLatin1String("change")) {
        // What the file held when it went is what comes back, loaded as a changed file.
        expected = NotesBytes({{1, 45001, "uno"}, {2, 45002, "dos"}});
        QFile file(notesPath());
        QVERIFY(file.open(QIODevice::ReadWrite) && file.write(expected) == expected.size()
                && file.resize(expected.size()));
        file.close();
    }
    if (how == QLatin1String("move"))
        QCOMPARE(::rename(Native(notesPath()).constData(),
                          Native(inFolder(QStringLiteral("moved.edb"))).constData()),
                 0);
    else
        QVERIFY(QFile::remove(notesPath()));
    QVERIFY(TakeRecreatedNotices().isEmpty());

    const bool asLeft = how != QLatin1String("change");
    const Status::Code code = asLeft ? Status::Code::Ok : Status::Code::Reloaded;
    Status found;
    if (byTheChange) {
        found = AddRecord({Value::ofDateTime(45020), Value::ofText("after")});
    } else {
        QVERIFY(SelectTable(NotesTable()));
        found = TableCheck();
        // Still on the record it was on, when the file is the one it had.
        QCOMPARE(CurrentRecordNumber(), asLeft ? 2 : 0);
    }
    QVERIFY2(found.code == code, qPrintable(found.reason));
    const QStringList notices = TakeRecreatedNotices();
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices[0].contains(QStringLiteral("shiwu.edb"))
                 && notices[0].contains(QStringLiteral("重新建立")),
             qPrintable(notices[0]));
    QVERIFY(TakeRecreatedNotices().isEmpty());
    QCOMPARE(ModeOf(notesPath()), 0640);
    QVERIFY(!LockFree(notesPath()));

    READ_OR_FAIL(back, ondisk::ReadNotes(notesPath()));
    READ_OR_FAIL(was, CountedNotes(expected));
    QList<raw::Note> now = was;
    if (byTheChange && asLeft)
        now.append({4, 45020, "after"});
    QCOMPARE(back, now);
    if (!byTheChange || !asLeft) {
        READ_OR_FAIL(bytes, ondisk::ReadBytes(notesPath()));
        QCOMPARE(bytes, expected);
    }

    // From then on it is the table's file, checked and changed as any other.
    QVERIFY(SelectTable(NotesTable()));
    QCOMPARE(TableCheck().code, Status::Code::Ok);
    GoTo(1);
    QVERIFY(ModifyRecord({std::nullopt, Value::ofText("first!")}));
    READ_OR_FAIL(last, ondisk::ReadNotes(notesPath()));
    QCOMPARE(last.first().text, QByteArray("first!"));
    QCOMPARE(last.size(), now.size());
    QVERIFY(TakeRecreatedNotices().isEmpty());
}

// Every kind of change this process makes, failed ones included, leaves the
// file as the table expects it: nothing is taken for another program's work.
void TestOtherPrograms::ownChangesAreNotAnotherProgramsChanges()
{
    QVERIFY(CreateTasksTable(dir()));
    QVERIFY(OpenTable(tasksPath(), TasksTable()));
    const auto checkedOk = [] {
        return SelectTable(TasksTable()) && TableCheck().ok();
    };
    for (int i = 1; i <= 5; ++i) {
        QVERIFY(
            AddRecord({Value::ofInteger(i), Value::ofText(QByteArray::number(i)), Value::ofLogical(false)}));
        QVERIFY(checkedOk());
    }
    GoTo(2);
    QVERIFY(ModifyRecord({std::nullopt, Value::ofText("renamed")}));
    QVERIFY(checkedOk());
    QVERIFY(DeleteRecord());
    QVERIFY(checkedOk());
    QVERIFY(PurgeDeleted());
    QVERIFY(checkedOk());
    // Stopped in its record, its journal, the header, and the journal's zeroing.
    for (const std::int64_t units : {30, 100, 130, 180}) {
        io::SetLimit(units);
        QVERIFY(!AddRecord({Value::ofInteger(9), Value::ofText("stopped"), Value::ofLogical(false)}));
        io::SetLimit(std::nullopt);
        QVERIFY(checkedOk());
    }
    QCOMPARE(RecordCount(), 4);
    QVERIFY(AddRecord({Value::ofInteger(5), Value::ofText("after"), Value::ofLogical(false)}));
    QVERIFY(checkedOk());
}

namespace {

// Three selections of the notes table with every read failing, as a failing
// disk's would: a selection that read the file would find it unreadable and
// load it anew. True when each was fine and none read anything.
bool selectionsReadNothing()
{
    io::SetReadFault(io::ReadFault{0, false});
    bool fine = true;
    for (int i = 0; i < 3; ++i)
        fine = SelectTable(NotesTable()) && TableCheck().ok() && fine;
    const bool readNothing = io::ReadsMade() == 0;
    io::SetReadFault(std::nullopt);
    return fine && readNothing;
}

}   // namespace

// A file cut short between the check and the reads: the reads report it
// instead of ending the program, and nothing is written on their strength.
// Where the system tells of changes to the file (inotify, on the local disk
// the tests run on), selecting a table whose file nothing touched reads
// nothing of it; another program's write is told, and the file looked at.
void TestOtherPrograms::selectingReadsOnlyAfterANotice()
{
    QVERIFY(raw::WriteBytes(notesPath(), NotesBytes(kOurs)));
    QVERIFY(openNotes());
    QVERIFY(SelectTable(NotesTable()));
    QVERIFY(selectionsReadNothing());

    // The same size, in place, by another program.
    QVERIFY(
        raw::WriteBytes(notesPath(), NotesBytes({{1, 45001, "uno"}, {2, 45002, "dos"}, {3, 45003, "tres"}})));
    QVERIFY(SelectTable(NotesTable()));
    QCOMPARE(TableCheck().code, Status::Code::Reloaded);
    GoTo(1);
    QCOMPARE(ReadField(NoteTextField()).text, QByteArray("uno"));
}

void TestOtherPrograms::ownWritesAreNoNotice_data()
{
    QTest::addColumn<QString>("change");
    for (const char *change : {"add", "modify", "delete", "purge"})
        QTest::newRow(change) << QString::fromLatin1(change);
}

// The system tells of this process's writes as of anyone's. A change that
// found the file as it left it takes them for its own: the selections after
// it read nothing of the file. A write by another program after it is still
// told, and the next change, made without a selection first, finds it.
void TestOtherPrograms::ownWritesAreNoNotice()
{
    QFETCH(QString, change);
    QVERIFY(raw::WriteBytes(notesPath(), NotesBytes(kOurs)));
    QVERIFY(openNotes());
    QVERIFY(SelectTable(NotesTable()));
    GoTo(2);
    if (change == QLatin1String("purge"))
        QVERIFY(DeleteRecord());
    Status made = Status::success();
    if (change == QLatin1String("add"))
        made = AddRecord({Value::ofDateTime(45004), Value::ofText("four")});
    else if (change == QLatin1String("modify"))
        made = ModifyRecord({std::nullopt, Value::ofText("deux")});
    else if (change == QLatin1String("delete"))
        made = DeleteRecord();
    else
        made = PurgeDeleted();
    QVERIFY2(made, qPrintable(made.reason));

    QVERIFY(selectionsReadNothing());

    const QList<raw::Note> theirs = {{1, 45001, "uno"}, {2, 45002, "dos"}, {3, 45003, "tres"}};
    QVERIFY(raw::WriteBytes(notesPath(), NotesBytes(theirs)));
    GoTo(1);
    QCOMPARE(ModifyRecord({std::nullopt, Value::ofText("ours")}).code, Status::Code::Reloaded);
    QCOMPARE(ondisk::ReadNotes(notesPath()), theirs);
}

// Both tables' files lie in one folder, and one look at the notices serves
// both: a change to the tasks, which takes what is told during it for its
// own, leaves a notice about the notes file that came before it standing.
void TestOtherPrograms::noticeOutlivesAnotherTablesChange()
{
    QVERIFY(raw::WriteBytes(notesPath(), NotesBytes(kOurs)));
    QVERIFY(CreateTasksTable(dir()));
    QVERIFY(openNotes());
    QVERIFY(OpenTable(tasksPath(), TasksTable()));
    QVERIFY(SelectTable(NotesTable()) && TableCheck());
    QVERIFY(SelectTable(TasksTable()) && TableCheck());

    const QList<raw::Note> theirs = {{1, 45001, "uno"}, {2, 45002, "dos"}, {3, 45003, "tres"}};
    QVERIFY(raw::WriteBytes(notesPath(), NotesBytes(theirs)));
    QVERIFY(SelectTable(TasksTable()));
    QVERIFY(AddRecord({Value::ofInteger(1), Value::ofText("task"), Value::ofLogical(false)}));
    QVERIFY(SelectTable(TasksTable()) && TableCheck());

    QVERIFY(SelectTable(NotesTable()));
    QCOMPARE(TableCheck().code, Status::Code::Reloaded);
    GoTo(1);
    QCOMPARE(ReadField(NoteTextField()).text, QByteArray("uno"));
    QCOMPARE(ondisk::ReadNotes(notesPath()), theirs);
}

// The folder's notice after a stored note or tick needs no look at the
// folder: what the store was told since is all its own writes, to either
// file, one after another. A name made in the folder (a sync tool's copy)
// or another program's write to either file is still a change.
void TestOtherPrograms::ownWritesToBothFilesLeaveTheFolderQuiet()
{
    QVERIFY(raw::WriteBytes(notesPath(), NotesBytes(kOurs)));
    QVERIFY(CreateTasksTable(dir()));
    QVERIFY(openNotes());
    QVERIFY(OpenTable(tasksPath(), TasksTable()));
    QVERIFY(SelectTable(NotesTable()) && TableCheck());
    QVERIFY(SelectTable(TasksTable()) && TableCheck());
    // The first change of each makes its journal, a name in the folder.
    QVERIFY(SelectTable(NotesTable()));
    GoTo(1);
    QVERIFY(ModifyRecord({std::nullopt, Value::ofText("first")}));
    QVERIFY(SelectTable(TasksTable())
            && AddRecord({Value::ofInteger(1), Value::ofText("task"), Value::ofLogical(false)}));
    QVERIFY(SelectTable(NotesTable()) && SelectTable(TasksTable()));
    QVERIFY(!FolderMayHaveChanged());

    for (int round = 0; round < 2; ++round) {
        QVERIFY(SelectTable(NotesTable()));
        GoTo(2);
        QVERIFY(ModifyRecord({std::nullopt, Value::ofText(round == 0 ? "deux" : "zwei")}));
        QVERIFY(!FolderMayHaveChanged());
        QVERIFY(SelectTable(TasksTable()));
        GoTo(1);
        QVERIFY(ModifyRecord({std::nullopt, std::nullopt, Value::ofLogical(round == 0)}));
        QVERIFY(!FolderMayHaveChanged());
    }
    QVERIFY(selectionsReadNothing());

    QVERIFY(raw::WriteBytes(inFolder(QStringLiteral("shiwu.sync-conflict-20261213-101010-ABCDEFG.edb")),
                            NotesBytes(kOurs)));
    QVERIFY(FolderMayHaveChanged());
    QVERIFY(SelectTable(NotesTable()) && TableCheck());
    QVERIFY(SelectTable(TasksTable()) && TableCheck());
    QVERIFY(!FolderMayHaveChanged());

    // Another program's write to the file this process wrote last.
    READ_OR_FAIL(tasks, ondisk::ReadBytes(tasksPath()));
    QVERIFY(raw::WriteBytes(tasksPath(), tasks));
    QVERIFY(FolderMayHaveChanged());
}

// A folder above the data folder renamed is never told: the path then
// names another file, found only by the look before a change. When that
// file cannot be opened (here a FIFO), the table keeps the one it has, and the selections
// after it keep looking and saying why, rather than trusting the silence.
void TestOtherPrograms::untoldReplacementStaysInDoubt()
{
    const QString above = inFolder(QStringLiteral("above"));
    const QString path = above + QStringLiteral("/data/shiwu.edb");
    QVERIFY(QDir().mkpath(above + QStringLiteral("/data")));
    QVERIFY(raw::WriteBytes(path, NotesBytes(kOurs)));
    QVERIFY(OpenTable(path, NotesTable()));
    QVERIFY(SelectTable(NotesTable()) && TableCheck());

    QVERIFY(QDir().rename(above, inFolder(QStringLiteral("moved"))));
    QVERIFY(QDir().mkpath(above + QStringLiteral("/data")));
    QCOMPARE(::mkfifo(Native(path).constData(), 0600), 0);
    GoTo(1);
    QVERIFY(!ModifyRecord({std::nullopt, Value::ofText("ours")}));
    for (int i = 0; i < 2; ++i) {
        QVERIFY(SelectTable(NotesTable()));
        const Status checked = TableCheck();
        QVERIFY(!checked);
        QVERIFY2(checked.reason.contains(QStringLiteral("shiwu.edb")), qPrintable(checked.reason));
    }
    QCOMPARE(ondisk::ReadNotes(inFolder(QStringLiteral("moved/data/shiwu.edb"))), kOurs);
}

void TestOtherPrograms::readOfAFileCutShortIsAnError()
{
    QVERIFY(raw::WriteBytes(notesPath(), NotesBytes(kOurs)));
    QVERIFY(openNotes());
    QVERIFY(SelectTable(NotesTable()));
    QVERIFY(TableCheck());
    QCOMPARE(::truncate(Native(notesPath()).constData(), kStart), 0);

    GoTo(2);
    const Value text = ReadField(NoteTextField());
    QCOMPARE(text.type, FieldType::Text);
    QVERIFY(text.text.isEmpty());
    const Status failed = TableCheck();
    QCOMPARE(failed.code, Status::Code::Io);
    QVERIFY2(failed.reason.contains(QStringLiteral("shiwu.edb")), qPrintable(failed.reason));
    GoToFirst();
    QVERIFY(!FindRecord([] { return true; }));
    QCOMPARE(CurrentRecordNumber(), 1);
    QCOMPARE(AddRecord({Value::ofDateTime(45010), Value::ofText("x")}).code, Status::Code::Io);
    QCOMPARE(QFileInfo(notesPath()).size(), kStart);

    // The next select finds the file shorter and loads it as it is.
    QVERIFY(SelectTable(NotesTable()));
    QCOMPARE(TableCheck().code, Status::Code::Reloaded);
    QCOMPARE(RecordCount(), 0);
    QVERIFY(AddRecord({Value::ofDateTime(45010), Value::ofText("again")}));
    QCOMPARE(ondisk::ReadNotes(notesPath()), (QList<raw::Note>{{4, 45010, "again"}}));
}

void TestOtherPrograms::journalAppliedOnlyWhereItFits_data()
{
    QTest::addColumn<QString>("change");    // whose journal lies beside the file
    QTest::addColumn<QByteArray>("file");   // the file as the next start finds it
    // "rolled back" (the file as before the change, the journal gone),
    // "completed" (the file as it is, the journal gone) or "kept aside"
    // (the file as it is, the journal under a name of its own).
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<bool>("previous");   // the journal written by the version before

    const QByteArray before = NotesBytes(kOurs);
    QByteArray halfModified = before;
    halfModified.replace(kStart + kLength + 12, 8, "half new");
    QByteArray modified = before;
    modified.replace(kStart + kLength + 12, 16, "half new, all ne");
    QByteArray appended = NotesBytes(kOurs + QList<raw::Note>{{4, 45004, "four"}});
    raw::SetI32(appended, ondisk::kCountAt, 3);
    raw::SetI32(appended, ondisk::kNextTagAt, 4);
    QByteArray counted = appended;
    raw::SetI32(counted, ondisk::kCountAt, 4);
    raw::SetI32(counted, ondisk::kNextTagAt, 5);
    QByteArray countedRecordInPart = counted.left(before.size() + kLength / 2);
    QByteArray countedRecordTorn = counted;
    countedRecordTorn.replace(before.size() + 100, 4, "torn");
    QByteArray countCut = appended;
    countCut[16] = 4;   // the write of count and next tag cut after one byte
    QByteArray otherCount = appended;
    raw::SetI32(otherCount, ondisk::kCountAt, 2);
    const QByteArray olderCopy = NotesBytes(kOurs.mid(0, 2));
    const QByteArray newerCopy = NotesBytes(kOurs + QList<raw::Note>{{4, 45004, "four"}, {5, 45005, "five"}});

    const QString rolledBack = QStringLiteral("rolled back");
    const QString completed = QStringLiteral("completed");
    const QString keptAside = QStringLiteral("kept aside");
    // Each case as this version writes its journal, and as the version before did.
    const auto row = [](const char *name, const char *change, const QByteArray &file,
                        const QString &outcome) {
        for (const bool previous : {false, true})
            QTest::addRow("%s%s", name, previous ? ", the version before" : "")
                << QString::fromLatin1(change) << file << outcome << previous;
    };
    row("modify, the record half written", "modify", halfModified, rolledBack);
    row("modify, the record not yet written", "modify", before, rolledBack);
    row("modify, the record whole", "modify", modified, completed);
    row("modify, an older copy put back", "modify", olderCopy, keptAside);
    row("modify, a newer copy put back", "modify", newerCopy, keptAside);
    row("append, the record past the end", "append", appended, rolledBack);
    row("append, count and tag written", "append", counted, completed);
    row("append, counted, the record in part", "append", countedRecordInPart, rolledBack);
    row("append, counted, part of the record not on disk", "append", countedRecordTorn, rolledBack);
    row("append, count cut short", "append", countCut, rolledBack);
    row("append, one record longer with another count", "append", otherCount, keptAside);
    row("append, an older copy put back", "append", olderCopy, keptAside);
    row("append, a newer copy put back", "append", newerCopy, keptAside);
    row("of another file", "other file", halfModified, keptAside);
    row("damaged", "damaged", before, keptAside);
    row("cut short before its checksum", "incomplete", halfModified, QString());
}

// A journal rolls back only a file that its change could have left, and
// not one that its change completed; any other complete journal is kept
// aside, and the start goes on with the file.
void TestOtherPrograms::journalAppliedOnlyWhereItFits()
{
    QFETCH(QString, change);
    QFETCH(QByteArray, file);
    QFETCH(QString, outcome);
    QFETCH(bool, previous);
    const auto checksum = previous ? &journal::Checksum : &journal::WideChecksum;

    // The file a crash interrupted the change on, with its journal: the
    // change sets the second note's text, or appends a fourth note.
    const QByteArray before = NotesBytes(kOurs);
    QVERIFY(raw::WriteBytes(notesPath(), file));
    struct stat st {};
    QCOMPARE(::stat(Native(notesPath()).constData(), &st), 0);
    journal::FileId id{quint64(st.st_dev),
                       quint64(st.st_ino) + (change == QLatin1String("other file") ? 1 : 0)};
    QByteArray counts(8, '\0');
    raw::SetI32(counts, 0, 4);
    raw::SetI32(counts, 4, 5);
    const QByteArray record = before.mid(kStart + kLength, 12) + "half new, all ne"
        + before.mid(kStart + kLength + 28, kLength - 28);
    const QByteArray appendedRecord = NotesBytes(kOurs + QList<raw::Note>{{4, 45004, "four"}})
                                          .mid(before.size());
    std::vector<journal::Piece> originals;
    journal::Grown grown;
    if (change == QLatin1String("append")) {
        originals.push_back({16, before.constData() + 16, 8, checksum(counts.constData(), 8)});
        grown = {before.size() + kLength, checksum(appendedRecord.constData(), kLength)};
    } else if (change == QLatin1String("damaged")) {
        originals.push_back({before.size() + 10, before.constData(), 4, 0});
    } else {
        originals.push_back({kStart + kLength, before.constData() + kStart + kLength, kLength,
                             checksum(record.constData(), kLength)});
    }
    QFile journalFile(journalPath());
    QVERIFY(journalFile.open(QIODevice::ReadWrite | QIODevice::NewOnly));
    std::int64_t length = 0;
    QVERIFY(journal::Write(int(journalFile.handle()), id, 7, before.size(), grown, originals, length));
    if (previous) {
        // Its magic, and its own checksum closing it.
        QByteArray bytes = journalFile.readAll();
        QCOMPARE(bytes.size(), length);
        bytes.replace(0, sizeof layout::kPreviousJournalMagic,
                      QByteArray(layout::kPreviousJournalMagic, sizeof layout::kPreviousJournalMagic));
        qToLittleEndian<quint64>(journal::Checksum(bytes.constData(), length - 8), bytes.data() + length - 8);
        QVERIFY(journalFile.seek(0));
        QCOMPARE(journalFile.write(bytes), length);
        QVERIFY(journalFile.flush());
    }
    if (change == QLatin1String("incomplete"))
        QVERIFY(journalFile.resize(length - 3));
    journalFile.close();
    READ_OR_FAIL(journalBytes, ondisk::ReadBytes(journalPath()));

    const Status opened = OpenTable(notesPath(), NotesTable());
    QVERIFY2(opened, qPrintable(opened.reason));
    QVERIFY(!QFile::exists(journalPath()));
    if (outcome == QLatin1String("rolled back")) {
        QCOMPARE(ondisk::ReadBytes(notesPath()), before);
        QVERIFY(setAside().isEmpty());
        QCOMPARE(RecordCount(), 3);
        return;
    }
    READ_OR_FAIL(counted, CountedNotes(file));
    QCOMPARE(ondisk::ReadNotes(notesPath()), counted);
    if (outcome != QLatin1String("kept aside")) {
        // Incomplete, it never counted: the file was not touched under it.
        // Completed, the file holds all its change wrote.
        QVERIFY(setAside().isEmpty());
        return;
    }
    const QStringList kept = setAside();
    QCOMPARE(kept.size(), 1);
    QVERIFY2(QRegularExpression(QStringLiteral("^shiwu\\.edb-journal\\.unused-\\d{8}-\\d{6}$"))
                 .match(kept[0])
                 .hasMatch(),
             qPrintable(kept[0]));
    QCOMPARE(ondisk::ReadBytes(inFolder(kept[0])), journalBytes);
    QCOMPARE(ModeOf(inFolder(kept[0])), 0600);
}

void TestOtherPrograms::specialFileAsJournalRefused_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<bool>("afterOpen");   // appears only after the table was opened
    for (const bool afterOpen : {false, true}) {
        const char *when = afterOpen ? ", made after the open" : "";
        for (const char *what :
             {"FIFO", "link to a journal", "dangling link", "link to a device", "directory"})
            QTest::addRow("%s%s", what, when) << QString::fromLatin1(what) << afterOpen;
    }
}

// Nothing but a regular file is ever taken for the journal: a FIFO is never
// waited on, a link never followed. The user is told, and nothing is written.
void TestOtherPrograms::specialFileAsJournalRefused()
{
    QFETCH(QString, what);
    QFETCH(bool, afterOpen);

    const QByteArray before = NotesBytes(kOurs);
    QVERIFY(raw::WriteBytes(notesPath(), before));
    if (afterOpen)
        QVERIFY(openNotes());
    const QByteArray journal = Native(journalPath());
    const QString target = inFolder(QStringLiteral("elsewhere"));
    if (what == QLatin1String("FIFO")) {
        QCOMPARE(::mkfifo(journal.constData(), 0600), 0);
    } else if (what == QLatin1String("link to a journal")) {
        QVERIFY(raw::WriteBytes(target, QByteArray(64, '\0')));
        QCOMPARE(::symlink(Native(target).constData(), journal.constData()), 0);
    } else if (what == QLatin1String("dangling link")) {
        QCOMPARE(::symlink(Native(target).constData(), journal.constData()), 0);
    } else if (what == QLatin1String("link to a device")) {
        QCOMPARE(::symlink("/dev/zero", journal.constData()), 0);
    } else {
        QVERIFY(QDir(dir()).mkdir(QStringLiteral("shiwu.edb-journal")));
    }
    struct stat entry {};
    QCOMPARE(::lstat(journal.constData(), &entry), 0);

    const Status refused = afterOpen ? AddRecord({Value::ofDateTime(45010), Value::ofText("x")})
                                     : OpenTable(notesPath(), NotesTable());
    QVERIFY(!refused);
    QVERIFY2(refused.reason.contains(QStringLiteral("shiwu.edb-journal")), qPrintable(refused.reason));
    if (!(afterOpen && what == QLatin1String("directory")))   // that one the system refuses by itself
        QVERIFY2(refused.reason.contains(QStringLiteral("不是普通文件")), qPrintable(refused.reason));
    QCOMPARE(ondisk::ReadBytes(notesPath()), before);
    struct stat after {};
    QCOMPARE(::lstat(journal.constData(), &after), 0);
    QCOMPARE(after.st_ino, entry.st_ino);
    QCOMPARE(after.st_mode, entry.st_mode);
    if (what == QLatin1String("link to a journal"))
        QCOMPARE(ondisk::ReadBytes(target), QByteArray(64, '\0'));
}

void TestOtherPrograms::filesArePrivate_data()
{
    QTest::addColumn<int>("mask");
    QTest::newRow("umask 0") << 0;
    QTest::newRow("umask 022") << 022;
    QTest::newRow("umask 077") << 077;
}

// What the store makes is its owner's alone, whatever the umask lets it make;
// the mode the user gave a data file stays; no earlier text stays readable in
// the journal once its change is complete.
void TestOtherPrograms::filesArePrivate()
{
    QFETCH(int, mask);
    const Umask umask(mode_t(mask & 0777));
    const QString tasks = tasksPath();

    QCOMPARE(OpenScheduleTables(dir()).outcome, ScheduleOpen::Outcome::Opened);
    QCOMPARE(ModeOf(notesPath()), 0600);
    QCOMPARE(ModeOf(tasks), 0600);
    QVERIFY(SelectTable(NotesTable()));
    const QByteArray secret = storetest::Cp936(u"只给自己看的话");
    QVERIFY(AddRecord({Value::ofDateTime(45000), Value::ofText(secret)}));
    QVERIFY(ModifyRecord({std::nullopt, Value::ofText("changed")}));
    QCOMPARE(ModeOf(journalPath()), 0600);
    READ_OR_FAIL(journal, ondisk::ReadBytes(journalPath()));
    // Only whose it is stays: the magic and this machine's identity.
    QVERIFY(journal.size() > 40);
    QCOMPARE(journal.left(40),
             QByteArray(layout::kJournalMagic, sizeof layout::kJournalMagic) + journal::MachineId());
    QCOMPARE(journal.mid(40).count('\0'), journal.size() - 40);
    CloseAllTables();

    // A mode the user chose is the user's; the journal is never more open.
    QVERIFY(
        QFile::setPermissions(notesPath(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    QCOMPARE(OpenScheduleTables(dir()).outcome, ScheduleOpen::Outcome::Opened);
    QVERIFY(SelectTable(NotesTable()));
    GoToFirst();
    QVERIFY(ModifyRecord({std::nullopt, Value::ofText("again")}));
    QCOMPARE(ModeOf(notesPath()), 0644);
    QCOMPARE(ModeOf(journalPath()), 0600);
    CloseAllTables();

    // A journal file found where the first change puts its journal is made private.
    QVERIFY(openNotes());
    QVERIFY(raw::WriteBytes(journalPath(), QByteArray(100, 'x')));
    QVERIFY(QFile::setPermissions(journalPath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    QVERIFY(AddRecord({Value::ofDateTime(45001), Value::ofText("x")}));
    QCOMPARE(ModeOf(journalPath()), 0600);
    CloseAllTables();

    // A file made over an existing one keeps the mode that one had.
    QVERIFY(QFile::setPermissions(tasks, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
    QVERIFY(CreateRecordFileAt(tasks, {{"n", 3, 20}}, true));
    QCOMPARE(ModeOf(tasks), 0640);
    QVERIFY(CreateRecordFileAt(inFolder(QStringLiteral("new.edb")), {{"n", 3, 20}}, false));
    QCOMPARE(ModeOf(inFolder(QStringLiteral("new.edb"))), 0600);
}

QTEST_GUILESS_MAIN(TestOtherPrograms)
#include "tst_otherprograms.moc"
