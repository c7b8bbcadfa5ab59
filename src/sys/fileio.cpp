// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "sys/fileio.h"

#include "sys/posixio.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace store {

namespace {

// WriteVecAt hands pwritev at most this many pieces per call and passes the rest in later calls.
constexpr size_t kMaxPieces = 1024;   // what Linux takes in one pwritev

// Shared by every thread, unlike the test switches below.
bool syncEnabled = true;
// Per thread: a test stops the thread it drives, never the backup's beside it.
thread_local std::optional<std::int64_t> limit;
// Units granted since the last SetLimit or ResetUnitsUsed; CopyAt hands back the units of bytes it
// could not copy.
thread_local std::int64_t used = 0;
thread_local bool cut = false;   // the limit has refused some work: the machine has stopped
// Compared with each sync's site in Sync; nullopt matches no site.
thread_local std::optional<io::SyncSite> skipped;
thread_local io::Witness *witness = nullptr;
thread_local bool noLinks = false;
thread_local bool noRenameNoReplace = false;

// Takes up to `wanted` units; returns how many the limit grants.
std::int64_t take(std::int64_t wanted)
{
    // After the stop, nothing is granted and `used` no longer grows.
    if (cut)
        return 0;
    std::int64_t granted = wanted;
    // Example: limit 10, used 7, wanted 5 gives min(5, 3) = 3; `used` becomes 10 and `cut` is set,
    // so the next take grants 0. With no limit the whole of `wanted` is granted.
    if (limit)
        granted = std::max<std::int64_t>(0, std::min(wanted, *limit - used));
    used += granted;
    // Set only when less was granted than asked, so take(0) never stops the machine.
    cut = granted < wanted;
    return granted;
}

bool stopped()
{
    return cut;
}

// One unit for a change that is not bytes (create, truncate, link, rename, remove); a refusal
// fails like the machine stopping, with EIO.
bool takeOne()
{
    if (take(1) == 1)
        return true;
    errno = EIO;
    return false;
}

// The path in the file-name encoding that Qt uses for the local system.
QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

}   // namespace

void SetSyncEnabled(bool enabled)
{
    syncEnabled = enabled;
}

bool SyncEnabled()
{
    return syncEnabled;
}

