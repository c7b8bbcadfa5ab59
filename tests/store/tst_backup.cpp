// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// Daily backups: whole copies in a folder per day, which ones are kept, the
// newest one that passes every check, and putting one back in place of a
// refused file without ever losing the refused one.

#include "powerlosstree.h"
#include "rawfile.h"
#include "storetest.h"
#include "support/recordreader.h"

#include "backups/backup.h"
#include "diary/schedule.h"
#include "sys/fileio.h"
#include "sys/posixio.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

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

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

// Every entry under `root`, by its path from there, with what it is, its mode
// and what it holds (a file's bytes, a link's target, a device's numbers);
// links are described, never followed.
std::map<QString, QString> Snapshot(const QString &root)
{
    std::map<QString, QString> out;
    const std::function<void(const QString &)> walk = [&](const QString &relative) {
        const QDir dir(root + u'/' + relative);
        for (const QString &name :
             dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
            const QString at = relative.isEmpty() ? name : relative + u'/' + name;
            const QByteArray path = native(root + u'/' + at);
            struct stat st {};
            if (::lstat(path.constData(), &st) != 0) {
                out[at] = QStringLiteral("vanished");
                continue;
            }
            const QString mode = QString::number(st.st_mode & 07777, 8);
            if (S_ISLNK(st.st_mode)) {
                char target[4096];
                const ssize_t n = ::readlink(path.constData(), target, sizeof target);
                out[at] = u"link to "_s + QString::fromLocal8Bit(target, n < 0 ? 0 : n);
            } else if (S_ISDIR(st.st_mode)) {
                out[at] = u"folder "_s + mode;
                walk(at);
            } else if (S_ISREG(st.st_mode)) {
                QFile file(root + u'/' + at);
                const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : "(unreadable)";
                out[at] = u"file "_s + mode + u' '
                    + QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
            } else if (S_ISFIFO(st.st_mode)) {
                out[at] = u"fifo "_s + mode;
            } else {
                out[at] = u"device "_s + mode + u' ' + QString::number(major(st.st_rdev)) + u':'
                    + QString::number(minor(st.st_rdev));
            }
        }
    };
    walk(QString());
    return out;
}

// The entries of `snapshot` whose path none of `allowed` matches whole.
std::map<QString, QString> Outside(std::map<QString, QString> snapshot, const QStringList &allowed)
{
    for (auto it = snapshot.begin(); it != snapshot.end();) {
        const bool mayChange = std::any_of(allowed.begin(), allowed.end(), [&](const QString &pattern) {
            return QRegularExpression(QRegularExpression::anchoredPattern(pattern))
                .match(it->first)
                .hasMatch();
        });
        it = mayChange ? snapshot.erase(it) : std::next(it);
    }
    return snapshot;
}

QString Describe(const std::map<QString, QString> &snapshot)
{
    QStringList lines;
    for (const auto &[path, what] : snapshot)
        lines << path + u": "_s + what;
    return lines.join(u'\n');
}

}   // namespace

class TestBackup : public QObject, protected storetest::FolderFixture
{
    Q_OBJECT

private:
    QByteArray m_notes;   // the schedule of the rotation fixture
    QByteArray m_tasks;
    QString backups() const { return inFolder(QStringLiteral("backups")); }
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

    // The schedule files, and for `rotating` seven older backups (each holding
    // bytes of its own, the oldest due to go with today's) and what crashes
    // left of two more, in `root`.
    bool makeRotationFixture(const QString &root, bool rotating)
    {
        if (!QDir(root).removeRecursively() || !QDir().mkpath(root))
            return false;
        if (!raw::WriteBytes(root + u"/shiwu.edb"_s, m_notes)
            || !raw::WriteBytes(root + u"/renwu.edb"_s, m_tasks))
            return false;
        if (!rotating)
            return true;
        for (int i = 4; i <= 10; ++i) {
            const QString day = QStringLiteral("2026-12-%1").arg(i, 2, 10, QChar(u'0'));
            const QString folder = root + u"/backups/"_s + day;
            if (!QDir().mkpath(folder)
                || !raw::WriteBytes(folder + u"/shiwu.edb"_s, "notes of " + day.toLatin1())
                || !raw::WriteBytes(folder + u"/renwu.edb"_s, "tasks of " + day.toLatin1()))
                return false;
        }
        return QDir().mkpath(root + u"/backups/.partial-2026-12-09"_s)
            && raw::WriteBytes(root + u"/backups/.partial-2026-12-09/shiwu.edb"_s, "half")
            && QDir().mkpath(root + u"/backups/.removing-2026-11-30"_s)
            && raw::WriteBytes(root + u"/backups/.removing-2026-11-30/renwu.edb"_s, "tasks of 2026-11-30");
    }

    static QString sha1(const QByteArray &bytes)
    {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
    }

