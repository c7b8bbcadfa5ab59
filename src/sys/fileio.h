// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// The one place where the store changes the file system. Every write,
// truncation, sync, creation, link and removal goes through here, so that a
// test can stop the "machine" after a given amount of work and check what a
// crash at that moment leaves behind. Functions return false with errno set.
//
// The test switches below (the limit, the skipped sync, the witness) belong
// to the thread that sets them: the day's backup runs on a thread of its own
// beside the user-interface thread, and a test stops one without the other.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>

struct iovec;

namespace store {

// Syncs make changes survive a power loss; a process crash never needs them.
// On by default; the benchmark turns them off to compare like with like.
void SetSyncEnabled(bool enabled);
bool SyncEnabled();

namespace io {

// Each sync the store makes, by what it makes durable. A test can skip one
// of them to show that the power-loss test notices its absence.
enum class SyncSite {
    JournalWritten,        // the journal, before the file it protects is touched
    FileChanged,           // the changed file: the change is complete
    JournalClosed,         // the zeroed journal, before its table lets go of the file
    RewriteTailWritten,    // the records a rewrite adds past the old count, before the count covers them
    JournalApplied,        // the file rolled back from its journal
    JournalCreated,        // the folder, once a journal's entry is made
    JournalRemoved,        // the folder, after a rolled-back journal is removed
    TailCut,               // the file, once the bytes past its last record are cut
    NewFileWritten,        // a new file's bytes, before it takes its name
    NewFileNamed,          // the folder, once a new file has its name
    MakingCopyNamed,       // the folder, once a file made in place has its whole copy beside it
    MadeInPlace,           // a file written in place under its name, before its copy goes
    MakingCopyRemoved,     // the folder, once that copy is gone: before the file is used
    MadeInPlaceDropped,    // the folder, once a file made in place in part is gone again: before its copy
    RestoredCopyWritten,   // a backup's copy, before it takes the refused file's name
    RefusedFileKept,       // the folder, once the refused file has its second name
    RestoredCopyNamed,     // the folder, once the copy and the refused file have their names
    BackupsFolderMade,     // the program's folder, once "backups" is made in it
    BackupCopyWritten,     // one file's copy in a backup on its way in
    BackupFolderWritten,   // the backup on its way in, once both copies have their names
    BackupNamed,           // "backups", once the backup has its date: before any older one goes
    BackupSetAside,        // "backups", once an old backup is out of the dates: before its copies go
    HistoryAppended,       // this computer's history, once an entry is added to it
    HistoryWritten,        // a history or identity file written whole, before it takes its name
    HistoryNamed,          // the folder, once a history or identity file has its name
    WordsKept,             // a note's words kept in a file of their own, before it is named to the user
    WordsKeptNamed,        // the folder, once that file has its name
};
const char *SyncSiteName(SyncSite site);

// Test only: the one sync that is not made (nor told to the witness).
void SkipSync(std::optional<SyncSite> site);

// Test only: sees every change the seam lets through, as it is made, so that
// a model of the disk can tell what a power loss could leave. A sync is told
// whether or not syncs are enabled.
class Witness
{
public:
    virtual ~Witness() = default;
    virtual void written(int fd, const QByteArray &bytes, std::int64_t offset) = 0;
    virtual void truncated(int fd, std::int64_t size) = 0;
    virtual void synced(int fd) = 0;
    virtual void created(const QString &path, int fd) = 0;
    virtual void linked(const QString &from, const QString &to) = 0;
    virtual void renamed(const QString &from, const QString &to) = 0;
    virtual void removed(const QString &path) = 0;
    // Folders, which only the backups make and remove; a model of one folder
    // may ignore them.
    virtual void folderMade(const QString &path) { static_cast<void>(path); }
    virtual void folderRemoved(const QString &path) { static_cast<void>(path); }
};
void SetWitness(Witness *witness);

// Test only, for the thread that sets it: Link fails with EPERM, and with
// `noRenameNoReplace` RenameNoReplace with EINVAL, as on exFAT through FUSE,
// without counting a unit; so the sweeps below walk the ways around them on
// any file system.
void SetNoLinks(bool noLinks, bool noRenameNoReplace = false);

// Every byte written counts one unit, and so does every other change of the
// file system (create, truncate, link, rename, remove); syncs count none. Once
// `units` are used up, the write under way stops short and every later call
// fails with EIO, as if the machine had stopped there. nullopt lifts the limit.
void SetLimit(std::optional<std::int64_t> units);
// Units used since the counter was last reset (for tests that walk every point).
std::int64_t UnitsUsed();
void ResetUnitsUsed();

// open(2) with O_CREAT; returns the descriptor or -1.
[[nodiscard]] int Create(const QString &path, int flags, unsigned mode);
[[nodiscard]] bool WriteAt(int fd, const char *data, std::int64_t size, std::int64_t offset);
// The pieces one after another from `offset`, as one write.
[[nodiscard]] bool WriteVecAt(int fd, const struct iovec *pieces, int count, std::int64_t offset);
[[nodiscard]] bool Truncate(int fd, std::int64_t size);
[[nodiscard]] bool SyncData(int fd, SyncSite site);   // fdatasync, when syncs are enabled
[[nodiscard]] bool SyncFile(int fd,
                            SyncSite site);   // fsync (directories, new files), when syncs are enabled
[[nodiscard]] bool Remove(const QString &path);
[[nodiscard]] bool Link(const QString &from, const QString &to);   // fails with EEXIST over an existing entry
[[nodiscard]] bool Rename(const QString &from, const QString &to);
// renameat2(2) with RENAME_NOREPLACE: never over an existing entry (EEXIST).
[[nodiscard]] bool RenameNoReplace(const QString &from, const QString &to);
// Whether a failed Link, or RenameNoReplace, means that this file system has
// no such call rather than that this one failed: FAT and exFAT have no hard
// links (EPERM), nor have some FUSE file systems (EOPNOTSUPP, ENOSYS), and
// Debian's fs.protected_hardlinks refuses one to a file not the caller's
// (EPERM); the rename's flag is refused with EINVAL.
bool NoLinksHere(int error);
bool NoRenameNoReplaceHere(int error);
// Gives the file `from` a second name `to`, never over an existing entry: a
// hard link, or where the file system has none, a copy made under `to` with
// O_EXCL and synced, with the mode `from` has.
[[nodiscard]] bool SecondName(const QString &from, const QString &to);
// mkdir(2) of a new folder with `mode`, then the mode again whatever the
// umask; a folder made but not given its mode is removed again.
[[nodiscard]] bool MakeFolder(const QString &path, unsigned mode);
[[nodiscard]] bool ChangeMode(int fd, unsigned mode);   // fchmod(2), of what the caller made
[[nodiscard]] bool RemoveFolder(const QString &path);   // rmdir(2): only an empty folder
// Copies up to `size` bytes from `in` at `offset` to `out` at the same
// offset, within the kernel where it can (copy_file_range). Each byte counts
// one unit. Returns the bytes copied, 0 at the end of `in`, -1 on failure.
[[nodiscard]] std::int64_t CopyAt(int in, int out, std::int64_t offset, std::int64_t size);

// Clean-ups after a failure, or of what the next open would clean up anyway:
// their own failure changes nothing the caller could act on.
inline void RemoveIfPossible(const QString &path)
{
    static_cast<void>(Remove(path));
}
inline void TruncateIfPossible(int fd, std::int64_t size)
{
    static_cast<void>(Truncate(fd, size));
}

}   // namespace io

}   // namespace store
