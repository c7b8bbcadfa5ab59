// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// A backup is made on a thread of its own while the program goes on. Its
// changes of the file system go through the store's seam (store/fileio.h)
// like every other, whose test switches belong to the thread that sets them,
// so a test stops the backup it drives and nothing else.
//
// "backups" is the user's folder as much as the program's: the user may link
// it elsewhere, put folders of their own in it, or link names in it to
// folders they care about. So the backup follows no link it finds there,
// changes the mode of nothing it did not make, and removes only what it made:
// a real folder holding nothing but its own two copies.
//
// The program may change a file while its copy is being made. A copy must be
// the file as it stood at one moment, so an inotify watch on the file is set
// before the copy starts: every write or cut of the file queues an event on
// it before the system call returns, and a copy with an event queued when it
// is done is made again. The copy itself is copy_file_range, which shares the
// blocks where the file system can (btrfs, XFS) and copies inside the kernel
// elsewhere.

#include "backups/backup.h"

#include "core/facts.h"
#include "recordfile/journal.h"
#include "sync/copies.h"
#include "sys/changewatch.h"
#include "sys/fileio.h"
#include "sys/posixio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <set>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store {

namespace {

constexpr int kDailyKept = 7;
// A user changes the schedule seconds apart at the most; a copy that many
// changes overlap in a row is given up rather than made forever.
constexpr int kCopyAttempts = 5;
constexpr int kMonthsKept = 12;
const QString kDayFormat = QStringLiteral("yyyy-MM-dd");
// Folders on their way in or out; whatever a crash leaves of them is removed
// by the next backup.
const QString kPartialPrefix = QStringLiteral(".partial-");
const QString kRemovingPrefix = QStringLiteral(".removing-");
constexpr ScheduleFile kCopies[] = {ScheduleFile::Notes, ScheduleFile::Tasks};

// Syncs the folder `path` at `site`; false with errno set. The program's
// folder may be reached through a link (an installation moved and linked
// back); a sync changes nothing, so it may follow one.
bool syncFolder(const QString &path, io::SyncSite site)
{
    const io::Fd fd(io::Open(path, O_RDONLY | O_DIRECTORY));
    return fd.get() >= 0 && io::SyncFile(fd.get(), site);
}

CopyMadeHook copyMadeHook;

// The entry itself, never what a link names; false when there is none.
bool entryOf(const QString &path, struct stat &st)
{
    return io::StatNoFollow(path, st);
}

bool isCopyName(const QString &name)
{
    return name == ScheduleFileName(ScheduleFile::Notes) || name == ScheduleFileName(ScheduleFile::Tasks);
}

// A sync tool that carries "backups" to another computer (the README asks
// users to leave it out; not all do) puts files of its own in a day's
// folder: a temporary file while it writes a copy, and a conflict copy of
// a copy when both computers made that day's backup. They are that day's
// backup as much as the copies, and keep nobody's folder from being one.
bool isSyncToolFile(const QString &name)
{
    return std::any_of(std::begin(kCopies), std::end(kCopies), [&](ScheduleFile file) {
        return IsConflictCopyOf(name, ScheduleFileName(file))
            || IsSyncTemporaryOf(name, ScheduleFileName(file));
    });
}

// Whether a sync tool is writing a file into `path` just now.
bool isArriving(const QString &path)
{
    const QStringList names = QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::System);
    return std::any_of(names.begin(), names.end(), [](const QString &name) {
        return std::any_of(std::begin(kCopies), std::end(kCopies), [&](ScheduleFile file) {
            return IsSyncTemporaryOf(name, ScheduleFileName(file));
        });
    });
}

// A folder as this file makes it: a real folder, not a link, holding the
// program's copies (both of them when `complete`) and nothing else but what
// a sync tool adds to them.
bool isOwnFolder(const QString &path, bool complete)
{
    struct stat st {};
    if (!entryOf(path, st) || !S_ISDIR(st.st_mode))
        return false;
    const QDir folder(path);
    const QStringList names = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                               | QDir::NoDotAndDotDot);
    if (complete && std::count_if(names.begin(), names.end(), isCopyName) != 2)
        return false;
    return std::all_of(names.begin(), names.end(), [&](const QString &name) {
        struct stat file {};
        return (isCopyName(name) || isSyncToolFile(name)) && entryOf(folder.filePath(name), file)
            && S_ISREG(file.st_mode);
    });
}