    // What the backups of `root` are: each dated folder with what its copies
    // hold, and every other entry by name.
    static QStringList backupsState(const QString &root)
    {
        QStringList state;
        const QString backups = root + u"/backups"_s;
        for (const QString &name :
             QDir(backups).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
            const QDate day = QDate::fromString(name, Qt::ISODate);
            if (day.isValid() && BackupExists(root, day)) {
                QFile notes(backups + u'/' + name + u"/shiwu.edb"_s);
                QFile tasks(backups + u'/' + name + u"/renwu.edb"_s);
                if (!notes.open(QIODevice::ReadOnly) || !tasks.open(QIODevice::ReadOnly))
                    state << name + u": unreadable"_s;
                else
                    state << name + u": "_s + sha1(notes.readAll()) + u' ' + sha1(tasks.readAll());
            } else {
                state << name + u": not a backup"_s;
            }
        }
        return state;
    }

    // A folder as the checks below see it: by paths from its root, what a
    // file holds (nullopt: none there) and what a folder holds.
    struct View {
        std::function<std::optional<QByteArray>(const QString &)> file;
        std::function<std::optional<QStringList>(const QString &)> folder;
    };

    static View diskView(const QString &root)
    {
        return {[root](const QString &path) -> std::optional<QByteArray> {
                    struct stat st {};
                    QFile file(root + u'/' + path);
                    if (::lstat(native(file.fileName()).constData(), &st) != 0 || !S_ISREG(st.st_mode)
                        || !file.open(QIODevice::ReadOnly))
                        return std::nullopt;
                    return file.readAll();
                },
                [root](const QString &path) -> std::optional<QStringList> {
                    struct stat st {};
                    const QString at = root + u'/' + path;
                    if (::lstat(native(at).constData(), &st) != 0)
                        return std::nullopt;
                    if (!S_ISDIR(st.st_mode))
                        return QStringList{u"(not a folder)"_s};
                    return QDir(at).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                                  | QDir::NoDotAndDotDot,
                                              QDir::Name);
                }};
    }

    // The tree a power loss left, without putting it on disk.
    static View treeView(const powerlosstree::Tree &tree)
    {
        const auto find = [&tree](const QString &path) -> std::optional<powerlosstree::Inode> {
            powerlosstree::Inode at = tree.root;
            for (const QString &part : path.split(u'/')) {
                const auto folder = tree.folders.find(at);
                if (folder == tree.folders.end())
                    return std::nullopt;
                const auto entry = folder->second.find(part);
                if (entry == folder->second.end())
                    return std::nullopt;
                at = entry->second;
            }
            return at;
        };
        return {[&tree, find](const QString &path) -> std::optional<QByteArray> {
                    const auto inode = find(path);
                    if (!inode || tree.folders.count(*inode))
                        return std::nullopt;
                    const auto file = tree.files.find(*inode);
                    return file == tree.files.end() ? QByteArray() : file->second;
                },
                [&tree, find](const QString &path) -> std::optional<QStringList> {
                    const auto inode = find(path);
                    if (!inode)
                        return std::nullopt;
                    const auto folder = tree.folders.find(*inode);
                    if (folder == tree.folders.end())
                        return QStringList{u"(not a folder)"_s};
                    QStringList names;
                    for (const auto &entry : folder->second)
                        names << entry.first;
                    return names;
                }};
    }

    // What must hold whenever the machine stops during the day's backup of
    // a rotation fixture: the schedule files untouched; every dated folder a
    // whole backup of its day; the old backups that stay, there; an old one
    // gone only once today's is there; today's there once WriteBackup said so.
    bool backupsSound(const View &view, bool rotating, bool reported, QString &why) const
    {
        if (view.file(u"shiwu.edb"_s) != m_notes || view.file(u"renwu.edb"_s) != m_tasks) {
            why = u"a schedule file changed"_s;
            return false;
        }
        const QDate today(2026, 12, 11);
        bool anyGone = false;
        bool todayThere = false;
        for (int i = 4; i <= 11; ++i) {
            const QDate day(2026, 12, i);
            const QString folder = u"backups/"_s + day.toString(Qt::ISODate);
            const std::optional<QStringList> names = view.folder(folder);
            const bool there = names.has_value();
            const QByteArray expectedNotes = day == today
                ? m_notes
                : "notes of " + day.toString(Qt::ISODate).toLatin1();
            const QByteArray expectedTasks = day == today
                ? m_tasks
                : "tasks of " + day.toString(Qt::ISODate).toLatin1();
            if (there
                && (*names != QStringList{u"renwu.edb"_s, u"shiwu.edb"_s}
                    || view.file(folder + u"/shiwu.edb"_s) != expectedNotes
                    || view.file(folder + u"/renwu.edb"_s) != expectedTasks)) {
                why = day.toString(Qt::ISODate) + u" is there but not whole: "_s + names->join(u", "_s);
                return false;
            }
            if (day == today) {
                todayThere = there;
                continue;
            }
            if (!rotating)
                continue;
            if (!there && i >= 5) {
                why = day.toString(Qt::ISODate) + u", which stays, is gone"_s;
                return false;
            }
            anyGone = anyGone || !there;
        }
        if (anyGone && !todayThere) {
            why = u"an old backup went before today's was there"_s;
            return false;
        }
        if (reported && !todayThere) {
            why = u"today's backup, reported made, is not there"_s;
            return false;
        }
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        SetFatalHandler(&storetest::ThrowFatal);
        QVERIFY(newFolder());
        QVERIFY(makeSchedule(1));
        m_notes = *ondisk::ReadBytes(notesPath());
        m_tasks = *ondisk::ReadBytes(tasksPath());
    }
    void init() { QVERIFY(newFolder()); }
    void cleanup()
    {
        SetSyncEnabled(true);
        dropFolder();
    }

    void copiesBothWholeOncePerDay();
    void copyOverlappedByAChangeMadeAgain();
    void keptBackups_data();
    void keptBackups();
    void olderBackupsRemovedAfterACopy();
    void newestGoodBackup();
    void restoreKeepsTheRefusedFile();
    void restoreStoppedAnywhere();
    void nothingOutsideItsOwnChanges_data();
    void nothingOutsideItsOwnChanges();
    void backupStoppedAnywhere_data();
    void backupStoppedAnywhere();
    void backupUnderPowerLoss_data();
    void backupUnderPowerLoss();
};

