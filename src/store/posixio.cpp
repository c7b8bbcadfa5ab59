// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "store/posixio.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store::io {

// Closes any descriptor still held before taking `fd`; the default -1 leaves it holding none,
// which is how the destructor releases it.
void Fd::reset(int fd)
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

int Open(const QString &path, int flags)
{
    // O_CLOEXEC is added to every open, so no descriptor passes to a program this process execs.
    return ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
}

bool ReadAt(int fd, char *data, std::int64_t size, std::int64_t offset)
{
    std::int64_t done = 0;
    // pread may return fewer bytes than asked, so it loops until `size` bytes are in, retrying
    // EINTR.
    while (done < size) {
        const ssize_t n = ::pread(fd, data + done, static_cast<size_t>(size - done),
                                  static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        // Zero means the file ended first: 100 bytes at offset 950 of a 1000-byte file read 50,
        // then fail with EIO.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += n;
    }
    return true;
}

bool ReadAll(int fd, QByteArray &out)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    // Sized by fstat now; a file that shrinks meanwhile is cut to what was read, and growth past
    // this size is not read.
    out.resize(static_cast<qsizetype>(st.st_size));
    std::int64_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd, out.data() + done, static_cast<size_t>(out.size() - done),
                                  static_cast<off_t>(done));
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

QString SystemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

Status Failure(const QString &path, int error)
{
    return Status::failure(Status::Code::Io,
                           QStringLiteral("%1：%2").arg(QDir::toNativeSeparators(path), SystemReason(error)));
}

Status LockExclusive(int fd, const QString &path)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        return Status::success();
    // EWOULDBLOCK is the only errno meaning another holder; any other is an I/O failure.
    if (errno == EWOULDBLOCK)
        return Status::failure(Status::Code::Locked,
                               QStringLiteral("%1 已被另一个程序打开").arg(QDir::toNativeSeparators(path)));
    return Failure(path, errno);
}

}   // namespace store::io
