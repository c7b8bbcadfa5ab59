// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

#include "sync/merge.h"

#include <QString>

namespace app {

struct FoldOptions {
    // What a day or task that differs on the two sides becomes; Undecided:
    // nothing is changed, and the conflicts are listed.
    store::merge::Choice prefer = store::merge::Choice::Undecided;
    bool dryRun = false;   // say what would change, change nothing
};

// `--import FILE`: folds an export ("-": standard input) into the schedule
// in `dataFolder`. `--merge FILE`: folds a notes or tasks file (a
// backup, a conflict copy, a file from another machine). Both merge without
// a base (see store/merge.h): a day or task only in the file is added, one
// the same on both sides stays, one that differs is a conflict that only
// `prefer` settles. Nothing is written before the input has been read
// whole and passed every check; then each file that changes is changed in
// one all-or-nothing change, under the store's lock and journal. A missing
// folder or schedule file is made first, as the program's start makes it,
// and only when something is to be written: a dry run makes nothing.
// Refused, with nothing written, while the program runs, while a change cut
// short by a crash waits, or when a file fails the checks. Prints what it
// changed (or would) on standard output and why it cannot on standard
// error; gives the exit code: 0 done or nothing to do, 1 refused or failed.
int ImportExport(const QString &dataFolder, const QString &file, const FoldOptions &options);
int MergeFile(const QString &dataFolder, const QString &file, const FoldOptions &options);

}   // namespace app