void TestBackup::copiesBothWholeOncePerDay()
{
    QVERIFY(makeSchedule(3));
    // What a crash left of an earlier backup on its way in.
    QVERIFY(makeBackup(QStringLiteral(".partial-2026-12-10"), "half", QByteArray()));
    // "backups" as the program makes it: left as it is from then on.
    QVERIFY(::chmod(native(backups()).constData(), 0700) == 0);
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
    raw::SetI32(countPastTheEnd, ondisk::kCountAt, 3);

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
            if (*ondisk::ReadBytes(inFolder(name)) == damaged)
                keptDamaged << name;
        }
        QVERIFY2(atName == damaged || !keptDamaged.isEmpty(), qPrintable(at));
        QCOMPARE(*ondisk::ReadBytes(backup), good);
    }
}

namespace {

// Twenty folders named by dates, a photo in each, under `folder`.
QStringList DatedPhotoFolders(const QString &folder)
{
    QStringList ops;
    for (int i = 1; i <= 20; ++i) {
        const QString dated = folder + QStringLiteral("/2026-11-%1").arg(i, 2, 10, QChar(u'0'));
        ops << u"dir "_s + dated << u"file "_s + dated + u"/photo.jpg"_s;
    }
    return ops;
}

// Ten backups of the program's own making, 2026-12-01 to 2026-12-10: with
// today's, four of them are due to go.
QStringList OwnBackups()
{
    QStringList ops;
    for (int i = 1; i <= 10; ++i)
        ops << QStringLiteral("own prog/backups/2026-12-%1").arg(i, 2, 10, QChar(u'0'));
    return ops;
}

}   // namespace

