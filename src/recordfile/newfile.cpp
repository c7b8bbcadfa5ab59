// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// Record files made: a new file's bytes written whole under a temporary
// name, synced, then given their name in one step.

#include "recordfile/opentables.h"

#include "core/cp936.h"
#include "recordfile/format.h"
#include "recordfile/journal.h"
#include "sys/fileio.h"
#include "sys/posixio.h"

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

QString MakingName(const QString &target)
{
    return target + QStringLiteral(".making");
}

namespace {

// Each byte of `file` is the one `copy` has there, or zero (what a stop or a
// power loss leaves of a write of `copy` begun in an empty file), and it is
// no longer than `copy`.
bool partOf(const QByteArray &file, const QByteArray &copy)
{
    if (file.size() > copy.size())
        return false;
    for (qsizetype i = 0; i < file.size(); ++i) {
        if (file[i] != copy[i] && file[i] != '\0')
            return false;
    }
    return true;
}

// Where the file system can neither link nor rename without replacing
// (exFAT through FUSE): the bytes are first kept whole beside the target as
// `<target>.making`, synced with its name, and only then is the target made
// (O_EXCL, never over an entry) and written in place. A stop anywhere
// leaves no target, or the copy beside a target that holds part of its
// bytes, which the next start completes (FinishMaking). The copy is locked
// while this runs, so that another copy starting then leaves it alone.
Status placeInPlace(const QString &target, const QByteArray &bytes, mode_t mode, int dirFd)
{
    const QString making = MakingName(target);
    const auto create = [&] {
        return io::Fd(io::Create(making, O_RDWR | O_EXCL | O_NOFOLLOW | O_NONBLOCK, journal::kPrivateMode));
    };
    io::Fd copy = create();
    if (copy.get() < 0 && errno == EEXIST) {
        // Left by a stop: completed (or dropped) first.
        if (Status finished = FinishMaking(target); !finished)
            return finished;
        copy = create();
    }
    if (copy.get() < 0)
        return io::Failure(making, errno);
    if (Status locked = io::LockExclusive(copy.get(), target); !locked)
        return locked;
    bool ok = io::ChangeMode(copy.get(), mode) && io::WriteAt(copy.get(), bytes.constData(), bytes.size(), 0)
        && io::SyncFile(copy.get(), io::SyncSite::NewFileWritten)
        && io::SyncFile(dirFd, io::SyncSite::MakingCopyNamed);
    if (!ok) {
        const Status s = io::Failure(making, errno);
        io::RemoveIfPossible(making);
        return s;
    }
    io::Fd file(io::Create(target, O_WRONLY | O_EXCL | O_NOFOLLOW | O_NONBLOCK, journal::kPrivateMode));
    if (file.get() < 0) {
        const Status s = io::Failure(target, errno);
        io::RemoveIfPossible(making);
        return s;
    }
    ok = io::ChangeMode(file.get(), mode) && io::WriteAt(file.get(), bytes.constData(), bytes.size(), 0)
        && io::SyncFile(file.get(), io::SyncSite::MadeInPlace)
        && io::SyncFile(dirFd, io::SyncSite::NewFileNamed);
    if (!ok) {
        // Nobody has used the part made; the copy goes only once it is gone
        // for good, or the next start completes the target from it. Without
        // the sync a power loss could bring back the part made without its
        // copy: a file too short to open.
        const Status s = io::Failure(target, errno);
        if (io::Remove(target) && io::SyncFile(dirFd, io::SyncSite::MadeInPlaceDropped))
            io::RemoveIfPossible(making);
        return s;
    }
    // Gone for good before anything is written to the file: a copy that came
    // back would be taken for one whose target was never completed.
    if (!io::Remove(making) || !io::SyncFile(dirFd, io::SyncSite::MakingCopyRemoved))
        return io::Failure(making, errno);
    return Status::success();
}

}   // namespace

