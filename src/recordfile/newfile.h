// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// A file made whole before it has its name, for every file the program
// makes beside the diary (a record file, a list the sync room keeps), and
// the start's completion of one a stop left in part. Defined in newfile.cpp.

#include "sys/status.h"

#include <QByteArray>
#include <QString>

#include <sys/types.h>

namespace store::open {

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