// The program's own changes are the dated folders it makes and removes, and
// the schedule file it puts back; everything else under the test's folder
// (the user's folders, links, FIFOs and device nodes, and their modes) is
// the same before and after, byte for byte.
void TestBackup::nothingOutsideItsOwnChanges_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("setup");
    QTest::addColumn<QStringList>("mayChange");
    QTest::addColumn<QString>("refusal");   // empty: the action succeeds
    QTest::addColumn<int>("ownLeft");       // dated folders of its own afterwards; -1: not counted

    const QString noMessage;
    const QString today = u"prog/backups/2026-12-11"_s;
    const QString foreign = u"不是本程序做的备份"_s;

    // "backups" itself.
    QTest::newRow("backups links to a folder of the user's")
        << u"backup"_s
        << (QStringList{u"dir user/photos"_s} + DatedPhotoFolders(u"user/photos"_s)
            + QStringList{u"link prog/backups ../user/photos"_s})
        << QStringList{} << u"是一个链接"_s << -1;
    QTest::newRow("backups holds the user's dated folders")
        << u"backup"_s << (QStringList{u"dir prog/backups 0755"_s} + DatedPhotoFolders(u"prog/backups"_s))
        << QStringList{today + u"(/.*)?"_s} << noMessage << 1;
    QTest::newRow("backups is a FIFO") << u"backup"_s << QStringList{u"fifo prog/backups"_s} << QStringList{}
                                       << QString::fromLocal8Bit(std::strerror(ENOTDIR)) << -1;
    QTest::newRow("backups is a device node")
        << u"backup"_s << QStringList{u"dev prog/backups"_s} << QStringList{}
        << QString::fromLocal8Bit(std::strerror(ENOTDIR)) << -1;

    // Links and the user's things among the backups, while old ones go.
    QTest::newRow("dated names and leftovers link to the user's folders")
        << u"backup"_s
        << (QStringList{u"dir user/photos"_s} + DatedPhotoFolders(u"user/photos"_s) + OwnBackups()
            + QStringList{u"link prog/backups/2020-02-02 ../../user/photos/2026-11-01"_s,
                          u"link prog/backups/2026-11-28 ../../user/photos/2026-11-02"_s,
                          u"link prog/backups/.partial-x ../../user/photos/2026-11-03"_s,
                          u"link prog/backups/.removing-2026-12-01 ../../user/photos/2026-11-04"_s,
                          u"link prog/backups/.partial-2026-12-05 ../../user/photos/2026-11-05"_s})
        // 2026-12-01 stays: the name it would be moved to on its way out is the user's.
        << QStringList{u"prog/backups/2026-12-(0[2-4]|11)(/.*)?"_s} << noMessage << 8;
    QTest::newRow("old dated folders holding more than the copies")
        << u"backup"_s
        << (OwnBackups()
            + QStringList{u"own prog/backups/2020-01-01"_s, u"file prog/backups/2020-01-01/photo.jpg"_s,
                          u"own prog/backups/2020-01-02"_s, u"file user/notes.txt"_s,
                          u"move prog/backups/2020-01-02/shiwu.edb user/moved.edb"_s,
                          u"link prog/backups/2020-01-02/shiwu.edb ../../../user/notes.txt"_s,
                          u"own prog/backups/2020-01-03"_s, u"fifo prog/backups/2020-01-03/pipe"_s,
                          u"dir prog/backups/.removing-2020-01-04"_s,
                          u"file prog/backups/.removing-2020-01-04/renwu.edb"_s,
                          u"file prog/backups/.removing-2020-01-04/photo.jpg"_s})
        << QStringList{u"prog/backups/2026-12-(0[1-4]|11)(/.*)?"_s} << noMessage << 7;

    // Today's name taken by anything but a backup of its own.
    QTest::newRow("today's name is a plain file")
        << u"backup"_s << QStringList{u"dir prog/backups"_s, u"file "_s + today} << QStringList{} << foreign
        << -1;
    QTest::newRow("today's name is a FIFO")
        << u"backup"_s << QStringList{u"dir prog/backups"_s, u"fifo "_s + today} << QStringList{} << foreign
        << -1;
    QTest::newRow("today's name is a device node")
        << u"backup"_s << QStringList{u"dir prog/backups"_s, u"dev "_s + today} << QStringList{} << foreign
        << -1;
    QTest::newRow("today's name links to a folder")
        << u"backup"_s
        << QStringList{u"dir user/mine"_s, u"file user/mine/photo.jpg"_s, u"dir prog/backups"_s,
                       u"link "_s + today + u" ../../user/mine"_s}
        << QStringList{} << foreign << -1;
    QTest::newRow("today's name is an empty folder of the user's")
        << u"backup"_s << QStringList{u"dir prog/backups"_s, u"dir "_s + today + u" 0755"_s} << QStringList{}
        << foreign << -1;
    QTest::newRow("today's folder holds a photo beside the copies")
        << u"backup"_s << QStringList{u"own "_s + today, u"file "_s + today + u"/photo.jpg"_s}
        << QStringList{} << foreign << -1;
    QTest::newRow("today's leftover name links to a folder")
        << u"backup"_s
        << QStringList{u"dir user/mine"_s, u"dir prog/backups"_s,
                       u"link prog/backups/.partial-2026-12-11 ../../user/mine"_s}
        << QStringList{} << u".partial-2026-12-11"_s << -1;

    // The schedule files themselves.
    QTest::newRow("notes linked in from a synced folder")
        << u"backup"_s
        << QStringList{u"dir user/synced"_s, u"move prog/shiwu.edb user/synced/shiwu.edb"_s,
                       u"link prog/shiwu.edb ../user/synced/shiwu.edb"_s}
        << QStringList{u"prog/backups(/.*)?"_s} << noMessage << 1;
    // An installation moved and linked back: the program's folder itself is
    // reached through a link, which the backup may go through.
    QTest::newRow("the program's folder reached through a link")
        << u"backup through link"_s << QStringList{u"link proglink prog"_s}
        << QStringList{u"prog/backups(/.*)?"_s} << noMessage << 1;
    QTest::newRow("notes are a FIFO")
        << u"backup"_s << QStringList{u"move prog/shiwu.edb user/old.edb"_s, u"fifo prog/shiwu.edb"_s}
        << QStringList{u"prog/backups"_s} << QString::fromLocal8Bit(std::strerror(EINVAL)) << -1;

    // Putting a backup back in place of refused notes.
    const QStringList refused{u"own prog/backups/2026-12-10"_s, u"damage prog/shiwu.edb"_s,
                              u"journal prog/shiwu.edb-journal"_s};
    QTest::newRow("restore: notes linked in from a synced folder")
        << u"restore"_s
        << (QStringList{u"dir user/synced"_s, u"move prog/shiwu.edb user/synced/shiwu.edb"_s,
                        u"link prog/shiwu.edb ../user/synced/shiwu.edb"_s}
            + refused)
        << QStringList{u"user/synced/shiwu\\.edb(\\.damaged-20261212-093000(-journal)?)?"_s,
                       u"prog/shiwu\\.edb-journal"_s}
        << noMessage << -1;
    QTest::newRow("restore: notes linked through a second link")
        << u"restore"_s
        << (QStringList{u"dir user/real"_s, u"move prog/shiwu.edb user/real/shiwu.edb"_s,
                        u"link user/synced real"_s, u"link prog/shiwu.edb ../user/synced/shiwu.edb"_s}
            + refused)
        << QStringList{u"user/real/shiwu\\.edb(\\.damaged-20261212-093000(-journal)?)?"_s,
                       u"prog/shiwu\\.edb-journal"_s}
        << noMessage << -1;
    QTest::newRow("restore: the kept name is taken by a link")
        << u"restore"_s
        << (QStringList{u"dir user/mine"_s, u"link prog/shiwu.edb.damaged-20261212-093000 ../user/mine"_s}
            + refused)
        << QStringList{u"prog/shiwu\\.edb(\\.damaged-20261212-093000-2(-journal)?)?"_s,
                       u"prog/shiwu\\.edb-journal"_s}
        << noMessage << -1;
    QTest::newRow("restore: notes are a link to nothing")
        << u"restore"_s
        << QStringList{u"own prog/backups/2026-12-10"_s, u"move prog/shiwu.edb user/gone.edb"_s,
                       u"link prog/shiwu.edb ../user/gone.edb"_s, u"move user/gone.edb user/elsewhere.edb"_s}
        << QStringList{} << QString::fromLocal8Bit(std::strerror(ENOENT)) << -1;
    QTest::newRow("restore: notes are a FIFO")
        << u"restore"_s
        << QStringList{u"own prog/backups/2026-12-10"_s, u"move prog/shiwu.edb user/old.edb"_s,
                       u"fifo prog/shiwu.edb"_s}
        << QStringList{} << QString::fromLocal8Bit(std::strerror(EINVAL)) << -1;
    QTest::newRow("restore: notes are a device node")
        << u"restore"_s
        << QStringList{u"own prog/backups/2026-12-10"_s, u"move prog/shiwu.edb user/old.edb"_s,
                       u"dev prog/shiwu.edb"_s}
        << QStringList{} << QString::fromLocal8Bit(std::strerror(EINVAL)) << -1;
}