// Copies `source` to the new file `target` (0600) as it stood at one moment,
// and syncs the copy; see the top of this file. `notices` serve the whole
// backup.
Status copyWhole(watch::WriteNotices &notices, const QString &source, const QString &target)
{
    // Open for reading too, so that a test's witness can see what the kernel copied.
    const io::Fd out(io::Create(target, O_RDWR | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0600));
    // The mode again, whatever the umask took: these are someone's private notes.
    if (out.get() < 0 || !io::ChangeMode(out.get(), 0600))
        return io::Failure(target, errno);
    for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
        const int wd = notices.watch(QFile::encodeName(source));
        if (wd < 0)
            return io::Failure(source, errno);
        // A schedule file linked in from elsewhere is copied as what it names;
        // never waits on anything but a regular file.
        const io::Fd in(io::Open(source, O_RDONLY | O_NONBLOCK));
        if (in.get() < 0)
            return io::Failure(source, errno);
        if (struct stat st{}; !io::StatOpen(in.get(), st) || !S_ISREG(st.st_mode))
            return io::Failure(source, S_ISREG(st.st_mode) ? errno : EINVAL);
        if (attempt > 0 && !io::Truncate(out.get(), 0))
            return io::Failure(target, errno);
        for (std::int64_t done = 0;;) {
            const std::int64_t n = io::CopyAt(in.get(), out.get(), done, std::int64_t(1) << 30);
            if (n < 0)
                return io::Failure(target, errno);
            if (n == 0)
                break;
            done += n;
        }
        if (copyMadeHook)
            copyMadeHook(source);
        const int changed = notices.writtenSince(wd);
        if (changed < 0)
            return io::Failure(source, errno);
        if (changed > 0)
            continue;   // changed meanwhile
        if (!io::SyncFile(out.get(), io::SyncSite::BackupCopyWritten))
            return io::Failure(target, errno);
        return Status::success();
    }
    return Status::failure(Status::Code::Io,
                           QStringLiteral("%1：复制时一直在改动").arg(QDir::toNativeSeparators(source)));
}

// Removes a folder that isOwnFolder found to be this file's making; its two
// copies and a sync tool's conflict copies of them at most, so whatever
// else appears in it meanwhile (a sync tool's file being written included)
// keeps the folder.
void removeFolder(const QString &path)
{
    const QStringList names = QDir(path).entryList(QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &entry : names) {
        const bool conflictCopy = std::any_of(std::begin(kCopies), std::end(kCopies), [&](ScheduleFile file) {
            return IsConflictCopyOf(entry, ScheduleFileName(file));
        });
        const QString name = path + u'/' + entry;
        if (struct stat st{}; (isCopyName(entry) || conflictCopy) && entryOf(name, st) && S_ISREG(st.st_mode))
            io::RemoveIfPossible(name);
    }
    static_cast<void>(io::RemoveFolder(path));
}

QDate dayOf(const QString &folderName)
{
    if (folderName.size() != kDayFormat.size())
        return {};
    return QDate::fromString(folderName, kDayFormat);
}

// Takes the folder out of the date names first, so that a removal cut short
// never leaves a backup with one file. Anything but a backup of this file's
// making stays as it is.
void removeBackup(const QString &backups, QDate day)
{
    const QString folder = backups + u'/' + day.toString(kDayFormat);
    const QString aside = backups + u'/' + kRemovingPrefix + day.toString(kDayFormat);
    // One a sync tool is writing into waits for a later backup: taken from
    // under the tool, it would only be brought back.
    if (!isOwnFolder(folder, true) || isArriving(folder))
        return;
    if (struct stat st{}; entryOf(aside, st)) {
        if (!isOwnFolder(aside, false))
            return;
        removeFolder(aside);
    }
    // Its copies go only once the date name is gone for good: a power loss
    // must not bring back a dated folder that lost a copy.
    if (io::Rename(folder, aside) && syncFolder(backups, io::SyncSite::BackupSetAside)
        && isOwnFolder(aside, false))
        removeFolder(aside);
}

void removeLeftovers(const QString &backups)
{
    const QDir folder(backups);
    for (const QString &name :
         folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
        if ((name.startsWith(kPartialPrefix) || name.startsWith(kRemovingPrefix))
            && isOwnFolder(folder.filePath(name), false))
            removeFolder(folder.filePath(name));
    }
}

// "backups" as it is, or made owner-only when there is none. One that is
// there already keeps its mode: the folders and copies in it are private
// whatever it is.
Status makeBackupsDirectory(const QString &dataFolder)
{
    const QString backups = BackupsDirectory(dataFolder);
    struct stat st {};
    if (entryOf(backups, st)) {
        if (S_ISLNK(st.st_mode))
            return Status::failure(Status::Code::Io,
                                   QStringLiteral("“%1”是一个链接；备份只写在程序旁边真正的文件夹里")
                                       .arg(QDir::toNativeSeparators(backups)));
        if (!S_ISDIR(st.st_mode))
            return io::Failure(backups, ENOTDIR);
        return Status::success();
    }
    if (errno != ENOENT)
        return io::Failure(backups, errno);
    if (!io::MakeFolder(backups, 0700) || !syncFolder(dataFolder, io::SyncSite::BackupsFolderMade))
        return io::Failure(backups, errno);
    return Status::success();
}

}   // namespace

