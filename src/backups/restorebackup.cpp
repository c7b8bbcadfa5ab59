// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// Restoring a schedule file from a backup: the refused file is kept under a
// second name before the copy takes its place in one rename, so nothing the
// user had is ever deleted or overwritten.

#include "backups/backup.h"

#include "core/facts.h"
#include "recordfile/journal.h"
#include "sys/fileio.h"
#include "sys/posixio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store {

namespace {

// The whole file, read to its end; `error` is 0 or the system's reason.
QByteArray readWhole(const QString &path, int &error)
{
    // A backup folder is the user's to fill: a FIFO there is never waited on.
    const io::Fd fd(io::Open(path, O_RDONLY | O_NONBLOCK));
    struct stat st {};
    QByteArray bytes;
    if (fd.get() < 0 || !io::StatOpen(fd.get(), st))
        error = errno;
    else if (!S_ISREG(st.st_mode))
        error = EINVAL;
    else if (!io::ReadAll(fd.get(), bytes))
        error = errno;
    else
        error = 0;
    return error == 0 ? bytes : QByteArray();
}

}   // namespace

std::optional<FoundBackup> NewestGoodBackup(const QString &dataFolder, ScheduleFile which)
{
    for (const QDate &day : BackupDays(dataFolder)) {
        const QString path = BackupFolder(dataFolder, day) + u'/' + ScheduleFileName(which);
        if (CheckCopy(path, which).ok())
            return FoundBackup{day, path};
    }
    return std::nullopt;
}

Status RestoreBackup(const QString &dataFolder, ScheduleFile which, const QString &backupPath,
                     const QDateTime &now, QString *keptAs)
{
    // The name the program opens; its journal is named after it.
    const QString named = QDir(dataFolder).absoluteFilePath(ScheduleFileName(which));
    // A schedule file linked in from elsewhere (a synced folder, say) is put
    // back where the link points: the link stays as the user made it, later
    // notes go on reaching that folder, and the refused file is kept beside
    // itself, its bytes under a second name rather than a link to them.
    QString target = named;
    if (struct stat link{}; io::StatNoFollow(named, link) && S_ISLNK(link.st_mode)) {
        char *resolved = ::realpath(QFile::encodeName(named).constData(), nullptr);
        if (!resolved)
            return io::Failure(named, errno);
        target = QFile::decodeName(resolved);
        ::free(resolved);   // NOLINT(cppcoreguidelines-no-malloc): realpath's own allocation
    }
    const QDir directory = QFileInfo(target).absoluteDir();
    const QString temporary = target + QStringLiteral(".restoring");

    int error = 0;
    const QByteArray bytes = readWhole(backupPath, error);
    if (error != 0)
        return io::Failure(backupPath, error);

    // The refused file is held as the program would hold it, so that a copy
    // of the program starting meanwhile cannot be using it.
    const io::Fd refused(io::Open(target, O_RDONLY | O_NONBLOCK | O_NOFOLLOW));
    if (refused.get() < 0)
        return io::Failure(target, errno);
    if (Status locked = io::LockExclusive(refused.get(), named); !locked)
        return locked;
    struct stat st {};
    if (!io::StatOpen(refused.get(), st))
        return io::Failure(target, errno);
    // Only a file is replaced: a FIFO or a device under the name stays what it is.
    if (!S_ISREG(st.st_mode))
        return io::Failure(target, EINVAL);
    const io::Fd dirFd(io::Open(directory.absolutePath(), O_RDONLY | O_DIRECTORY));
    if (dirFd.get() < 0)
        return io::Failure(directory.absolutePath(), errno);

    // Owner-only from the start; then the mode the refused file had.
    io::Fd copy(io::Create(temporary, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK, 0600));
    bool ok = copy.get() >= 0 && io::ChangeMode(copy.get(), st.st_mode & 0777)
        && io::WriteAt(copy.get(), bytes.constData(), bytes.size(), 0)
        && io::SyncFile(copy.get(), io::SyncSite::RestoredCopyWritten);
    if (!ok) {
        const Status s = io::Failure(temporary, errno);
        io::RemoveIfPossible(temporary);
        return s;
    }

    // A second name for the refused file first, one that is free: it is never
    // overwritten, and it still holds the file if the rename below fails. On a
    // file system without hard links it is a copy, made before the rename.
    const QString stem = target + QStringLiteral(".damaged-")
        + now.toString(QLatin1StringView(core::kStampFormat));
    QString kept = stem;
    for (int n = 2; !io::SecondName(target, kept); ++n) {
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
    // as another file's journal): beside the kept file, or, when the link
    // points to another disk, under the kept file's name beside the link.
    const QString journalPath = journal::PathFor(named);
    if (io::SecondName(journalPath, journal::PathFor(kept))
        || (errno == EXDEV && io::SecondName(journalPath, journal::PathFor(named + kept.mid(target.size())))))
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