void TestBackup::nothingOutsideItsOwnChanges()
{
    QFETCH(QString, action);
    QFETCH(QStringList, setup);
    QFETCH(QStringList, mayChange);
    QFETCH(QString, refusal);
    QFETCH(int, ownLeft);

    const QString root = dir();
    const QString prog = inFolder(u"prog"_s);
    QVERIFY(QDir().mkpath(prog) && QDir().mkpath(inFolder(u"user"_s)));
    QCOMPARE(OpenScheduleTables(prog).outcome, Outcome::Opened);
    QVERIFY(SelectTable(NotesTable()));
    QVERIFY(AddRecord({Value::ofDateTime(46000), Value::ofText("note")}));
    CloseAllTables();
    const QByteArray goodNotes = *ondisk::ReadBytes(prog + u"/shiwu.edb"_s);
    const QByteArray tasks = *ondisk::ReadBytes(prog + u"/renwu.edb"_s);
    const QByteArray damaged(300, 'z');

    for (const QString &step : setup) {
        const QStringList w = step.split(u' ');
        const QString at = root + u'/' + w.value(1);
        const QByteArray path = native(at);
        bool done = false;
        if (w[0] == u"dir"_s)
            done = ::mkdir(path.constData(), 0700) == 0
                && (w.size() < 3 || ::chmod(path.constData(), w[2].toUInt(nullptr, 8)) == 0);
        else if (w[0] == u"file"_s)
            done = raw::WriteBytes(at, "photo of " + w[1].toUtf8());
        else if (w[0] == u"link"_s)
            done = ::symlink(native(w[2]).constData(), path.constData()) == 0;
        else if (w[0] == u"fifo"_s)
            done = ::mkfifo(path.constData(), 0644) == 0;
        else if (w[0] == u"dev"_s) {
            done = ::mknod(path.constData(), S_IFCHR | 0644, makedev(1, 3)) == 0;
            if (!done && errno == EPERM)
                QSKIP("device nodes cannot be made here (mknod needs CAP_MKNOD)");
        } else if (w[0] == u"move"_s)
            done = ::rename(path.constData(), native(root + u'/' + w[2]).constData()) == 0;
        else if (w[0] == u"damage"_s)
            done = raw::WriteBytes(at, damaged);
        else if (w[0] == u"journal"_s)
            done = raw::WriteBytes(at, "its journal");
        else if (w[0] == u"own"_s)
            done = QDir().mkpath(at) && raw::WriteBytes(at + u"/shiwu.edb"_s, goodNotes)
                && raw::WriteBytes(at + u"/renwu.edb"_s, tasks);
        QVERIFY2(done, qPrintable(step + u": "_s + QString::fromLocal8Bit(std::strerror(errno))));
    }
    const std::map<QString, QString> before = Snapshot(root);

    const QDate today(2026, 12, 11);
    QString kept;
    const Status result = action.startsWith(u"backup"_s)
        ? WriteBackup(action == u"backup"_s ? prog : inFolder(u"proglink"_s), today)
        : RestoreBackup(prog, ScheduleFile::Notes, prog + u"/backups/2026-12-10/shiwu.edb"_s,
                        QDateTime(QDate(2026, 12, 12), QTime(9, 30)), &kept);

    const std::map<QString, QString> after = Snapshot(root);
    QCOMPARE(Describe(Outside(after, mayChange)), Describe(Outside(before, mayChange)));
    if (refusal.isEmpty()) {
        QVERIFY2(result, qPrintable(result.reason));
    } else {
        QVERIFY(!result);
        QVERIFY2(result.reason.contains(refusal), qPrintable(result.reason));
        // Nothing of its own left behind either: no dated folder, no leftover.
        for (const auto &[path, what] : after) {
            QVERIFY2(before.count(path) || path == u"prog/backups"_s, qPrintable(path + u" was made"_s));
            static_cast<void>(what);
        }
    }

    if (action.startsWith(u"backup"_s)) {
        QCOMPARE(BackupExists(prog, today), refusal.isEmpty());
        if (refusal.isEmpty()) {
            // A copy of what the names held: through a link, the linked file.
            QCOMPARE(*ondisk::ReadBytes(prog + u"/backups/2026-12-11/shiwu.edb"_s), goodNotes);
            QCOMPARE(*ondisk::ReadBytes(prog + u"/backups/2026-12-11/renwu.edb"_s), tasks);
        }
        if (ownLeft >= 0) {
            int own = 0;
            for (const QDate &d : BackupDays(prog))
                own += BackupExists(prog, d) ? 1 : 0;
            QCOMPARE(own, ownLeft);
        }
        return;
    }
    if (!refusal.isEmpty())
        return;
    // Restored where the name leads; the refused bytes kept in a file of their own.
    QCOMPARE(*ondisk::ReadBytes(prog + u"/shiwu.edb"_s), goodNotes);
    struct stat st {};
    QVERIFY(::lstat(native(kept).constData(), &st) == 0);
    QVERIFY2(S_ISREG(st.st_mode), qPrintable(kept));
    QCOMPARE(*ondisk::ReadBytes(kept), damaged);
    QCOMPARE(*ondisk::ReadBytes(kept + u"-journal"_s), QByteArray("its journal"));
    QVERIFY(!QFileInfo::exists(prog + u"/shiwu.edb-journal"_s));
    QCOMPARE(OpenScheduleTables(prog).outcome, Outcome::Opened);
}