QString BackupsDirectory(const QString &dataFolder)
{
    return QDir(dataFolder).absoluteFilePath(QStringLiteral("backups"));
}

QString BackupFolder(const QString &dataFolder, QDate day)
{
    return BackupsDirectory(dataFolder) + u'/' + day.toString(kDayFormat);
}

bool BackupExists(const QString &dataFolder, QDate day)
{
    return isOwnFolder(BackupFolder(dataFolder, day), true);
}

Status WriteBackup(const QString &dataFolder, QDate day)
{
    const QDir directory(dataFolder);
    const QString backups = BackupsDirectory(dataFolder);
    const QString dayName = day.toString(kDayFormat);
    const QString folder = backups + u'/' + dayName;
    const QString partial = backups + u'/' + kPartialPrefix + dayName;

    if (Status s = makeBackupsDirectory(dataFolder); !s)
        return s;
    removeLeftovers(backups);
    if (struct stat st{}; entryOf(folder, st)) {
        // Made by an earlier start today, or by the other computer where a
        // sync tool carries "backups" (then still on its way, perhaps):
        // either way today's copies are there, and a second set under the
        // same name would only fight the sync tool over it.
        if (isOwnFolder(folder, true) || (isOwnFolder(folder, false) && isArriving(folder)))
            return Status::success();
        return Status::failure(Status::Code::Io,
                               QStringLiteral("“%1”已被别的文件或文件夹占用，它不是本程序做的备份")
                                   .arg(QDir::toNativeSeparators(folder)));
    }

    watch::WriteNotices notices;
    if (!notices.valid())
        return io::Failure(dataFolder, errno);
    if (!io::MakeFolder(partial, 0700))
        return io::Failure(partial, errno);
    Status s;
    for (ScheduleFile file : {ScheduleFile::Notes, ScheduleFile::Tasks}) {
        const QString name = ScheduleFileName(file);
        if (s)
            s = copyWhole(notices, directory.absoluteFilePath(name), partial + u'/' + name);
    }
    if (s && !syncFolder(partial, io::SyncSite::BackupFolderWritten))
        s = io::Failure(partial, errno);
    if (s && !io::Rename(partial, folder))
        s = io::Failure(folder, errno);
    if (!s) {
        if (isOwnFolder(partial, false))
            removeFolder(partial);
        return s;
    }
    // The rename is the moment the backup exists; it has to outlive a power loss
    // before any older one may go.
    if (!syncFolder(backups, io::SyncSite::BackupNamed)) {
        const Status synced = io::Failure(backups, errno);
        removeBackup(backups, day);
        return synced;
    }

    std::vector<QDate> made;
    for (const QDate &old : BackupDays(dataFolder)) {
        if (isOwnFolder(BackupFolder(dataFolder, old), true))
            made.push_back(old);
    }
    for (const QDate &old : BackupsToRemove(made, day)) {
        if (old != day)
            removeBackup(backups, old);
    }
    return Status::success();
}

void SetCopyMadeHook(CopyMadeHook hook)
{
    copyMadeHook = std::move(hook);
}

std::vector<QDate> BackupDays(const QString &dataFolder)
{
    std::vector<QDate> days;
    const QString backups = BackupsDirectory(dataFolder);
    if (struct stat st{}; !entryOf(backups, st) || !S_ISDIR(st.st_mode))
        return days;
    for (const QString &name :
         QDir(backups).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks)) {
        if (const QDate day = dayOf(name); day.isValid())
            days.push_back(day);
    }
    std::sort(days.begin(), days.end(), std::greater<>());
    return days;
}

std::vector<QDate> BackupsToRemove(std::vector<QDate> days, QDate today)
{
    std::sort(days.begin(), days.end(), std::greater<>());
    days.erase(std::unique(days.begin(), days.end()), days.end());

    std::set<QDate> kept(days.begin(),
                         days.begin() + std::min<qsizetype>(kDailyKept, qsizetype(days.size())));
    const QDate firstMonth = QDate(today.year(), today.month(), 1).addMonths(-(kMonthsKept - 1));
    const QDate afterToday = QDate(today.year(), today.month(), 1).addMonths(1);
    std::set<std::pair<int, int>> monthsSeen;
    for (const QDate &day : days) {   // newest first: the first of a month is its newest
        if (day >= firstMonth && day < afterToday && monthsSeen.insert({day.year(), day.month()}).second)
            kept.insert(day);
    }

    std::vector<QDate> removed;
    for (const QDate &day : days) {
        if (!kept.count(day))
            removed.push_back(day);
    }
    return removed;
}

}   // namespace store
