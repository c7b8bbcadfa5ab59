// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "store/fileio.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <vector>

#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

namespace store {

namespace {

// WriteVecAt splits a longer list of pieces into calls of at most this many.
constexpr size_t kMaxPieces = 1024;   // what Linux takes in one pwritev

bool syncEnabled = true;
// A budget of units. Create, Truncate, Remove, Link and Rename each cost one unit, and a write
// costs one unit per byte. With std::nullopt there is no limit.
std::optional<std::int64_t> limit;
// Counts every unit granted since the last SetLimit or ResetUnitsUsed, with or without a limit.
std::int64_t used = 0;
// Once set, every later take grants nothing. A smaller write that would still fit is refused too,
// so nothing happens after the first refusal.
bool cut = false;   // the limit has refused some work: the machine has stopped
// The one sync site whose sync is reported done without reaching the witness or the disk.
std::optional<io::SyncSite> skipped;
// Not owned here. It is told of each change only after the change succeeds.
io::Witness *witness = nullptr;

// Takes up to `wanted` units; returns how many the limit grants.
std::int64_t take(std::int64_t wanted)
{
    // Example: with limit 10, used 7 and wanted 5, granted is 3. Then used becomes 10 and cut
    // becomes true, so the next call returns 0 at once. Without a limit, everything wanted is
    // granted and cut stays false.
    if (cut)
        return 0;
    std::int64_t granted = wanted;
    if (limit)
        granted = std::max<std::int64_t>(0, std::min(wanted, *limit - used));
    used += granted;
    cut = granted < wanted;
    return granted;
}

bool stopped()
{
    return cut;
}

// A whole-file operation costs one unit. On refusal errno is EIO, so a caller's io::Failure(path,
// errno) reports it as an ordinary failed system call.
bool takeOne()
{
    if (take(1) == 1)
        return true;
    errno = EIO;
    return false;
}

QByteArray nativePath(const QString &path)
{
    return QFile::encodeName(path);
}

}   // namespace

// Read both by SyncData and SyncFile here and by the backup's own syncFd.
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
    // A value outside the listed sites falls through to "?".
    switch (site) {
    case SyncSite::JournalWritten:
        return "journal written";
    case SyncSite::FileChanged:
        return "file changed";
    case SyncSite::JournalZeroed:
        return "journal zeroed";
    case SyncSite::RecordAppended:
        return "record appended";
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
    case SyncSite::RestoredCopyWritten:
        return "restored copy written";
    case SyncSite::RefusedFileKept:
        return "refused file kept";
    case SyncSite::RestoredCopyNamed:
        return "restored copy named";
    }
    return "?";
}

// std::nullopt means no site is skipped, because an empty optional never equals a site.
void SkipSync(std::optional<SyncSite> site)
{
    skipped = site;
}

void SetWitness(Witness *w)
{
    witness = w;
}

// Also clears cut. In this file that is the only way to resume work after the limit has refused
// some.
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

// Leaves cut as it is, so this does not undo a refusal.
void ResetUnitsUsed()
{
    used = 0;
}

// The unit is taken before open. A refused Create returns -1 with EIO and creates nothing. O_CREAT
// and O_CLOEXEC are always added to the caller's flags.
int Create(const QString &path, int flags, unsigned mode)
{
    if (!takeOne())
        return -1;
    int fd;
    do
        fd = ::open(nativePath(path).constData(), flags | O_CREAT | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0 && witness)
        witness->created(path, fd);
    return fd;
}

// Example: writing 100 bytes with 40 units left writes the first 40 bytes at `offset`, shows the
// witness those 40, and returns false with EIO.
bool WriteAt(int fd, const char *data, std::int64_t size, std::int64_t offset)
{
    // Checked before take, so a stopped machine neither counts nor writes anything.
    if (stopped()) {
        errno = EIO;
        return false;
    }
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
        // Without this, a pwrite that makes no progress would loop forever.
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += n;
    }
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
    if (stopped()) {
        errno = EIO;
        return false;
    }
    std::int64_t size = 0;
    for (int i = 0; i < count; ++i)
        size += static_cast<std::int64_t>(pieces[i].iov_len);
    // As WriteAt: only the granted prefix reaches the file.
    std::int64_t left = take(size);
    const bool whole = left == size;
    std::vector<struct iovec> rest;
    rest.reserve(static_cast<size_t>(count));
    // Example: for pieces of 10, 20 and 30 bytes with 25 units granted, rest holds all 10 bytes of
    // the first piece and 15 of the second. The third piece is dropped.
    for (int i = 0; i < count && left > 0; ++i) {
        const auto length = std::min<std::int64_t>(left, static_cast<std::int64_t>(pieces[i].iov_len));
        if (length > 0)
            rest.push_back({pieces[i].iov_base, static_cast<size_t>(length)});
        left -= length;
    }
    // The witness sees the granted bytes as one block at `offset`, before pwritev runs.
    if (witness && !rest.empty()) {
        QByteArray joined;
        for (const struct iovec &piece : rest)
            joined.append(static_cast<const char *>(piece.iov_base), static_cast<qsizetype>(piece.iov_len));
        witness->written(fd, joined, offset);
    }
    size_t first = 0;
    std::int64_t at = offset;
    while (first < rest.size()) {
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
        // Example: for rest lengths 10 and 20 with n = 15, the first piece is dropped and done is
        // 5. The second piece then starts 5 bytes in, with 15 bytes left.
        while (first < rest.size() && done >= rest[first].iov_len) {
            done -= rest[first].iov_len;
            ++first;
        }
        if (done > 0) {
            rest[first].iov_base = static_cast<char *>(rest[first].iov_base) + done;
            rest[first].iov_len -= done;
        }
    }
    // A short grant is reported only after its prefix has been written.
    if (!whole) {
        errno = EIO;
        return false;
    }
    return true;
}

// Costs one unit whatever the new size.
bool Truncate(int fd, std::int64_t size)
{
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

// Costs no units. The order matters: after a refusal it fails, a skipped site returns true unseen
// by the witness, and a disabled sync is still shown to the witness before returning true.
bool Sync(int fd, SyncSite site, int (*sync)(int))
{
    if (stopped()) {
        errno = EIO;
        return false;
    }
    if (skipped == site)
        return true;
    if (witness)
        witness->synced(fd);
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

// fsync also writes the metadata, which makes it the choice for directory descriptors, where the
// names live.
bool SyncFile(int fd, SyncSite site)
{
    return Sync(fd, site, ::fsync);
}

bool Remove(const QString &path)
{
    if (!takeOne())
        return false;
    const bool ok = ::unlink(nativePath(path).constData()) == 0;
    if (ok && witness)
        witness->removed(path);
    return ok;
}

// link fails with EEXIST when `to` exists. RestoreBackup relies on that to find a free name.
bool Link(const QString &from, const QString &to)
{
    if (!takeOne())
        return false;
    const bool ok = ::link(nativePath(from).constData(), nativePath(to).constData()) == 0;
    if (ok && witness)
        witness->linked(from, to);
    return ok;
}

bool Rename(const QString &from, const QString &to)
{
    if (!takeOne())
        return false;
    const bool ok = ::rename(nativePath(from).constData(), nativePath(to).constData()) == 0;
    if (ok && witness)
        witness->renamed(from, to);
    return ok;
}

}   // namespace io

}   // namespace store