Q_DECLARE_METATYPE(io::SyncSite)
Q_DECLARE_METATYPE(io::Call)

void TestBackup::backupStoppedAnywhere_data()
{
    QTest::addColumn<bool>("rotating");
    QTest::newRow("the first backup") << false;
    QTest::newRow("old ones go, leftovers cleared") << true;
}

// Stopped after any amount of work, as by a crash: the backups as
// backupsSound says, and the next start ends where an unstopped one would.
void TestBackup::backupStoppedAnywhere()
{
    QFETCH(bool, rotating);
    SetSyncEnabled(false);   // a stop is a crash of the process: the disk keeps everything
    const QString root = inFolder(u"prog"_s);
    const QDate today(2026, 12, 11);
    // Where each step of the seam ends, as a count of units: the stops are
    // there, one before and one after, and halfway through each write.
    struct Steps : io::Witness {
        std::set<std::int64_t> ends;
        void mark(std::int64_t bytes = 0)
        {
            const std::int64_t end = io::UnitsUsed();
            for (std::int64_t at : {end - 1, end, end + 1, end - bytes / 2})
                ends.insert(at);
        }
        void written(int, const QByteArray &bytes, std::int64_t) override { mark(bytes.size()); }
        void truncated(int, std::int64_t) override { mark(); }
        void synced(int) override { mark(); }
        void created(const QString &, int) override { mark(); }
        void linked(const QString &, const QString &) override { mark(); }
        void renamed(const QString &, const QString &) override { mark(); }
        void removed(const QString &) override { mark(); }
        void folderMade(const QString &) override { mark(); }
        void folderRemoved(const QString &) override { mark(); }
    } steps;
    QVERIFY(makeRotationFixture(root, rotating));
    io::ResetUnitsUsed();
    io::SetWitness(&steps);
    QVERIFY(WriteBackup(root, today));
    io::SetWitness(nullptr);
    const std::int64_t whole = io::UnitsUsed();
    const QStringList reference = backupsState(root);
    QString why;
    QVERIFY2(backupsSound(diskView(root), rotating, true, why), qPrintable(why));
    QCOMPARE(modeOf(root + u"/backups"_s),
             rotating ? 0755 : 0700);   // made owner-only; the user's kept as it was
    QCOMPARE(reference.size(), rotating ? 7 : 1);
    // Every byte of both copies went through the seam.
    QVERIFY(whole > m_notes.size() + m_tasks.size());
    // The next two starts, today's again and tomorrow's, end where they would
    // after an unstopped backup (an old backup whose removal was cut short
    // goes with tomorrow's), whatever the stop left.
    const QDate tomorrow = today.addDays(1);
    QVERIFY(WriteBackup(root, tomorrow));
    const QStringList nextDay = backupsState(root);

    steps.ends.insert(0);
    for (const std::int64_t limit : steps.ends) {
        if (limit < 0 || limit >= whole)
            continue;
        const QString at = QStringLiteral("stopped after %1 of %2: ").arg(limit).arg(whole);
        QVERIFY(makeRotationFixture(root, rotating));
        io::SetLimit(limit);
        const bool made = WriteBackup(root, today).ok();
        io::SetLimit(std::nullopt);
        QVERIFY2(backupsSound(diskView(root), rotating, made, why), qPrintable(at + why));
        const Status next = WriteBackup(root, today);
        QVERIFY2(next, qPrintable(at + next.reason));
        QVERIFY2(BackupExists(root, today), qPrintable(at));
        const Status later = WriteBackup(root, tomorrow);
        QVERIFY2(later, qPrintable(at + later.reason));
        QCOMPARE(backupsState(root), nextDay);
    }
}

