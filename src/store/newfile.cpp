// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// Record files made: a new file's bytes written whole under a temporary
// name, synced, then given their name in one step.

#include "store/opentables.h"

#include "core/cp936.h"
#include "store/fileio.h"
#include "store/format.h"
#include "store/journal.h"
#include "store/posixio.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store {

namespace {

QString fileNameFor(const Text &name)
{
    QString path = core::FromCp936(name);
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".edb");
    return QDir::current().absoluteFilePath(path);
}

}   // namespace

namespace open {

Status PlaceFile(const QString &target, const QByteArray &bytes, mode_t mode, bool replace, int dirFd)
{
    const QString temporary = target + QStringLiteral(".%1.new").arg(::getpid());
    io::Fd fd(io::Create(temporary, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK, journal::kPrivateMode));
    if (fd.get() < 0)
        return io::Failure(target, errno);
    struct stat made {};
    if (::fstat(fd.get(), &made) != 0 || !S_ISREG(made.st_mode))
        return io::Failure(temporary, S_ISREG(made.st_mode) ? errno : EEXIST);
    bool ok = ::fchmod(fd.get(), mode) == 0 && io::WriteAt(fd.get(), bytes.constData(), bytes.size(), 0)
        && io::SyncFile(fd.get(), io::SyncSite::NewFileWritten);
    if (ok)
        ok = replace ? io::Rename(temporary, target) : io::Link(temporary, target);
    int error = errno;
    // A rename leaves nothing behind; a link leaves the temporary name to drop.
    if (!ok || !replace)
        io::RemoveIfPossible(temporary);
    if (ok && !io::SyncFile(dirFd, io::SyncSite::NewFileNamed)) {
        ok = false;
        error = errno;
    }
    if (!ok)
        return io::Failure(target, error);
    return Status::success();
}

}   // namespace open

Status CreateRecordFileAt(const QString &path, const std::vector<FieldDescriptor> &fields, bool replace)
{
    QByteArray bytes;
    if (Status built = format::BuildFile(fields, bytes); !built)
        return built;

    const QString target = QFileInfo(path).absoluteFilePath();
    const QString directory = QFileInfo(target).absolutePath();
    io::Fd dirFd(io::Open(directory, O_RDONLY | O_DIRECTORY));
    if (dirFd.get() < 0)
        return io::Failure(directory, errno);

    // Replacing a file that another process holds open would pull it from
    // under that process; its lock is held until the new file is in place.
    io::Fd old;
    if (replace) {
        old.reset(io::Open(target, O_RDWR | O_NONBLOCK));
        if (old.get() >= 0 && ::flock(old.get(), LOCK_EX | LOCK_NB) != 0) {
            return Status::failure(
                Status::Code::Locked,
                QStringLiteral("%1：文件正被另一个程序使用").arg(QDir::toNativeSeparators(target)));
        }
    }

    // A diary is private: a new file is its owner's alone; one made over an
    // existing file keeps the mode the user gave that one.
    struct stat was {};
    const mode_t mode = old.get() >= 0 && ::fstat(old.get(), &was) == 0 && S_ISREG(was.st_mode)
        ? (was.st_mode & 07777)
        : journal::kPrivateMode;
    return open::PlaceFile(target, bytes, mode, replace, dirFd.get());
}

Status CreateRecordFile(const Text &name, const std::vector<FieldDescriptor> &fields)
{
    return CreateRecordFileAt(fileNameFor(name), fields, true);
}

}   // namespace store
