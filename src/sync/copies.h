// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// The files a sync tool leaves beside the program's own: a conflict copy
// when two computers changed one file before they met, a temporary file
// while it writes one. The merge looks for the conflict copies of the two
// data files; the backups and the clean-up of the data folder must tell the
// sync tool's files from anything else in a folder.

#include "diary/contents.h"

#include <QByteArray>
#include <QSet>
#include <QString>

#include <cstdint>
#include <vector>

namespace store {

// Whether `name` is a conflict copy that a sync tool made of the file
// `fileName` ("shiwu.edb", "shiwu.edb-journal"): Syncthing's
// "shiwu.sync-conflict-20261212-211928-DVWUWSL.edb", Nextcloud's and
// Dropbox's "shiwu (conflicted copy 2026-12-12 211928).edb", ownCloud's
// "shiwu_conflict-20261212-211928.edb". The name is a file name, no folder.
bool IsConflictCopyOf(const QString &name, const QString &fileName);
bool IsConflictCopyName(const QString &name, ScheduleFile which);

// Whether `name` is the temporary file a sync tool writes `fileName` under
// before it renames it into place (Syncthing's ".syncthing.shiwu.edb.tmp").
bool IsSyncTemporaryOf(const QString &name, const QString &fileName);

// Where a merged conflict copy is kept: a name no sync tool gives a
// conflict copy, so the copy is never taken for one again.
QString KeptCopyName(const QString &conflictName);

// The conflict copies of `which` in `folder`, full paths, by name: the same
// order on every computer.
std::vector<QString> ConflictCopies(const QString &folder, ScheduleFile which);

// A conflict copy as the merge read it. Each copy is judged on its own: one
// that cannot be used is left where it is and says why, and never holds
// back another.
struct ConflictCopy {
    QString path;
    ScheduleContents contents;   // its records, in the notes or tasks as its file is
    QByteArray bytes;            // every byte read: those checked, merged, and compared before it is moved
    QString identity;            // EntryIdentity when it was read
    std::uint64_t device = 0;
    std::uint64_t inode = 0;

    // What a copy is remembered by: a digest of its bytes (BLAKE2b-256).
    // Computed when asked, as it costs a pass over the bytes.
    QByteArray digest() const;
};

// Reads the conflict copy `path` of `which` whole, through one descriptor
// that follows no link and waits on nothing (a FIFO, a device), and checks
// its bytes as CheckCopy checks a file. Refused: a link (to anything, the data
// file too), anything but a plain file, another name of the data file itself,
// the other file's layout, a copy cut short or grown. Missing: it went
// meanwhile. `out.identity` is filled whatever the outcome, where the entry
// could be looked at.
FileLook ReadConflictCopy(const QString &path, ScheduleFile which, ConflictCopy &out);

// What the entry `path` itself is on disk (device, inode, size, times; a link
// as a link), to know it again without reading it; empty when there is none.
QString EntryIdentity(const QString &path);

// What became of a merged copy.
enum class CopySettled {
    Kept,         // under KeptCopyName (or that name with "-2" ... "-99"): `keptAs`
    Gone,         // no longer there: another program took it away
    Remembered,   // it could not be moved: remembered as merged by its bytes, and left
    Changed,      // its bytes are no longer those merged: left, to be merged as a new copy
    Failed,       // neither moved nor remembered: `reason`
};
struct Settled {
    CopySettled outcome = CopySettled::Failed;
    QString keptAs;
    QString reason;
};

// Puts a merged copy out of the merge's way, once its records are in the
// data file: only when it still holds the very bytes that were read, under a
// name no sync tool's conflict looks like and never over another file; else,
// where it cannot be moved (the folder's owner may not link another
// account's file; every kept name taken; a file system without links), the
// digest of its bytes goes into the folder's list of merged copies, so that
// it is never merged a second time, by this start or a later one. Without
// `remember` (a copy already remembered) one that cannot be moved is Failed.
Settled SettleMergedCopy(const ConflictCopy &copy, bool remember = true);

// The list of merged copies beside the data files: a small file of this
// computer's own, which the README's ignore lines keep out of the sync.
QString MergedCopiesListPath(const QString &folder);
// The digests in that list (none when it is missing or unreadable).
QSet<QByteArray> MergedCopiesOf(const QString &folder);
// Adds `copy` to the list, the newest of at most kMergedCopiesKept; false
// with errno set when the list could not be written.
bool RememberMergedCopy(const ConflictCopy &copy);
inline constexpr int kMergedCopiesKept = 256;

// Removes the conflict copies of the two rollback journals from `folder`
// that hold no change (nothing but the magic and the machine's identity, as
// a journal is once its change is complete, or every byte zero, as an older
// version's is): a sync tool that carries the journals makes one whenever
// both computers changed a file, and they would pile up. A copy that holds
// anything else is left where it is: it may be the only record of a change
// a crash cut short on the other computer. Returns how many were removed.
int RemoveSpentJournalCopies(const QString &folder);

}   // namespace store