void TestBackup::backupUnderPowerLoss_data()
{
    QTest::addColumn<bool>("rotating");
    QTest::addColumn<std::optional<io::SyncSite>>("skipped");
    QTest::addColumn<std::optional<io::Call>>("failing");

    QTest::newRow("the first backup") << false << std::optional<io::SyncSite>() << std::optional<io::Call>();
    QTest::newRow("old ones go") << true << std::optional<io::SyncSite>() << std::optional<io::Call>();
    // Each sync is needed: without it, some power loss breaks a promise.
    for (const io::SyncSite site : {io::SyncSite::BackupsFolderMade, io::SyncSite::BackupCopyWritten,
                                    io::SyncSite::BackupFolderWritten, io::SyncSite::BackupNamed})
        QTest::addRow("the first backup without \"%s\"", io::SyncSiteName(site))
            << false << std::optional<io::SyncSite>(site) << std::optional<io::Call>();
    QTest::addRow("old ones go without \"%s\"", io::SyncSiteName(io::SyncSite::BackupSetAside))
        << true << std::optional<io::SyncSite>(io::SyncSite::BackupSetAside) << std::optional<io::Call>();
    // Each call of a kind failing in turn, and then the power going. A
    // backup links nothing, and its copies are made within the kernel, not
    // read.
    for (const auto &[kind, name] :
         {std::pair{io::Call::Stat, "stat"}, std::pair{io::Call::ChangeMode, "chmod"},
          std::pair{io::Call::Rename, "rename"}}) {
        QTest::addRow("the first backup, a %s failing", name)
            << false << std::optional<io::SyncSite>() << std::optional<io::Call>(kind);
        QTest::addRow("old ones go, a %s failing", name)
            << true << std::optional<io::SyncSite>() << std::optional<io::Call>(kind);
    }
}

