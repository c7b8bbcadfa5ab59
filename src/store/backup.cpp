// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// A backup is made on a thread of its own while the program goes on, so it
// does not go through the store's file system seam (store/fileio.h), whose
// counters belong to the user-interface thread: it makes its own system
// calls, and a test makes them fail with a real limit on file sizes.
// Putting a backup back happens at start, on the user-interface thread,
// through the seam like every other change of a schedule file.
//
// The program may change a file while its copy is being made. A copy must be
// the file as it stood at one moment, so an inotify watch on the file is set
// before the copy starts: every write or cut of the file queues an event on
// it before the system call returns, and a copy with an event queued when it
// is done is made again. The copy itself is copy_file_range, which shares the
// blocks where the file system can (btrfs, XFS) and copies inside the kernel
// elsewhere.

#include "store/backup.h"

#include "core/facts.h"
#include "store/fileio.h"
#include "store/journal.h"
#include "store/posixio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

#include <climits>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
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

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

bool syncFd(int fd)
{
    if (!SyncEnabled())
        return true;
    int rc;
    do
        rc = ::fsync(fd);
    while (rc < 0 && errno == EINTR);
    return rc == 0;
}

bool syncPath(const QString &directory)
{
    const io::Fd fd(::open(native(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.get() >= 0 && syncFd(fd.get());
}

CopyMadeHook copyMadeHook;

// Copies what is left of `in` to `out` (both at their offsets).
bool copyRest(int in, int out)
{
    bool inKernel = true;
    char buffer[1 << 16];
    for (;;) {
        if (inKernel) {
            const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, std::size_t(1) << 30, 0);
            if (n > 0)
                continue;
            if (n == 0)
                return true;
            if (errno == EINTR)
                continue;
            // Not between these two files: the same bytes through a buffer.
            if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
                return false;
            inKernel = false;
        }
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0)
                return false;
            done += w;
        }
    }
}

