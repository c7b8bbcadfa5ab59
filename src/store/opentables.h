// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// The record store's open tables, shared by the files of its face:
// recordstore.cpp (opening, selecting, positioning, reading, changes),
// otherprograms.cpp (a file another program replaced, changed or removed)
// and newfile.cpp (a file written whole, then named). Internal to the store.

#include "store/recordstore.h"
#include "store/table.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

#include <sys/types.h>

namespace store::open {

// Every open table under its name, and the one the operations act on.
std::vector<std::unique_ptr<Table>> &Tables();
Table *&Selected();

// The file at `t`'s path, opened as OpenTable opens one, takes `t`'s place
// under its name (see otherprograms.cpp); `t` is then that table, or stays
// as it was with the reason in its check.
Status Reload(Table *&t);
// Before a change: the file as this process left it, or loaded anew (and
// the change not made), or the reason nothing may be written.
Status CheckBeforeChange(Table *&t);

// Writes `bytes` whole under a temporary name beside `target`, then puts it
// in place in one step, so a crash never leaves half a header: over what is
// there with `replace`, else only where nothing is (the system's "File
// exists" otherwise). `dirFd` is the folder's, synced once the name is made.
// Where the file system has neither hard links nor a rename that refuses to
// replace, a new name is written in place beside a whole copy of its bytes
// (MakingName) that FinishMaking completes it from after a stop.
Status PlaceFile(const QString &target, const QByteArray &bytes, mode_t mode, bool replace, int dirFd);
QString MakingName(const QString &target);
// Completes a file that a stop left written in part beside its copy, or
// drops a copy whose file was never made; nothing to do without a copy.
// Code::Locked while another process is making it. A target that holds more
// than part of the copy is another program's: it and the copy are left as
// they are. Before `target` is opened or made.
Status FinishMaking(const QString &target);
// Removes what a stop left of PlaceFile's temporary names beside `target`
// ("shiwu.edb.<pid>.new"): those of this process, and those of a process
// that no longer runs. Another program's stays, as does anything but a
// plain file. Before `target` is opened or made.
void DropLeftTemporaries(const QString &target);

}   // namespace store::open
