// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// Daily copies of both schedule files, kept in "backups/yyyy-MM-dd/" beside
// them, and putting one back in place of a file that the open refuses. The
// copies are plain record files of the same layout: copying one back by hand
// while the program is closed restores it just as well.

#include "diary/contents.h"
#include "recordfile/recordstore.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace store {

QString BackupsDirectory(const QString &dataFolder);          // <dir>/backups
QString BackupFolder(const QString &dataFolder, QDate day);   // <dir>/backups/yyyy-MM-dd
// Whether the day's backup is there as WriteBackup makes it: a real folder,
// not a link, holding both copies as plain files and nothing else but a
// sync tool's conflict copies and temporary files of them (where "backups"
// travels to another computer, which makes that day's backup too).
bool BackupExists(const QString &dataFolder, QDate day);

// Copies both files of `dataFolder` as BackupFolder(day): a folder
// (0700) holding both files (0600), made under a temporary name, synced, then
// renamed into place, so that it holds both files whole or is not there;
// "backups" is made owner-only when it is not there, and otherwise left with
// its mode. Nothing when the day's backup exists already (BackupExists).
// Then removes the backups that BackupsToRemove no longer keeps, of its own
// backups only. It follows no link in "backups" and removes nothing but
// folders of its own making; it fails (Code::Io, saying why) when "backups"
// is a link or not a folder, or the day's name holds anything else.
// Meant for a thread of its own while the program goes on: it uses no state
// of the store, and each copy is its file as it stood at one moment (a copy
// that a change overlapped is made again). Every change goes through
// store/fileio.h. On failure it leaves nothing behind and every earlier
// backup as it was. A day's folder that a sync tool is bringing from
// another computer counts as that day's backup.
Status WriteBackup(const QString &dataFolder, QDate day);

// For tests: runs after each copy is made, before it is checked for changes
// made meanwhile, with the path of the file copied. Empty: none.
using CopyMadeHook = std::function<void(const QString &source)>;
void SetCopyMadeHook(CopyMadeHook hook);

// The days of the backup folders present (real folders, not links, whose
// names are dates), newest first.
std::vector<QDate> BackupDays(const QString &dataFolder);

// Of the backups of `days`, the ones to remove on `today`: all but the newest
// seven and the newest one of each of the twelve calendar months up to and
// including today's.
std::vector<QDate> BackupsToRemove(std::vector<QDate> days, QDate today);

struct FoundBackup {
    QDate day;
    QString path;   // of the file inside the backup folder
};

// The newest backup of `which` that passes every check (CheckCopy).
std::optional<FoundBackup> NewestGoodBackup(const QString &dataFolder, ScheduleFile which);

// Puts a copy of `backupPath` in place of the schedule file `which`, which is
// kept beside under the name "<file>.damaged-yyyyMMdd-HHmmss" (the time `now`;
// "-2", "-3", ... added when that name is taken), its rollback journal, if
// any, beside it as "<that name>-journal". The copy is written under a
// temporary name and synced before it replaces the file in one rename, so the
// file's name always holds the refused file or the whole copy; nothing is
// ever deleted or overwritten. Code::Locked while another process holds the
// file. On failure the file stays where it was and nothing is left behind.
// A schedule file that is a symbolic link is restored where the link (or
// chain of links) points, the link left as it is, the refused file kept
// beside the file it names; a link to nothing, or a name that holds
// anything but a file, fails with the reason. `keptAs` receives the full
// path of the kept file.
Status RestoreBackup(const QString &dataFolder, ScheduleFile which, const QString &backupPath,
                     const QDateTime &now, QString *keptAs = nullptr);

}   // namespace store
