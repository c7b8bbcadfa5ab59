// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// The words of a note that cannot be stored (the notes file replaced by
// something else, the data folder renamed or deleted), kept in a file of
// their own when the window closes over them, so that closing never costs
// a word the user typed.

#include "platform/facility.h"

#include <QString>

namespace mainwin {

// Where the words of `day` would be kept now: a free name in the folder
// that holds the data folder, or in the user's data folder when the data
// folder is gone, or else in the home folder; "quillmere-未保存的事务-
// 2026-12-11.txt", with "-2", "-3"... when that is taken. Empty when none of
// these folders can take a new file.
QString KeptWordsPath(double day);

// Writes `words` as a new file at `path`, in UTF-8: the day, the file they
// belong in and why they are not there, a blank line, then the words as
// typed. Made only where nothing is, synced with its folder. The system's
// reason on failure, which leaves nothing at `path`.
QString KeepWords(const QString &path, double day, const platform::Text &words, const QString &notesFile,
                  const QString &why);

}   // namespace mainwin
