// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// The window in which the user decides what was changed differently on two
// machines: for each day or task the two versions side by side, with where
// each came from, and a choice between them.

#include "platform/facility.h"

#include <functional>
#include <vector>

namespace platform {

struct ConflictQuestion {
    enum class Answer { Mine, Theirs, Both, Edited };
    Text what;         // the day or the task, as a heading
    Text mine;         // this machine's version
    Text mineOrigin;   // where and when it comes from
    Text theirs;       // the other machine's
    Text theirsOrigin;
    // A day: the two notes joined by a separating line. When that is longer
    // than the note's bytes, "both" is an edit box the user shortens.
    Text joined;
    bool isTask = false;   // both versions are kept as two tasks; nothing to edit

    Answer answer = Answer::Mine;   // out
    Text edited;                    // out, for Answer::Edited
};

// Shows the conflict window over the main window and waits for the user.
// True once a choice was confirmed for every question (`answer` and
// `edited` filled in); false, every answer left alone, when the window was
// closed without it (Esc, the close box, "取消").
bool AskConflicts(std::vector<ConflictQuestion> &questions);
// The same, and while the window is open `settledElsewhere` is asked every
// moment whether the questions still stand; once it says they do not (the
// answer came from another computer), the window closes as if closed
// without a choice.
bool AskConflicts(std::vector<ConflictQuestion> &questions, const std::function<bool()> &settledElsewhere);

}   // namespace platform
