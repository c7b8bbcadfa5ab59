// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// The files a sync tool leaves beside the program's own: a conflict copy
// when two computers changed one file before they met, a temporary file
// while it writes one. The merge looks for the conflict copies of the two
// data files; the backups and the clean-up of the data folder must tell the
// sync tool's files from anything else in a folder.

#include "store/readonly.h"

#include <QString>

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

// Removes the conflict copies of the two rollback journals from `folder`
// that hold no change (nothing but the magic and the machine's identity, as
// a journal is once its change is complete, or every byte zero, as an older
// version's is): a sync tool that carries the journals makes one whenever
// both computers changed a file, and they would pile up. A copy that holds
// anything else is left where it is: it may be the only record of a change
// a crash cut short on the other computer. Returns how many were removed.
int RemoveSpentJournalCopies(const QString &folder);

}   // namespace store
