// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// The rollback journal "<file>-journal": the original bytes of every region a
// change is about to overwrite, the file's size before it, and checksums of
// what the change writes, so that a journal that comes back after a power
// loss tells a completed change from a torn one by itself. It names the
// machine and the file (device and inode) it was written for, and is applied
// only there. One journal file serves every change while its table is open;
// between changes what the last change wrote into it is zeroed (but for whose
// it is), so that no earlier text stays readable in it. It is owner-only,
// never more open than its data file. README.md tells how the store uses it.

#include "recordfile/checksum.h"
#include "sys/status.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <vector>

namespace store::journal {

// Bytes of the file at `offset` before a change, borrowed from the caller,
// and the WideChecksum of the `size` bytes the change puts there.
struct Piece {
    std::int64_t offset = 0;
    const char *data = nullptr;
    std::int64_t size = 0;
    std::uint64_t after = 0;
};

// The same, owned: what a journal read back from its file holds.
struct Region {
    std::int64_t offset = 0;
    QByteArray bytes;          // what the file holds there before the change
    std::uint64_t after = 0;   // the checksum of what it holds once the change is made
};

// What a change writes past the file's end (an append's record): from the
// size before the change up to `size`, whose bytes have WideChecksum `checksum`.
struct Grown {
    std::int64_t size = 0;   // 0: nothing past the end
    std::uint64_t checksum = 0;
};

// The file a journal belongs to: a journal left beside a file that has since
// been replaced is not applied to the new one.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

// What a complete journal of this file says.
struct Contents {
    std::int64_t originalSize = 0;
    std::vector<Region> regions;
    Grown grown;
    // Written by a version that kept no checksums of the change: whether it
    // completed cannot be told from the file.
    bool old = false;
    // Written by the version before, whose checksums are Checksum, not WideChecksum.
    bool previous = false;
};

// This machine's identity as the journal carries it: the text of
// /etc/machine-id (or D-Bus's copy of it), zero-padded. It is the same after
// every boot, which a journal left by a power loss must find, and differs
// between two installations even of the same name. Empty bytes when the
// system keeps none.
const QByteArray &MachineId();

QString PathFor(const QString &filePath);

// The mode of every file the store makes: owner-only. Its data files are
// opened for reading and writing by their owner, so this is never more open
// than they are.
constexpr unsigned kPrivateMode = 0600;

// Opens (creating it when missing) the journal of `filePath` for the changes
// of an open table, mode kPrivateMode. A journal of another machine found at
// its name (a sync tool carried it here) is first set aside, never written
// over. Never follows a link nor waits on a special file: anything but a
// regular file there is refused with a reason for the user.
Status OpenForChanges(const QString &filePath, int &fd);

// Writes a complete journal at the start of `fd` (an open journal file) and
// makes it durable; `length` is then the number of bytes written. `salt` is
// never 0 and differs from one change to the next, so that what an earlier
// journal left further on can never complete a journal cut short. False with
// errno set; a partial journal is recognised as incomplete.
[[nodiscard]] bool Write(int fd, FileId id, std::uint32_t salt, std::int64_t originalSize, Grown grown,
                         const std::vector<Piece> &originals, std::int64_t &length);

// Zeroes the first `length` bytes (what the last Write wrote, or at least the
// head) but for the magic and the machine's identity: the original bytes it
// held are no longer in the journal. Not made durable: a journal of a
// completed change that comes back after a power loss is known by its
// checksums (Completed) and never rolled back.
[[nodiscard]] bool Invalidate(int fd, std::int64_t length);

// What a journal file holds.
struct Found {
    bool foreign = false;    // its head names another machine: not this machine's to touch
    bool complete = false;   // a whole journal: head, regions and checksum
    bool thisFile = false;   // complete, of this machine and of the file asked about (device and inode)
    bool damaged = false;    // of this file, but its regions cannot come from a file of its size
    Contents contents;       // when of this file and not damaged
};

// Reads the journal in `fd` back, for a file `id` now `fileSize` bytes long.
// False (errno set) when it cannot be read.
[[nodiscard]] bool Read(int fd, FileId id, std::int64_t fileSize, Found &out);

// Puts the original bytes back and the original size, and syncs the file.
[[nodiscard]] bool Apply(int fd, const Contents &contents);

// Sets `completed` to whether the file in `fd`, `fileSize` bytes long,
// holds everything the journal's change writes: every region and the bytes
// past the old end have the checksums the journal gives. Such a change
// completed (or was torn in no byte that counts), and rolling it back would
// lose it. Never for a journal of an older version. False (errno set) when
// the file cannot be read.
[[nodiscard]] bool Completed(int fd, std::int64_t fileSize, const Contents &contents, bool &completed);

// Whether the bytes of a journal hold no change: every byte zero, as an
// older version's journal is once its change is complete, or, as this
// version's and the previous one's are (Invalidate), nothing after the
// magic and the machine's identity. A sync tool's copy of such a journal is spent: nothing in it
// could ever be rolled back.
bool HoldsNoChange(QByteArrayView bytes);

// Whether a file of `fileSize` bytes whose first bytes are `header` (up to
// the end of its record length field, fewer when the file is shorter) is in
// a state that the change of this journal could have left, so that rolling
// it back gives the file as it was before that change. A change never
// shortens the file while its journal is in force (a purge cuts the file
// only once it is complete), and only an append lengthens it, by the one
// record it writes past the end under its journal (Grown), which then holds
// the header's record count and next tag; the record may reach the disk in
// part. So the file is as long as before the change; or longer, up to one
// record, under an append's journal, its count and next tag each byte
// either as before or as one more would have it (the write of the two may
// have been cut anywhere). An older version's append wrote its record
// before its journal: exactly one record longer. Anything else is the file
// of another moment (a copy put back over it, say), which the journal would
// damage. What the other changes wrote is not in their journals, so their
// regions cannot be checked byte by byte.
bool FitsFile(const Contents &contents, std::int64_t fileSize, const QByteArray &header);

// At open, with the file's lock held: removes a complete journal of this
// machine and file whose change completed (Completed); rolls back one that
// fits the file (FitsFile) and removes it; removes an incomplete or
// invalidated one (the file was not touched under it, or the change is
// complete). A journal whose head names another machine is left as it is,
// and the file opens as it is. Any other complete journal (of another file,
// not fitting this file's state, or damaged) is never applied: it is set
// aside under a new name, "<journal>.unused-YYYYMMDD-HHMMSS" (mode
// kPrivateMode), and the file is left as it is. A journal that is not a
// regular file (a link, a FIFO, a device) is never opened nor waited on:
// Code::NotThisLayout with a reason for the user, the file untouched.
Status Recover(const QString &filePath, int fd, int dirFd, FileId id);

}   // namespace store::journal