Status FinishMaking(const QString &target)
{
    const QString making = MakingName(target);
    io::Fd copy(io::Open(making, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
    if (copy.get() < 0)
        return errno == ENOENT ? Status::success() : io::Failure(making, errno);
    struct stat st {};
    if (!io::StatOpen(copy.get(), st))
        return io::Failure(making, errno);
    if (!S_ISREG(st.st_mode))
        return io::Failure(making, EINVAL);
    if (Status locked = io::LockExclusive(copy.get(), target); !locked)
        return locked;
    const QString directory = QFileInfo(target).absolutePath();
    io::Fd dirFd(io::Open(directory, O_RDONLY | O_DIRECTORY));
    if (dirFd.get() < 0)
        return io::Failure(directory, errno);
    const auto dropCopy = [&] {
        if (!io::Remove(making) || !io::SyncFile(dirFd.get(), io::SyncSite::MakingCopyRemoved))
            return io::Failure(making, errno);
        return Status::success();
    };

    io::Fd file(io::Open(target, O_RDWR | O_NOFOLLOW | O_NONBLOCK));
    // Stopped before the target was made: the copy may be torn, and nothing used it.
    if (file.get() < 0 && errno == ENOENT)
        return dropCopy();
    if (file.get() < 0)
        return io::Failure(target, errno);
    if (Status locked = io::LockExclusive(file.get(), target); !locked)
        return locked;
    QByteArray bytes;
    QByteArray now;
    if (!io::ReadAll(copy.get(), bytes))
        return io::Failure(making, errno);
    if (!io::StatOpen(file.get(), st) || !io::ReadAll(file.get(), now))
        return io::Failure(target, errno);
    // The copy was whole and synced before the target was made. A target that
    // holds anything but part of it is not the one this copy was for (another
    // program put a file there since): it is left as it is, and the copy too.
    if (!S_ISREG(st.st_mode) || !partOf(now, bytes))
        return Status::success();
    if (now != bytes) {
        struct stat made {};
        if (!io::StatOpen(copy.get(), made))
            return io::Failure(making, errno);
        if (!io::ChangeMode(file.get(), made.st_mode & 07777)
            || !io::WriteAt(file.get(), bytes.constData(), bytes.size(), 0)
            || !io::SyncFile(file.get(), io::SyncSite::MadeInPlace))
            return io::Failure(target, errno);
    }
    return dropCopy();
}

namespace {

QString temporaryName(const QString &target, std::int64_t pid)
{
    return target + QStringLiteral(".%1.new").arg(pid);
}

}   // namespace

void DropLeftTemporaries(const QString &target)
{
    const QFileInfo info(target);
    const QString prefix = info.fileName() + u'.';
    const QStringList names = QDir(info.absolutePath())
                                  .entryList({prefix + QStringLiteral("*.new")},
                                             QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : names) {
        bool number = false;
        const std::int64_t pid =
            QStringView(name).sliced(prefix.size(), name.size() - prefix.size() - 4).toLongLong(&number);
        // Only the name PlaceFile gives: no sign, no leading zero.
        if (!number || pid <= 0 || name != prefix + QString::number(pid) + QStringLiteral(".new"))
            continue;
        const QString path = QDir(info.absolutePath()).filePath(name);
        struct stat st {};
        if (!io::StatNoFollow(path, st) || !S_ISREG(st.st_mode))
            continue;
        if (pid == ::getpid() || !io::ProcessRunning(pid))
            io::RemoveIfPossible(path);
    }
}

Status PlaceFile(const QString &target, const QByteArray &bytes, mode_t mode, bool replace, int dirFd)
{
    const QString temporary = temporaryName(target, ::getpid());
    io::Fd fd(io::Create(temporary, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK, journal::kPrivateMode));
    if (fd.get() < 0)
        return io::Failure(target, errno);
    struct stat made {};
    if (!io::StatOpen(fd.get(), made) || !S_ISREG(made.st_mode))
        return io::Failure(temporary, S_ISREG(made.st_mode) ? errno : EEXIST);
    bool ok = io::ChangeMode(fd.get(), mode) && io::WriteAt(fd.get(), bytes.constData(), bytes.size(), 0)
        && io::SyncFile(fd.get(), io::SyncSite::NewFileWritten);
    // A new name without replacing: a link, where the file system has none a
    // rename that refuses to replace, and where it has neither, in place.
    bool moved = replace;
    bool inPlace = false;
    if (ok && replace) {
        ok = io::Rename(temporary, target);
    } else if (ok) {
        ok = io::Link(temporary, target);
        if (!ok && io::NoLinksHere(errno)) {
            ok = moved = io::RenameNoReplace(temporary, target);
            inPlace = !ok && io::NoRenameNoReplaceHere(errno);
        }
    }
    int error = errno;
    // A rename leaves nothing behind; a link leaves the temporary name to drop.
    if (!ok || !moved)
        io::RemoveIfPossible(temporary);
    fd.reset();
    if (inPlace)
        return placeInPlace(target, bytes, mode, dirFd);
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
        if (old.get() >= 0 && !io::TryLockExclusive(old.get())) {
            return Status::failure(
                Status::Code::Locked,
                QStringLiteral("%1：文件正被另一个程序使用").arg(QDir::toNativeSeparators(target)));
        }
    }

    // A diary is private: a new file is its owner's alone; one made over an
    // existing file keeps the mode the user gave that one.
    struct stat was {};
    const mode_t mode = old.get() >= 0 && io::StatOpen(old.get(), was) && S_ISREG(was.st_mode)
        ? (was.st_mode & 07777)
        : journal::kPrivateMode;
    return open::PlaceFile(target, bytes, mode, replace, dirFd.get());
}

Status CreateRecordFile(const Text &name, const std::vector<FieldDescriptor> &fields)
{
    return CreateRecordFileAt(fileNameFor(name), fields, true);
}

}   // namespace store
