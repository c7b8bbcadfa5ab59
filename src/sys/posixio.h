// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// What the store asks of the system that changes nothing on disk: holding a
// descriptor, opening an existing entry, looking at an entry, positioned
// reads, and the system's reason for a failure. Whatever changes the file
// system goes through fileio.h instead. Internal to the store.
//
// Together the two headers are the seam: no other file of the program calls
// the system for a file (scripts/house.py checks it), so the fault table
// below reaches every call.

#include "sys/status.h"

#include <QByteArray>
#include <QString>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <utility>

#include <unistd.h>

struct stat;

namespace store::io {

// Test only, for the thread that sets it: the `at`-th call of one kind from
// now (0 the next) fails with `error` before it reaches the system, whatever
// it would have done. Every call of the seam counts under its kind, so a test
// can walk each point of a change, a backup, a merge or a restore where, say,
// a stat or a rename could fail.
enum class Call {
    Open,         // Open, Duplicate
    Read,         // ReadAt, ReadAll, ReadUpTo, ReadNext
    Stat,         // Stat, StatNoFollow, StatOpen, MayAccess
    Lock,         // LockExclusive, TryLockExclusive, LockShared
    Create,       // Create
    Write,        // WriteAt, WriteVecAt, CopyAt
    Truncate,     // Truncate
    Sync,         // SyncData, SyncFile
    Remove,       // Remove, RemoveFolder
    Link,         // Link
    Rename,       // Rename
    MakeFolder,   // MakeFolder
    ChangeMode,   // ChangeMode
};
struct CallFault {
    Call call = Call::Stat;
    std::int64_t at = 0;
    int error = EIO;
};
void SetCallFault(std::optional<CallFault> fault);
// The calls of `call`'s kind on this thread since the fault was last set.
std::int64_t CallsMade(Call call);
// Inside the seam: counts this call, and tells whether it is the one to fail
// (errno then set to the fault's error).
[[nodiscard]] bool Faulted(Call call);

// Owns a descriptor until released.
class Fd
{
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd(Fd &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    Fd &operator=(Fd &&other) noexcept
    {
        reset(std::exchange(other.m_fd, -1));
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    void reset(int fd = -1);
    // Closes now, reporting what close reports (a delayed write error).
    bool close() { return ::close(std::exchange(m_fd, -1)) == 0; }
    // Gives the descriptor up without closing it.
    int release() { return std::exchange(m_fd, -1); }

private:
    int m_fd;
};

// open(2) of an existing entry, close-on-exec; the descriptor or -1, errno set.
[[nodiscard]] int Open(const QString &path, int flags);

// Closes a descriptor that a failure leaves behind, keeping errno: what
// close says then changes nothing the caller could act on.
void CloseKeepingError(int fd);

// stat(2), lstat(2) and fstat(2); false with errno set.
[[nodiscard]] bool Stat(const QString &path, struct stat &st);
[[nodiscard]] bool StatNoFollow(const QString &path, struct stat &st);
[[nodiscard]] bool StatOpen(int fd, struct stat &st);
// stat(2) of a path already in the system's encoding, for the look a table
// takes at every selection.
[[nodiscard]] bool Stat(const QByteArray &nativePath, struct stat &st);
// What the link at `path` names (readlink(2)), or empty.
QString LinkTarget(const QString &path);
// access(2): whether this process may use the entry so (W_OK, X_OK, ...).
[[nodiscard]] bool MayAccess(const QString &path, int mode);
// A second descriptor of the same open file, close-on-exec; -1 with errno set.
[[nodiscard]] int Duplicate(int fd);

// Reads exactly `size` bytes; a short read is a failure (errno EIO).
[[nodiscard]] bool ReadAt(int fd, char *data, std::int64_t size, std::int64_t offset);
// Reads the whole file, as far as it goes now.
[[nodiscard]] bool ReadAll(int fd, QByteArray &out);
// Reads what there is of `size` bytes from `offset`, up to the end of the
// file: the bytes read (fewer at the end), or -1 with errno set.
[[nodiscard]] std::int64_t ReadUpTo(int fd, char *data, std::int64_t size, std::int64_t offset);

// read(2) from where the descriptor stands, for an input without positions
// (a pipe, a terminal): the bytes read, 0 at its end, or -1 with errno set.
[[nodiscard]] std::int64_t ReadNext(int fd, char *data, std::int64_t size);

// Test only, for the thread that sets it: the `at`-th read by ReadAt or
// ReadAll from now (0 the next) fails as a failing disk's would, with EIO
// (`shortRead` false), or ends after half its bytes, as if the file ended
// there (true). Every read counts, so a test can walk each of them.
struct ReadFault {
    std::int64_t at = 0;
    bool shortRead = false;
};
void SetReadFault(std::optional<ReadFault> fault);
// The reads by ReadAt and ReadAll on this thread since the fault was last set.
std::int64_t ReadsMade();

// Whether a process of this id is running now (kill(2) with no signal);
// one of another user's counts too.
bool ProcessRunning(std::int64_t pid);

QString SystemReason(int error);
// Code::Io, naming the entry and giving the system's reason.
Status Failure(const QString &path, int error);

// Takes the lock that a running program holds on each of its files, without
// waiting: Code::Locked when another program holds it, with the one message
// the user sees for that.
Status LockExclusive(int fd, const QString &path);
// The exclusive lock, without waiting; false with errno set (EWOULDBLOCK
// when another holds the file), for callers that say why themselves.
[[nodiscard]] bool TryLockExclusive(int fd);
// The shared lock a reader takes, without waiting; false with errno set
// (EWOULDBLOCK when a writer holds the file).
[[nodiscard]] bool LockShared(int fd);

}   // namespace store::io