// The power goes after every step of the backup, the disk keeping any part
// of what was not synced (tests/store/powerlosstree.h): the backups as
// backupsSound says, and the next start ends where it would have anyway.
// With a kind of call failing, each call of it fails in turn, and the power
// goes at every step from where the failure turned the backup aside.
void TestBackup::backupUnderPowerLoss()
{
    QFETCH(bool, rotating);
    QFETCH(std::optional<io::SyncSite>, skipped);
    QFETCH(std::optional<io::Call>, failing);
    const QString root = inFolder(u"prog"_s);
    const QString disk = inFolder(u"disk"_s);
    const QDate today(2026, 12, 11);

    const QDate tomorrow = today.addDays(1);
    QVERIFY(makeRotationFixture(root, rotating));
    QVERIFY(WriteBackup(root, today) && WriteBackup(root, tomorrow));
    const QStringList reference = backupsState(root);

    // One backup as the model saw it, and the calls of the failing kind it made.
    struct Recorded {
        Status made;
        powerlosstree::Tree initial;
        std::vector<powerlosstree::Op> ops;
        std::int64_t calls = 0;
    };
    const auto record = [&](std::optional<io::CallFault> fault, Recorded &out, QString &why) {
        if (!makeRotationFixture(root, rotating)) {
            why = u"no fixture"_s;
            return false;
        }
        powerlosstree::Recorder recorder;
        if (!recorder.begin(root, why))
            return false;
        io::SkipSync(skipped);
        io::SetCallFault(fault);
        out.made = WriteBackup(root, today);
        out.calls = failing ? io::CallsMade(*failing) : 0;
        io::SetCallFault(std::nullopt);
        io::SkipSync(std::nullopt);
        recorder.end();
        out.initial = recorder.initial();
        out.ops = recorder.ops();
        why = recorder.error();
        return why.isEmpty();
    };

    // Every power loss from the `first` step of `run`: the first broken
    // promise, or nothing.
    int states = 0;
    const auto powerLosses = [&](const Recorded &run, size_t first) {
        SetSyncEnabled(false);   // the state after the power loss is put on disk only to be read
        const auto syncsBack = qScopeGuard([] { SetSyncEnabled(true); });
        QString broken;
        size_t rerunAt = SIZE_MAX;
        const std::vector<powerlosstree::Op> &ops = run.ops;
        for (size_t stop = first; stop <= ops.size() && broken.isEmpty(); ++stop) {
            powerlosstree::ForEachPowerLoss(
                run.initial, ops, stop,
                [&](const powerlosstree::Tree &tree) {
                    const QString at =
                        QStringLiteral("power lost after %1 of %2 steps: ").arg(stop).arg(ops.size());
                    QString whyNot;
                    if (!backupsSound(treeView(tree), rotating, stop == ops.size() && run.made.ok(),
                                      whyNot)) {
                        broken = at + whyNot;
                        return false;
                    }
                    // The next two starts end where they would have anyway: on
                    // disk, for the first state of each point (the one that
                    // keeps none of the pending changes).
                    if (++states, rerunAt == stop)
                        return true;
                    rerunAt = stop;
                    if (!QDir(disk).removeRecursively() || !QDir().mkpath(disk)
                        || !powerlosstree::Materialize(disk, tree, whyNot)) {
                        broken = at + u"cannot put the disk in place: "_s + whyNot;
                        return false;
                    }
                    Status next = WriteBackup(disk, today);
                    if (next)
                        next = WriteBackup(disk, tomorrow);
                    if (!next || backupsState(disk) != reference) {
                        broken = at + u"the next start does not end as it should: "_s + next.reason + u"; "_s
                            + backupsState(disk).join(u", "_s);
                        return false;
                    }
                    return true;
                },
                64, 16);
        }
        return broken;
    };

    Recorded whole;
    QString why;
    QVERIFY2(record(std::nullopt, whole, why), qPrintable(why));
    QVERIFY2(whole.made, qPrintable(whole.made.reason));
    if (!failing) {
        const QString broken = powerLosses(whole, 0);
        if (skipped) {
            QVERIFY2(!broken.isEmpty(), "the sync was not missed");
            qInfo("without \"%s\": %s", io::SyncSiteName(*skipped), qPrintable(broken));
        } else {
            QVERIFY2(broken.isEmpty(), qPrintable(broken));
            qInfo("%d states after a power loss checked", states);
        }
        return;
    }

    // The backup reports the failure or gets past it; the diary and the
    // backups that stay are untouched either way.
    QVERIFY2(whole.calls > 0, "the backup makes no call of this kind");
    for (std::int64_t at = 0; at < whole.calls; ++at) {
        const QString where = u"call %1 of %2 failing: "_s.arg(at).arg(whole.calls);
        Recorded faulted;
        QVERIFY2(record(io::CallFault{*failing, at, EIO}, faulted, why), qPrintable(where + why));
        QVERIFY2(backupsSound(diskView(root), rotating, faulted.made.ok(), why), qPrintable(where + why));
        size_t same = 0;
        while (same < faulted.ops.size() && same < whole.ops.size()
               && faulted.ops[same].kind == whole.ops[same].kind
               && faulted.ops[same].name == whole.ops[same].name
               && faulted.ops[same].bytes == whole.ops[same].bytes
               && faulted.ops[same].offset == whole.ops[same].offset)
            ++same;
        const QString broken = powerLosses(faulted, same);
        QVERIFY2(broken.isEmpty(), qPrintable(where + broken));
    }
    qInfo("%lld failing calls, %d states after a power loss checked", static_cast<long long>(whole.calls),
          states);
}

QTEST_GUILESS_MAIN(TestBackup)
#include "tst_backup.moc"