// Copies `source` to the new file `target` (0600) as it stood at one moment,
// and syncs the copy; see the top of this file.
Status copyWhole(const QString &source, const QString &target)
{
    for (int attempt = 0; attempt < kCopyAttempts; ++attempt) {
        const io::Fd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (watch.get() < 0 || ::inotify_add_watch(watch.get(), native(source).constData(), IN_MODIFY) < 0)
            return io::Failure(source, errno);
        // Never waits on, nor follows a link to, anything but a regular file.
        const io::Fd in(::open(native(source).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        if (in.get() < 0)
            return io::Failure(source, errno);
        if (struct stat st{}; ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
            return io::Failure(source, S_ISREG(st.st_mode) ? errno : EINVAL);
        io::Fd out(::open(native(target).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600));
        // The mode again, whatever the umask: these are someone's private notes.
        if (out.get() < 0 || ::fchmod(out.get(), 0600) != 0 || !copyRest(in.get(), out.get()))
            return io::Failure(target, errno);
        if (copyMadeHook)
            copyMadeHook(source);
        char event[sizeof(struct inotify_event) + NAME_MAX + 1];
        if (::read(watch.get(), event, sizeof event) >= 0)
            continue;   // changed meanwhile
        if (errno != EAGAIN)
            return io::Failure(source, errno);
        if (!syncFd(out.get()) || !out.close())
            return io::Failure(target, errno);
        return Status::success();
    }
    return Status::failure(Status::Code::Io,
                           QStringLiteral("%1：复制时一直在改动").arg(QDir::toNativeSeparators(source)));
}

// Removes a folder of plain files, as this file makes them. Anything else
// inside keeps the folder.
void removeFolder(const QString &path)
{
    const QDir folder(path);
    for (const QString &name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System))
        ::unlink(native(folder.filePath(name)).constData());
    ::rmdir(native(path).constData());
}

QDate dayOf(const QString &folderName)
{
    if (folderName.size() != kDayFormat.size())
        return {};
    return QDate::fromString(folderName, kDayFormat);
}

// Takes the folder out of the date names first, so that a removal cut short
// never leaves a backup with one file.
void removeBackup(const QString &backups, QDate day)
{
    const QString aside = backups + u'/' + kRemovingPrefix + day.toString(kDayFormat);
    removeFolder(aside);
    if (::rename(native(backups + u'/' + day.toString(kDayFormat)).constData(), native(aside).constData())
        == 0)
        removeFolder(aside);
}

void removeLeftovers(const QString &backups)
{
    const QDir folder(backups);
    for (const QString &name : folder.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        if (name.startsWith(kPartialPrefix) || name.startsWith(kRemovingPrefix))
            removeFolder(folder.filePath(name));
    }
}

Status makeBackupsDirectory(const QString &programDirectory)
{
    const QString backups = BackupsDirectory(programDirectory);
    if (::mkdir(native(backups).constData(), 0700) == 0) {
        if (::chmod(native(backups).constData(), 0700) != 0 || !syncPath(programDirectory))
            return io::Failure(backups, errno);
        return Status::success();
    }
    if (errno != EEXIST)
        return io::Failure(backups, errno);
    struct stat st {};
    if (::stat(native(backups).constData(), &st) != 0)
        return io::Failure(backups, errno);
    if (!S_ISDIR(st.st_mode))
        return io::Failure(backups, ENOTDIR);
    if ((st.st_mode & 07777) != 0700 && ::chmod(native(backups).constData(), 0700) != 0)
        return io::Failure(backups, errno);
    return Status::success();
}

// The whole file, read to its end; `error` is 0 or the system's reason.
QByteArray readWhole(const QString &path, int &error)
{
    // A backup folder is the user's to fill: a FIFO there is never waited on.
    const io::Fd fd(::open(native(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        error = errno;
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        error = EINVAL;
        return {};
    }
    QByteArray bytes(static_cast<qsizetype>(st.st_size), Qt::Uninitialized);
    qsizetype done = 0;
    for (;;) {
        if (done == bytes.size())
            bytes.resize(done + (1 << 16));   // the file grew since fstat
        const ssize_t n = ::read(fd.get(), bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            return {};
        }
        if (n == 0)
            break;
        done += n;
    }
    bytes.truncate(done);
    error = 0;
    return bytes;
}

}   // namespace

QString BackupsDirectory(const QString &programDirectory)
{
    return QDir(programDirectory).absoluteFilePath(QStringLiteral("backups"));
}

QString BackupFolder(const QString &programDirectory, QDate day)
{
    return BackupsDirectory(programDirectory) + u'/' + day.toString(kDayFormat);
}

bool BackupExists(const QString &programDirectory, QDate day)
{
    return QFileInfo(BackupFolder(programDirectory, day)).isDir();
}

Status WriteBackup(const QString &programDirectory, QDate day)
{
    const QDir directory(programDirectory);
    const QString backups = BackupsDirectory(programDirectory);
    const QString dayName = day.toString(kDayFormat);
    const QString folder = backups + u'/' + dayName;
    const QString partial = backups + u'/' + kPartialPrefix + dayName;

    if (Status s = makeBackupsDirectory(programDirectory); !s)
        return s;
    removeLeftovers(backups);
    if (QFileInfo::exists(folder))   // made by an earlier start today
        return Status::success();

    if (::mkdir(native(partial).constData(), 0700) != 0 || ::chmod(native(partial).constData(), 0700) != 0)
        return io::Failure(partial, errno);
    Status s;
    for (ScheduleFile file : {ScheduleFile::Notes, ScheduleFile::Tasks}) {
        const QString name = ScheduleFileName(file);
        if (s)
            s = copyWhole(directory.absoluteFilePath(name), partial + u'/' + name);
    }
    if (s && !syncPath(partial))
        s = io::Failure(partial, errno);
    if (s && ::rename(native(partial).constData(), native(folder).constData()) != 0)
        s = io::Failure(folder, errno);
    if (!s) {
        removeFolder(partial);
        return s;
    }
    // The rename is the moment the backup exists; it has to outlive a power loss
    // before any older one may go.
    if (!syncPath(backups)) {
        const Status synced = io::Failure(backups, errno);
        removeBackup(backups, day);
        return synced;
    }

    for (const QDate &old : BackupsToRemove(BackupDays(programDirectory), day)) {
        if (old != day)
            removeBackup(backups, old);
    }
    return Status::success();
}

void SetCopyMadeHook(CopyMadeHook hook)
{
    copyMadeHook = std::move(hook);
}

std::vector<QDate> BackupDays(const QString &programDirectory)
{
    std::vector<QDate> days;
    const QDir backups(BackupsDirectory(programDirectory));
    for (const QString &name : backups.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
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

std::optional<FoundBackup> NewestGoodBackup(const QString &programDirectory, ScheduleFile which)
{
    for (const QDate &day : BackupDays(programDirectory)) {
        const QString path = BackupFolder(programDirectory, day) + u'/' + ScheduleFileName(which);
        if (CheckCopy(path, which).ok())
            return FoundBackup{day, path};
    }
    return std::nullopt;
}

Status RestoreBackup(const QString &programDirectory, ScheduleFile which, const QString &backupPath,
                     const QDateTime &now, QString *keptAs)
{
    const QDir directory(programDirectory);
    const QString target = directory.absoluteFilePath(ScheduleFileName(which));
    const QString temporary = target + QStringLiteral(".restoring");

    int error = 0;
    const QByteArray bytes = readWhole(backupPath, error);
    if (error != 0)
        return io::Failure(backupPath, error);

    // The refused file is held as the program would hold it, so that a copy
    // of the program starting meanwhile cannot be using it.
    const io::Fd refused(::open(native(target).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (refused.get() < 0)
        return io::Failure(target, errno);
    if (::flock(refused.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return Status::failure(
                Status::Code::Locked,
                QStringLiteral("%1 已被另一个程序打开").arg(QDir::toNativeSeparators(target)));
        return io::Failure(target, errno);
    }
    struct stat st {};
    if (::fstat(refused.get(), &st) != 0)
        return io::Failure(target, errno);
    const io::Fd dirFd(
        ::open(native(directory.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dirFd.get() < 0)
        return io::Failure(directory.absolutePath(), errno);

    // Owner-only from the start; then the mode the refused file had.
    io::Fd copy(io::Create(temporary, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK, 0600));
    bool ok = copy.get() >= 0 && ::fchmod(copy.get(), st.st_mode & 0777) == 0
        && io::WriteAt(copy.get(), bytes.constData(), bytes.size(), 0)
        && io::SyncFile(copy.get(), io::SyncSite::RestoredCopyWritten);
    if (!ok) {
        const Status s = io::Failure(temporary, errno);
        io::RemoveIfPossible(temporary);
        return s;
    }

    // A second name for the refused file first, one that is free: it is never
    // overwritten, and it still holds the file if the rename below fails.
    const QString stem = target + QStringLiteral(".damaged-")
        + now.toString(QLatin1StringView(core::kStampFormat));
    QString kept = stem;
    for (int n = 2; !io::Link(target, kept); ++n) {
        if (errno != EEXIST || n > 100) {
            const Status s = io::Failure(kept, errno);
            io::RemoveIfPossible(temporary);
            return s;
        }
        kept = stem + u'-' + QString::number(n);
    }
    // The second name reaches the disk before the rename can: a power loss
    // that kept the rename and lost the link would lose the refused file.
    if (!io::SyncFile(dirFd.get(), io::SyncSite::RefusedFileKept)) {
        const Status s = io::Failure(directory.absolutePath(), errno);
        io::RemoveIfPossible(kept);
        io::RemoveIfPossible(temporary);
        return s;
    }
    if (!io::Rename(temporary, target)) {
        const Status s = io::Failure(target, errno);
        io::RemoveIfPossible(kept);
        io::RemoveIfPossible(temporary);
        return s;
    }
    // A journal goes with the file it belongs to (the next open would remove it
    // as another file's journal).
    const QString journalPath = journal::PathFor(target);
    if (io::Link(journalPath, journal::PathFor(kept)))
        io::RemoveIfPossible(journalPath);
    // The copy is in place by now, whatever this says: the next start finds
    // it, or, if the rename did not reach the disk, the refused file again.
    if (!io::SyncFile(dirFd.get(), io::SyncSite::RestoredCopyNamed))
        return io::Failure(directory.absolutePath(), errno);
    if (keptAs)
        *keptAs = kept;
    return Status::success();
}

}   // namespace store
