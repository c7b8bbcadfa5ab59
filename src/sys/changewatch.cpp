// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "sys/changewatch.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace store::watch {

namespace {

// File systems whose files another computer writes without this one's
// kernel knowing: NFS, SMB and CIFS, FUSE (sshfs and the like), Ceph, AFS,
// Coda, 9P, GFS2, OCFS2.
bool toldOfEveryChange(int fd)
{
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0)
        return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0x6969UL:       // NFS
    case 0x517BUL:       // SMB
    case 0xFF534D42UL:   // CIFS
    case 0xFE534D42UL:   // SMB2
    case 0x65735546UL:   // FUSE
    case 0x00C36400UL:   // Ceph
    case 0x5346414FUL:   // AFS
    case 0x73757245UL:   // Coda
    case 0x01021997UL:   // 9P
    case 0x01161970UL:   // GFS2
    case 0x7461636FUL:   // OCFS2
        return false;
    default:
        return true;
    }
}

struct State {
    int fd = -2;   // -2: not yet made; -1: the system gives no notices
    std::uint64_t moment = 0;
    // The moments from `ownFrom` to `ownTo` told only of this process's
    // writes to the file of `ownWatch` (nothing when `ownTo` is 0).
    std::uint64_t ownFrom = 0;
    std::uint64_t ownTo = 0;
    int ownWatch = -1;
};

State &state()
{
    static State s;
    return s;
}

int notices()
{
    State &s = state();
    if (s.fd == -2)
        s.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    return s.fd;
}

}   // namespace

bool Watch(const QByteArray &path, const QByteArray &folderPath, int fd, int &fileWatch)
{
    const int in = notices();
    if (in < 0 || !toldOfEveryChange(fd))
        return false;
    // Anything that changes the bytes or the times of the file, and any name
    // that comes or goes in the folder (a copy renamed over, the file removed).
    constexpr std::uint32_t fileEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF
        | IN_MOVE_SELF;
    constexpr std::uint32_t folderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO
        | IN_DELETE_SELF | IN_MOVE_SELF;
    fileWatch = ::inotify_add_watch(in, path.constData(), fileEvents);
    if (fileWatch < 0 || ::inotify_add_watch(in, folderPath.constData(), folderEvents) < 0)
        return false;
    // Whatever came before the watch was not told.
    ++state().moment;
    return true;
}

namespace {

// Reads every notice waiting; `only` stays true while each names the file
// of `fileWatch` and tells of nothing but a write or its times.
std::uint64_t readNotices(int fileWatch, bool &only)
{
    State &s = state();
    if (s.fd < 0) {
        only = false;
        return ++s.moment;
    }
    // What the notices say does not matter, only that they came; a queue
    // that overflowed says so with a notice of its own.
    alignas(struct inotify_event) char buffer[4096];
    // A read gives every notice waiting that fits, and stops only at one
    // that does not: one that left room for the longest notice emptied the
    // queue, and a second read would only say so. Most looks are one read.
    constexpr ssize_t kLongest = sizeof(struct inotify_event) + NAME_MAX + 1;
    for (;;) {
        const ssize_t n = ::read(s.fd, buffer, sizeof buffer);
        if (n > 0) {
            for (ssize_t at = 0; only && at < n;) {
                const auto *event = reinterpret_cast<const struct inotify_event *>(buffer + at);
                only = event->wd == fileWatch && (event->mask & ~(IN_MODIFY | IN_ATTRIB)) == 0;
                at += ssize_t(sizeof(struct inotify_event)) + event->len;
            }
            ++s.moment;
            if (n <= ssize_t(sizeof buffer) - kLongest)
                return s.moment;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // EAGAIN: none waiting. Any other failure: notices may be lost.
        if (n == 0 || errno != EAGAIN) {
            only = false;
            ++s.moment;
        }
        return s.moment;
    }
}

}   // namespace

std::uint64_t Moment()
{
    bool only = false;
    return readNotices(-1, only);
}

std::uint64_t MomentOfOwnWrites(int fileWatch)
{
    State &s = state();
    const std::uint64_t before = s.moment;
    bool only = fileWatch >= 0;
    const std::uint64_t now = readNotices(fileWatch, only);
    if (!only) {
        s.ownTo = 0;
    } else if (now != before) {
        // Own writes to the same file one after another make one stretch.
        if (s.ownTo != before || s.ownWatch != fileWatch)
            s.ownFrom = before;
        s.ownTo = now;
        s.ownWatch = fileWatch;
    }
    return now;
}

bool Untold(std::uint64_t checkedAt, std::uint64_t moment, int fileWatch)
{
    const State &s = state();
    return checkedAt == moment
        || (s.ownTo != 0 && moment == s.ownTo && checkedAt == s.ownFrom && fileWatch != s.ownWatch);
}

std::uint64_t Last()
{
    return state().moment;
}

WriteNotices::WriteNotices() : m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
}

WriteNotices::~WriteNotices()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int WriteNotices::watch(const QByteArray &path)
{
    const int wd = ::inotify_add_watch(m_fd, path.constData(), IN_MODIFY);
    if (wd < 0 || writtenSince(-1) < 0)
        return -1;
    return wd;
}

int WriteNotices::writtenSince(int wd)
{
    bool changed = false;
    alignas(struct inotify_event) char events[4096];
    for (;;) {
        const ssize_t n = ::read(m_fd, events, sizeof events);
        if (n < 0)
            return errno == EAGAIN ? int(changed) : -1;
        for (ssize_t at = 0; at < n;) {
            const auto *event = reinterpret_cast<const struct inotify_event *>(events + at);
            changed = changed || event->wd == wd;
            at += ssize_t(sizeof(struct inotify_event)) + event->len;
        }
    }
}

}   // namespace store::watch
