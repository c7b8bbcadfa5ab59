// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// What the store asks of the system that changes nothing on disk: holding a
// descriptor, opening an existing entry, positioned reads, and the system's
// reason for a failure. Whatever changes the file system goes through
// fileio.h instead. Internal to the store.

#include "store/recordstore.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

#include <unistd.h>

namespace store::io {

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

private:
    int m_fd;
};

// open(2) of an existing entry, close-on-exec; the descriptor or -1, errno set.
[[nodiscard]] int Open(const QString &path, int flags);

// Reads exactly `size` bytes; a short read is a failure (errno EIO).
[[nodiscard]] bool ReadAt(int fd, char *data, std::int64_t size, std::int64_t offset);
// Reads the whole file, as far as it goes now.
[[nodiscard]] bool ReadAll(int fd, QByteArray &out);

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

QString SystemReason(int error);
// Code::Io, naming the entry and giving the system's reason.
Status Failure(const QString &path, int error);

// Takes the lock that a running program holds on each of its files, without
// waiting: Code::Locked when another program holds it, with the one message
// the user sees for that.
Status LockExclusive(int fd, const QString &path);

}   // namespace store::io
