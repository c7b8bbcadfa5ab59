// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

#include <QString>

namespace mainwin {

// Where `make run` installs the program, which keeps its diary beside
// itself: ~/.local/opt/quillmere.
QString EarlierDiaryFolder();

// A program that keeps the diary in the user's data folder, started while
// that folder holds no diary, finds the diary an earlier install kept in
// EarlierDiaryFolder() and asks once whether to move it here: the files,
// their journals, conflict copies and backups, each renamed into the data
// folder, never merged with anything. Moved, the earlier folder is left a
// note of where the diary went, so that the earlier program (rebuilt from
// this source) opens it there too: there is one diary, not two. Answered
// "否", the earlier diary stays as it is and this program starts a new one.
// False when the program is to end instead of starting a new diary: the
// earlier program still has it open, or it could not be moved (nothing is
// left half moved; the user was told why).
bool OfferEarlierDiary();

}   // namespace mainwin