namespace io {

const char *SyncSiteName(SyncSite site)
{
    switch (site) {
    case SyncSite::JournalWritten:
        return "journal written";
    case SyncSite::FileChanged:
        return "file changed";
    case SyncSite::JournalClosed:
        return "journal closed";
    case SyncSite::RewriteTailWritten:
        return "rewrite tail written";
    case SyncSite::JournalApplied:
        return "journal applied";
    case SyncSite::JournalCreated:
        return "journal created";
    case SyncSite::JournalRemoved:
        return "journal removed";
    case SyncSite::TailCut:
        return "tail cut";
    case SyncSite::NewFileWritten:
        return "new file written";
    case SyncSite::NewFileNamed:
        return "new file named";
    case SyncSite::MakingCopyNamed:
        return "making copy named";
    case SyncSite::MadeInPlace:
        return "made in place";
    case SyncSite::MakingCopyRemoved:
        return "making copy removed";
    case SyncSite::MadeInPlaceDropped:
        return "made in place dropped";
    case SyncSite::RestoredCopyWritten:
        return "restored copy written";
    case SyncSite::RefusedFileKept:
        return "refused file kept";
    case SyncSite::RestoredCopyNamed:
        return "restored copy named";
    case SyncSite::BackupsFolderMade:
        return "backups folder made";
    case SyncSite::BackupCopyWritten:
        return "backup copy written";
    case SyncSite::BackupFolderWritten:
        return "backup folder written";
    case SyncSite::BackupNamed:
        return "backup named";
    case SyncSite::BackupSetAside:
        return "backup set aside";
    case SyncSite::HistoryAppended:
        return "history appended";
    case SyncSite::HistoryWritten:
        return "history written";
    case SyncSite::HistoryNamed:
        return "history named";
    case SyncSite::WordsKept:
        return "words kept";
    case SyncSite::WordsKeptNamed:
        return "words kept named";
    }
    // Reached only for a value that is none of the enumerators above.
    return "?";
}

void SkipSync(std::optional<SyncSite> site)
{
    skipped = site;
}

void SetWitness(Witness *w)
{
    witness = w;
}

void SetNoLinks(bool links, bool renameNoReplace)
{
    noLinks = links;
    noRenameNoReplace = renameNoReplace;
}

// Starts a fresh count: clears both the units used and the stop.
void SetLimit(std::optional<std::int64_t> units)
{
    limit = units;
    used = 0;
    cut = false;
}

std::int64_t UnitsUsed()
{
    return used;
}

// Leaves the limit and any stop as they are.
void ResetUnitsUsed()
{
    used = 0;
}

int Create(const QString &path, int flags, unsigned mode)
{
    // The fault is checked before the unit is taken, so a faulted call costs no unit.
    if (io::Faulted(io::Call::Create))
        return -1;
    if (!takeOne())
        return -1;
    int fd;
    // Retried while interrupted; O_CLOEXEC is always added to the caller's flags.
    do
        fd = ::open(nativePath(path).constData(), flags | O_CREAT | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    // Only a descriptor that was really opened is told to the witness.
    if (fd >= 0 && witness)
        witness->created(path, fd);
    return fd;
}

bool WriteAt(int fd, const char *data, std::int64_t size, std::int64_t offset)
{
    if (io::Faulted(io::Call::Write))
        return false;
    // Without this check a zero-byte write would still succeed after the stop, since take(0)
    // grants all of nothing.
    if (stopped()) {
        errno = EIO;
        return false;
    }
    // Example: 3 units left and a 5-byte write puts 3 bytes in the file, tells the witness of
    // those 3, then fails with EIO.
    const std::int64_t granted = take(size);
    // Write the granted prefix for real, so that a cut-short write leaves
    // exactly what a crash in its middle could leave.
    std::int64_t done = 0;
    while (done < granted) {
        const ssize_t n = ::pwrite(fd, data + done, static_cast<size_t>(granted - done),
                                   static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A write that makes no progress would otherwise loop forever.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += n;
    }
    // Told only once all the granted bytes are in the file; an earlier failure returns before
    // this.
    if (witness && granted > 0)
        witness->written(fd, QByteArray(data, static_cast<qsizetype>(granted)), offset);
    if (granted < size) {
        errno = EIO;
        return false;
    }
    return true;
}

bool WriteVecAt(int fd, const struct iovec *pieces, int count, std::int64_t offset)
{
    if (io::Faulted(io::Call::Write))
        return false;
    if (stopped()) {
        errno = EIO;
        return false;
    }
    // The total asked, summed over all pieces, is what the limit is asked for.
    std::int64_t size = 0;
    for (int i = 0; i < count; ++i)
        size += static_cast<std::int64_t>(pieces[i].iov_len);
    // As WriteAt: only the granted prefix reaches the file.
    std::int64_t left = take(size);
    const bool whole = left == size;
    std::vector<struct iovec> rest;
    rest.reserve(static_cast<size_t>(count));
    // Cuts the pieces to the granted prefix. Example: pieces 4, 4, 4 with 6 granted give 4 and 2;
    // empty pieces are dropped.
    for (int i = 0; i < count && left > 0; ++i) {
        const auto length = std::min<std::int64_t>(left, static_cast<std::int64_t>(pieces[i].iov_len));
        if (length > 0)
            rest.push_back({pieces[i].iov_base, static_cast<size_t>(length)});
        left -= length;
    }
    // The witness sees the granted prefix as one write at `offset`, told before the system calls
    // are made.
    if (witness && !rest.empty()) {
        QByteArray joined;
        for (const struct iovec &piece : rest)
            joined.append(static_cast<const char *>(piece.iov_base), static_cast<qsizetype>(piece.iov_len));
        witness->written(fd, joined, offset);
    }
    size_t first = 0;
    std::int64_t at = offset;
    while (first < rest.size()) {
        // No more pieces per call than pwritev takes.
        const int pending = static_cast<int>(std::min<size_t>(rest.size() - first, kMaxPieces));
        const ssize_t n = ::pwritev(fd, rest.data() + first, pending, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        at += n;
        // Drop what was written; a piece written in part keeps its rest.
        auto done = static_cast<size_t>(n);
        // Example: pieces 4, 4, 2 and a write of 6 skip the first piece and leave the second
        // starting 2 bytes in, 2 bytes long.
        while (first < rest.size() && done >= rest[first].iov_len) {
            done -= rest[first].iov_len;
            ++first;
        }
        if (done > 0) {
            rest[first].iov_base = static_cast<char *>(rest[first].iov_base) + done;
            rest[first].iov_len -= done;
        }
    }
    // The prefix is in the file, but the write as a whole was cut short.
    if (!whole) {
        errno = EIO;
        return false;
    }
    return true;
}

bool Truncate(int fd, std::int64_t size)
{
    if (io::Faulted(io::Call::Truncate))
        return false;
    if (!takeOne())
        return false;
    int rc;
    do
        rc = ::ftruncate(fd, static_cast<off_t>(size));
    while (rc < 0 && errno == EINTR);
    if (rc == 0 && witness)
        witness->truncated(fd, size);
    return rc == 0;
}

namespace {

// The stop is checked first, so even a skipped site fails once the machine has stopped; a sync
// takes no unit.
bool Sync(int fd, SyncSite site, int (*sync)(int))
{
    if (stopped()) {
        errno = EIO;
        return false;
    }
    // A skipped sync succeeds without the witness hearing of it or the system syncing.
    if (skipped == site)
        return true;
    if (io::Faulted(io::Call::Sync))
        return false;
    // The witness is told before the sync and even when syncs are off, so a model of the disk
    // follows the same steps either way.
    if (witness)
        witness->synced(fd);
    // With syncs off, nothing is asked of the system.
    if (!syncEnabled)
        return true;
    int rc;
    do
        rc = sync(fd);
    while (rc < 0 && errno == EINTR);
    return rc == 0;
}

}   // namespace

bool SyncData(int fd, SyncSite site)
{
    return Sync(fd, site, ::fdatasync);
}

bool SyncFile(int fd, SyncSite site)
{
    return Sync(fd, site, ::fsync);
}

bool Remove(const QString &path)
{
    if (io::Faulted(io::Call::Remove))
        return false;
    if (!takeOne())
        return false;
    const bool ok = ::unlink(nativePath(path).constData()) == 0;
    if (ok && witness)
        witness->removed(path);
    return ok;
}

bool Link(const QString &from, const QString &to)
{
    if (io::Faulted(io::Call::Link))
        return false;
    // The simulated refusal takes no unit; after the stop it is passed over, so the call fails
    // with EIO from takeOne, as every call does then.
    if (noLinks && !stopped()) {
        errno = EPERM;
        return false;
    }
    if (!takeOne())
        return false;
    const bool ok = ::link(nativePath(from).constData(), nativePath(to).constData()) == 0;
    if (ok && witness)
        witness->linked(from, to);
    return ok;
}

bool Rename(const QString &from, const QString &to)
{
    if (io::Faulted(io::Call::Rename))
        return false;
    if (!takeOne())
        return false;
    const bool ok = ::rename(nativePath(from).constData(), nativePath(to).constData()) == 0;
    if (ok && witness)
        witness->renamed(from, to);
    return ok;
}

bool RenameNoReplace(const QString &from, const QString &to)
{
    if (io::Faulted(io::Call::Rename))
        return false;
    if (noRenameNoReplace && !stopped()) {
        errno = EINVAL;
        return false;
    }
    if (!takeOne())
        return false;
    const bool ok = ::renameat2(AT_FDCWD, nativePath(from).constData(), AT_FDCWD, nativePath(to).constData(),
                                RENAME_NOREPLACE)
        == 0;
    if (ok && witness)
        witness->renamed(from, to);
    return ok;
}

bool NoLinksHere(int error)
{
    // ENOTSUP is EOPNOTSUPP on Linux.
    return error == EPERM || error == EOPNOTSUPP || error == ENOSYS;
}

// EINVAL is how the system refuses the RENAME_NOREPLACE flag.
bool NoRenameNoReplaceHere(int error)
{
    return error == EINVAL || error == EOPNOTSUPP || error == ENOSYS;
}

bool SecondName(const QString &from, const QString &to)
{
    // Any failure other than "no links on this file system" is the caller's to handle, with errno
    // as the link left it.
    if (Link(from, to))
        return true;
    if (!NoLinksHere(errno))
        return false;
    int in;
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; O_NOFOLLOW refuses a symbolic
    // link.
    do
        in = io::Open(from, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    while (in < 0 && errno == EINTR);
    if (in < 0)
        return false;
    struct stat st {};
    int out = -1;
    // Only a regular file gets a copy; O_EXCL makes sure the copy never lands on an existing
    // entry.
    if (io::StatOpen(in, st)) {
        // Open for reading too: a test's witness reads the copy back.
        if (S_ISREG(st.st_mode))
            out = Create(to, O_RDWR | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0600);
        else
            errno = EINVAL;   // a FIFO or a device is never copied
    }
    // The copy takes the source's permission bits, setuid, setgid and sticky included.
    bool ok = out >= 0 && !io::Faulted(io::Call::ChangeMode) && ::fchmod(out, st.st_mode & 07777) == 0;
    // Copies a mebibyte at a time until CopyAt reports the end (0) or a failure (-1).
    for (std::int64_t at = 0; ok;) {
        const std::int64_t n = CopyAt(in, out, at, std::int64_t(1) << 20);
        ok = n >= 0;
        if (n <= 0)
            break;
        at += n;
    }
    // The copy is made durable before the caller goes on to rely on its name.
    ok = ok && SyncFile(out, SyncSite::NewFileWritten);
    // Kept so that the closes and the removal below do not change the errno the caller sees.
    const int error = errno;
    ::close(in);
    if (out >= 0) {
        ::close(out);
        // Only a file this call made itself is removed, which O_EXCL guarantees.
        if (!ok)
            static_cast<void>(Remove(to));
    }
    errno = error;
    return ok;
}

bool MakeFolder(const QString &path, unsigned mode)
{
    if (io::Faulted(io::Call::MakeFolder))
        return false;
    if (!takeOne())
        return false;
    const QByteArray native = nativePath(path);
    // An existing folder fails here with EEXIST; nothing is given to the witness.
    if (::mkdir(native.constData(), static_cast<mode_t>(mode)) != 0)
        return false;
    if (witness)
        witness->folderMade(path);
    // The umask only takes bits away, so the folder is never more open than
    // `mode`; the mode again gives back what it took. Through a descriptor of
    // the folder itself, in case the name was swapped for a link meanwhile.
    int fd;
    do
        fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    // Goes through a descriptor opened with O_NOFOLLOW and O_DIRECTORY, so a name swapped for a
    // link fails the open instead of changing the link's target.
    const bool moded = fd >= 0 && !io::Faulted(io::Call::ChangeMode)
        && ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
    // Saved before the close can change it.
    const int error = errno;
    if (fd >= 0)
        ::close(fd);
    if (!moded) {
        // The failure is reported either way; the witness hears of the removal only if the rmdir
        // succeeded.
        if (::rmdir(native.constData()) == 0 && witness)
            witness->folderRemoved(path);
        errno = error;
        return false;
    }
    return true;
}

bool ChangeMode(int fd, unsigned mode)
{
    if (io::Faulted(io::Call::ChangeMode))
        return false;
    if (!takeOne())
        return false;
    return ::fchmod(fd, static_cast<mode_t>(mode)) == 0;
}

bool RemoveFolder(const QString &path)
{
    if (io::Faulted(io::Call::Remove))
        return false;
    if (!takeOne())
        return false;
    const bool ok = ::rmdir(nativePath(path).constData()) == 0;
    if (ok && witness)
        witness->folderRemoved(path);
    return ok;
}

std::int64_t CopyAt(int in, int out, std::int64_t offset, std::int64_t size)
{
    if (io::Faulted(io::Call::Write))
        return -1;
    if (stopped()) {
        errno = EIO;
        return -1;
    }
    struct stat st {};
    if (!io::StatOpen(in, st))
        return -1;
    // Clamped to what the file still holds. Example: size 1 MiB, file 300 bytes, offset 100 gives
    // 200; an offset at or past the end gives 0.
    const std::int64_t wanted = std::max<std::int64_t>(0, std::min<std::int64_t>(size, st.st_size - offset));
    if (wanted == 0)
        return 0;
    // As WriteAt: only the granted prefix reaches the copy.
    const std::int64_t granted = take(wanted);
    std::int64_t copied = 0;
    bool inKernel = true;
    char buffer[1 << 16];
    while (copied < granted) {
        const std::int64_t at = offset + copied;
        ssize_t n = -1;
        // Local offsets are passed in, so neither descriptor's file position moves.
        if (inKernel) {
            auto from = static_cast<off_t>(at);
            auto to = static_cast<off_t>(at);
            n = ::copy_file_range(in, &from, out, &to, static_cast<size_t>(granted - copied), 0);
            if (n < 0 && errno == EINTR)
                continue;
            // Not between these two files: the same bytes through a buffer.
            if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
                inKernel = false;
                continue;
            }
        } else {
            n = ::pread(in, buffer,
                        static_cast<size_t>(std::min<std::int64_t>(granted - copied, sizeof buffer)),
                        static_cast<off_t>(at));
            if (n < 0 && errno == EINTR)
                continue;
            // Writes all of what was read before the next read; a failed or empty write turns into
            // a failure of the whole copy.
            for (ssize_t done = 0; n > 0 && done < n;) {
                const ssize_t w = ::pwrite(out, buffer + done, static_cast<size_t>(n - done),
                                           static_cast<off_t>(at + done));
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0) {
                    n = -1;
                    break;
                }
                done += w;
            }
        }
        if (n < 0)
            return -1;
        // The source ended before the granted count.
        if (n == 0)
            break;   // the file was cut meanwhile
        copied += n;
    }
    // Example: 200 granted but 150 copied hands 50 units back to `used`.
    used -= granted - copied;   // bytes the file no longer had: no work done
    // The copy's own bytes are read back and handed over; a short read hands over only what came
    // back.
    if (witness && copied > 0) {
        // What the copy wrote, read back from it: the kernel did not show it.
        QByteArray bytes(static_cast<qsizetype>(copied), Qt::Uninitialized);
        std::int64_t read = 0;
        while (read < copied) {
            const ssize_t n = ::pread(out, bytes.data() + read, static_cast<size_t>(copied - read),
                                      static_cast<off_t>(offset + read));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            read += n;
        }
        bytes.truncate(static_cast<qsizetype>(read));
        witness->written(out, bytes, offset);
    }
    // The prefix is copied, but the limit cut the copy short, so it fails like a stop.
    if (granted < wanted) {
        errno = EIO;
        return -1;
    }
    // May be fewer than `size` when the file was shorter or was cut meanwhile.
    return copied;
}

}   // namespace io

}   // namespace store
