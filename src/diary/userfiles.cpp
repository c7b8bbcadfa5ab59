// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "diary/userfiles.h"

#include "sys/fileio.h"
#include "sys/posixio.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace store {

bool MayMakeFilesIn(const QString &folder)
{
    struct stat st {};
    return !folder.isEmpty() && io::Stat(folder, st) && S_ISDIR(st.st_mode)
        && io::MayAccess(folder, W_OK | X_OK);
}

QString WriteNewFile(const QString &path, const QByteArray &bytes)
{
    io::Fd fd(io::Create(path, O_WRONLY | O_EXCL | O_NOFOLLOW, 0600));
    if (fd.get() < 0)
        return io::SystemReason(errno);
    bool ok = io::WriteAt(fd.get(), bytes.constData(), bytes.size(), 0)
        && io::SyncFile(fd.get(), io::SyncSite::WordsKept);
    int error = errno;
    // A delayed write error shows at the close: the words are not kept then.
    if (!fd.close() && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        io::RemoveIfPossible(path);   // ours, made above: a part of the words is no keeping
        return io::SystemReason(error);
    }
    // The name too should outlive a power loss. Some file systems cannot
    // sync a folder; the words are on the disk all the same.
    const io::Fd folder(io::Open(QFileInfo(path).absolutePath(), O_RDONLY | O_DIRECTORY));
    if (folder.get() >= 0)
        static_cast<void>(io::SyncFile(folder.get(), io::SyncSite::WordsKeptNamed));
    return {};
}

QString ReadInput(const QString &file, std::int64_t largest, QByteArray &bytes,
                  const std::function<bool(QByteArrayView piece)> &more)
{
    const bool standardInput = file == QStringLiteral("-");
    const io::Fd opened(standardInput ? -1 : io::Open(file, O_RDONLY | O_NOCTTY));
    if (!standardInput && opened.get() < 0)
        return io::SystemReason(errno);
    const int fd = standardInput ? STDIN_FILENO : opened.get();
    // A file read at once into room made for it; a pipe in what it gives.
    struct stat st {};
    if (io::StatOpen(fd, st) && S_ISREG(st.st_mode)) {
        const std::int64_t room = std::clamp<std::int64_t>(st.st_size, 0, largest) + 1;
        bytes.reserve(static_cast<qsizetype>(room));
    }
    constexpr qsizetype kPiece = qsizetype(1) << 18;
    for (;;) {
        const qsizetype at = bytes.size();
        bytes.resize(at + (bytes.capacity() > at ? bytes.capacity() - at : kPiece));
        const std::int64_t n = io::ReadNext(fd, bytes.data() + at, bytes.size() - at);
        const int error = errno;
        bytes.resize(at + qsizetype(std::max<std::int64_t>(n, 0)));
        if (n < 0)
            return io::SystemReason(error);
        if (n == 0 || !more(QByteArrayView(bytes).sliced(at)))
            return {};
    }
}

HeldFiles::HeldFiles(const QStringList &paths)
{
    for (const QString &path : paths) {
        const int fd = io::Open(path, O_RDONLY);
        if (fd < 0)
            continue;
        m_fds.push_back(fd);
        if (!io::TryLockExclusive(fd))
            m_taken = false;
    }
}

HeldFiles::~HeldFiles()
{
    for (const int fd : m_fds)
        io::CloseKeepingError(fd);
}

MovedEntries MoveEntries(const QString &from, const QString &to, const QStringList &names)
{
    MovedEntries out;
    const auto in = [](const QString &folder, const QString &name) {
        return folder + u'/' + name;
    };
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (io::Rename(in(from, names[i]), in(to, names[i])))
            continue;
        out.failed = names[i];
        out.reason = io::SystemReason(errno);
        for (qsizetype back = 0; back < i; ++back)
            out.putBack = io::Rename(in(to, names[back]), in(from, names[back])) && out.putBack;
        break;
    }
    return out;
}

}   // namespace store
