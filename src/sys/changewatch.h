// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// The system's notice of changes to the open tables' files and folders
// (inotify), so that a table need not look at its file at every selection
// to learn that nothing changed: one read that finds no notice is enough.
// A notice only says that something may have changed, never what: the
// table then looks at its file as before. Where the system gives no
// notices for a file (no inotify, or a network file system, where another
// computer's writes are never told), the table looks every time. For the
// thread that opens the tables. Internal to the store.

#include <QByteArray>

#include <cstdint>

namespace store::watch {

// Asks for notice of every write to the file at `path` (the file itself,
// through any of its names) and of every name made, removed or renamed in
// its folder `folderPath`. False when notice cannot be had for them; else
// `fileWatch` names the file's own notices (for MomentOfOwnWrites).
bool Watch(const QByteArray &path, const QByteArray &folderPath, int fd, int &fileWatch);

// A number that moves whenever a notice has come since the last call (or
// when notices may have been lost): equal numbers from two calls mean that
// nothing watched changed in between.
std::uint64_t Moment();
// The number the last Moment gave, without asking the system.
std::uint64_t Last();

// Moment, read right after this process wrote the file of `fileWatch`: when
// every notice read names that file alone, they were the write's own, and a
// table of another file that had been told nothing up to the moment before
// is told nothing up to this one either (Untold). Our writes to one file
// then never make the other file's table look.
std::uint64_t MomentOfOwnWrites(int fileWatch);
// Whether nothing was told that concerns a table last found as left at
// `checkedAt`, whose file's notices are `fileWatch`, up to `moment`.
bool Untold(std::uint64_t checkedAt, std::uint64_t moment, int fileWatch);

// A queue of write notices of its own, for a copy that must know whether its
// source was written while it read it (the day's backup). One per backup:
// closing one costs the kernel a grace period of milliseconds.
class WriteNotices
{
public:
    WriteNotices();
    WriteNotices(const WriteNotices &) = delete;
    WriteNotices &operator=(const WriteNotices &) = delete;
    ~WriteNotices();
    // False with errno set when the system gives no notices.
    bool valid() const { return m_fd >= 0; }
    // Asks for notice of every write to `path` and drops what was queued
    // before (it belongs to earlier copies): the watch, or -1 with errno set.
    int watch(const QByteArray &path);
    // Whether a write to the watch `wd` was told since `watch` or the last
    // call; every queued notice is taken. -1 with errno set when the queue
    // cannot be read.
    int writtenSince(int wd);

private:
    int m_fd;
};

}   // namespace store::watch
