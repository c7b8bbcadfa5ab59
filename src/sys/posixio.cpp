// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "sys/posixio.h"

#include "core/systemerror.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include <csignal>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store::io {

namespace {

// Wraps the POSIX calls that open, inspect, lock or read a file, and sends each one through a
// per-thread fault table before it reaches the system. Each wrapper first calls Faulted with its
// Call kind, which counts the call in callsMade and, when the count matches the CallFault that is
// set, sets errno and reports failure. ReadAll and ReadUpTo then ask nextRead whether this read is
// whole, failing or cut short. Setting either fault resets its counters, so `at` counts from that
// moment on the setting thread only.
thread_local std::optional<ReadFault> readFault;
thread_local std::int64_t readsMade = 0;
thread_local std::optional<CallFault> callFault;
// One slot per Call kind: ChangeMode is the last enumerator, so its value plus one is the count of
// kinds.
thread_local std::array<std::int64_t, static_cast<std::size_t>(Call::ChangeMode) + 1> callsMade{};

// How this read goes: whole, failing, or cut to `half` bytes at most.
enum class Fate { Whole, Fails, Short };
Fate nextRead()
{
    // Every read is counted, faulted or not, so a test can step `at` from 0 up to ReadsMade() and
    // hit each read in turn.
    const std::int64_t number = readsMade++;
    if (!readFault || readFault->at != number)
        return Fate::Whole;
    return readFault->shortRead ? Fate::Short : Fate::Fails;
}

// pread(2) under the read's fate; `left` is what a short read may still give.
ssize_t readPart(int fd, char *data, size_t size, off_t offset, Fate fate, std::int64_t &left)
{
    if (fate == Fate::Fails) {
        errno = EIO;
        return -1;
    }
    if (fate == Fate::Short)
        size = static_cast<size_t>(std::min<std::int64_t>(std::int64_t(size), left));
    if (size == 0)
        return 0;
    const ssize_t n = ::pread(fd, data, size, offset);
    // Only the bytes actually read are subtracted, since pread may return fewer than asked.
    if (n > 0 && fate == Fate::Short)
        left -= n;
    return n;
}

}   // namespace

void SetCallFault(std::optional<CallFault> fault)
{
    callFault = fault;
    callsMade.fill(0);
}

std::int64_t CallsMade(Call call)
{
    return callsMade.at(static_cast<std::size_t>(call));
}

bool Faulted(Call call)
{
    // Post-increment advances the counter even when no fault is set, so CallsMade counts every
    // call of the kind.
    const std::int64_t number = callsMade.at(static_cast<std::size_t>(call))++;
    if (!callFault || callFault->call != call || callFault->at != number)
        return false;
    errno = callFault->error;
    return true;
}

void SetReadFault(std::optional<ReadFault> fault)
{
    readFault = fault;
    readsMade = 0;
}

std::int64_t ReadsMade()
{
    return readsMade;
}

void Fd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

void CloseKeepingError(int fd)
{
    // close may overwrite errno, and the caller still needs the error of the failure that came
    // before.
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    errno = error;
}

int Open(const QString &path, int flags)
{
    if (Faulted(Call::Open))
        return -1;
    return ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
}

bool Stat(const QString &path, struct stat &st)
{
    return !Faulted(Call::Stat) && ::stat(QFile::encodeName(path).constData(), &st) == 0;
}

bool StatNoFollow(const QString &path, struct stat &st)
{
    return !Faulted(Call::Stat) && ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

bool StatOpen(int fd, struct stat &st)
{
    return !Faulted(Call::Stat) && ::fstat(fd, &st) == 0;
}

bool Stat(const QByteArray &nativePath, struct stat &st)
{
    return !Faulted(Call::Stat) && ::stat(nativePath.constData(), &st) == 0;
}

QString LinkTarget(const QString &path)
{
    if (Faulted(Call::Stat))
        return {};
    QByteArray target(4096, '\0');
    const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target.data(), size_t(target.size()));
    // On failure readlink gives -1, which max turns into an empty result. readlink adds no
    // terminator, so the truncate to n is what ends the text.
    target.truncate(std::max<ssize_t>(n, 0));
    return QFile::decodeName(target);
}

bool MayAccess(const QString &path, int mode)
{
    return !Faulted(Call::Stat) && ::access(QFile::encodeName(path).constData(), mode) == 0;
}

int Duplicate(int fd)
{
    if (Faulted(Call::Open))
        return -1;
    return ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

bool ReadAt(int fd, char *data, std::int64_t size, std::int64_t offset)
{
    // What a file that ends early gives is a failure here, not a count.
    const std::int64_t n = ReadUpTo(fd, data, size, offset);
    // A negative n already carries errno from ReadUpTo; only a short count needs EIO set here.
    if (n >= 0 && n < size)
        errno = EIO;
    return n == size;
}

bool ReadAll(int fd, QByteArray &out)
{
    if (Faulted(Call::Read))
        return false;
    const Fate fate = nextRead();
    struct stat st {};
    if (!StatOpen(fd, st))
        return false;
    // The buffer is sized from fstat. A file that shrank since then ends at a zero read, and the
    // truncate below drops the unread tail.
    out.resize(static_cast<qsizetype>(st.st_size));
    // A short fault lets through half of the size seen by fstat.
    std::int64_t left = out.size() / 2;
    std::int64_t done = 0;
    while (done < out.size()) {
        const ssize_t n = readPart(fd, out.data() + done, static_cast<size_t>(out.size() - done),
                                   static_cast<off_t>(done), fate, left);
        // EINTR is retried at the same offset, because done has not moved.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        done += n;
    }
    out.truncate(static_cast<qsizetype>(done));
    return true;
}

std::int64_t ReadUpTo(int fd, char *data, std::int64_t size, std::int64_t offset)
{
    if (Faulted(Call::Read))
        return -1;
    const Fate fate = nextRead();
    std::int64_t left = size / 2;
    std::int64_t done = 0;
    while (done < size) {
        const ssize_t n = readPart(fd, data + done, static_cast<size_t>(size - done),
                                   static_cast<off_t>(offset + done), fate, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

std::int64_t ReadNext(int fd, char *data, std::int64_t size)
{
    if (Faulted(Call::Read))
        return -1;
    ssize_t n;
    do
        n = ::read(fd, data, static_cast<size_t>(size));
    while (n < 0 && errno == EINTR);
    return n;
}

bool ProcessRunning(std::int64_t pid)
{
    // Signal 0 only checks that the process exists. EPERM means it exists but belongs to another
    // user. A pid of 0 or below is refused, because kill would treat it as a process group.
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

QString SystemReason(int error)
{
    return core::SystemErrorText(error);
}

Status Failure(const QString &path, int error)
{
    return Status::failure(Status::Code::Io,
                           QStringLiteral("%1：%2").arg(QDir::toNativeSeparators(path), SystemReason(error)));
}

Status LockExclusive(int fd, const QString &path)
{
    if (!Faulted(Call::Lock) && ::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return Status::success();
    // errno here comes either from Faulted or from flock; EWOULDBLOCK from the non-blocking flock
    // means another holder.
    if (errno == EWOULDBLOCK)
        return Status::failure(Status::Code::Locked,
                               QStringLiteral("%1 已被另一个程序打开").arg(QDir::toNativeSeparators(path)));
    return Failure(path, errno);
}

bool TryLockExclusive(int fd)
{
    return !Faulted(Call::Lock) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

bool LockShared(int fd)
{
    return !Faulted(Call::Lock) && ::flock(fd, LOCK_SH | LOCK_NB) == 0;
}

}   // namespace store::io
