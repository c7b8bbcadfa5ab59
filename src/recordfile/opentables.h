// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// The record store's open tables, shared by the files of its face:
// recordstore.cpp (opening, selecting, positioning, reading, changes),
// reload.cpp (a file another program replaced, changed or removed)
// and newfile.cpp (a file written whole, then named). Internal to the store.

#include "recordfile/newfile.h"
#include "recordfile/recordstore.h"
#include "recordfile/table.h"

#include <QByteArray>
#include <QString>

#include <memory>
#include <vector>

namespace store::open {

// Every open table under its name, and the one the operations act on.
std::vector<std::unique_ptr<Table>> &Tables();
Table *&Selected();

// The file at `t`'s path, opened as OpenTable opens one, takes `t`'s place
// under its name (see reload.cpp); `t` is then that table, or stays
// as it was with the reason in its check.
Status Reload(Table *&t);
// Before a change: the file as this process left it, or loaded anew (and
// the change not made), or the reason nothing may be written.
Status CheckBeforeChange(Table *&t);

}   // namespace store::open
