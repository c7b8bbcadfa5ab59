// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// Folding one copy of the schedule into another, day by day and task by
// task: a conflict copy a sync tool left beside the files, a backup, a file
// from another machine, an export read back. Nothing here touches a file:
// the caller reads the copies (ReadSchedule, ReadCopy), merges, lets the user
// decide the conflicts, and writes the outcome as one change of each file.
//
// The copies are "mine" (the files beside the program), "theirs" (the copy
// folded in) and, where the caller has one, a "base": a state both came
// from, the same for whichever side merges (the window's merge has none: a
// daily backup is one computer's own).
//
// Days. A day's note is the text of the first record that falls on the day,
// as the window shows it; a day without a record reads as the empty note.
// With a base: a day changed on one side only takes that side's text; the
// same text on both sides is kept; different texts on both sides are a
// conflict. Without a base: the same text on both sides is kept, a note on
// one side only (the other empty or missing) is taken, two different notes
// are a conflict. On both paths an empty note never replaces a non-empty
// one: where the outcome would empty a day that one side still has, it is a
// conflict.
//
// Tasks. A task's identity across copies of one file is its tag (a copy
// keeps the tags of the file it was copied from; records marked deleted
// count as absent, as the window never shows them). With a base:
// - a task in the base and on both sides takes the name changed on one side
//   and the mark changed on one side; two different new names are a
//   conflict;
// - a task in the base that one side deleted is deleted when the other side
//   left it as in the base, else a conflict (changed here, deleted there);
// - a task not in the base is new: every new task of either side is kept;
//   a new task on both sides with the same name and mark is kept once,
//   whatever tags the two sides gave it. Two sides that appended after the
//   base give different tasks the same tag: both are kept, one of them
//   under a new tag.
// Without a base a tag alone proves nothing, so tasks are paired by tag and
// name, then by name alone in file order (a copy whose records carry no tag,
// an export read back, gives tag 0 and is paired by name only); a pair whose
// marks differ is a conflict, and so is a tag found on both sides under two
// names. An unpaired task of either side is kept: without a base nothing
// tells a task added on one side from one deleted on the other, and keeping
// it loses nothing.
//
// History. Where the computers keep histories of their changes
// (history.h), each differing item is decided from them: a version that is
// an ancestor of the other side's gives way silently; a day emptied or a
// task deleted on one side and unchanged since on the other goes; a task's
// name and mark are decided each on its own, so a rename here and a tick
// there both stay; a task is known across computers by the computer that
// added it and that computer's serial, so two tasks added on two sides are
// two tasks whatever their tags; both sides changed since the version they
// share is a conflict. An item whose versions no history tells of is merged
// by the rules without a base, and a conflict among those is marked
// (`historyMissing`): the caller may wait for a history still on its way.
//
// Determinism. What the merge decides does not depend on which side is
// "mine": the merged records of a pair are the same bytes on either machine
// (a conflict left undecided, and the sided choices mine and theirs, keep
// their side). The merged notes are one record per day whose note is not
// empty, in day order, tagged 1, 2, ...; the merged tasks are in the order of
// their tags, a task keeping its tag (the larger of two where a pair's tags
// differ), tasks without one getting new tags after every tag in use.

#include "diary/contents.h"
#include "recordfile/recordstore.h"
#include "sync/history.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

namespace store::merge {

// One version of a task: absent where that side deleted it.
struct TaskVersion {
    bool present = false;
    Text name;
    bool done = false;
};

struct Conflict {
    enum class Kind { Day, Task };
    Kind kind = Kind::Day;
    double day = 0.0;   // Kind::Day: the day, as the caller's DayOf gives it
    // Kind::Day: the two notes (neither side's is the outcome without a
    // choice). Kind::Task: `mineTask`/`theirsTask` (a mark both sides agree on
    // already applied to each).
    Text mine;
    Text theirs;
    TaskVersion mineTask;
    TaskVersion theirsTask;
    std::int32_t tag = 0;   // Kind::Task: the task's tag in mine, else in theirs
    // Kind::Task, where the histories know it: the task on every computer,
    // so that the answer can be recorded for the others.
    std::optional<history::TaskId> task;
};

enum class Choice {
    Undecided,   // left as mine has it
    Mine,
    Theirs,
    // A day: mine's note, a separating line, theirs', when that fits the
    // note's 512 bytes, else left undecided. A task: both versions as two
    // tasks; a task deleted on one side is kept; two versions with one name
    // (only the mark differs) are one task, not done.
    Both,
};

// What the merge decided before any choice: keep it to apply choices.
struct Plan {
    struct DayItem {
        double day = 0.0;
        Text text;                    // the outcome, when `conflict` is negative
        std::int32_t conflict = -1;   // else the index in `conflicts`
    };
    struct TaskItem {
        TaskVersion version;   // the outcome, when `conflict` is negative
        std::int32_t conflict = -1;
        std::int32_t tag = 0;            // the tag it keeps; 0: a new one
        std::int32_t number = 0;         // 序号 it keeps; 0: its place in the list
        std::int32_t mineIndex = -1;     // the live task of mine it continues
        std::int32_t theirsIndex = -1;   // the live task of theirs it continues
        // The versions for a conflict, with their own tags and numbers.
        std::int32_t theirsTag = 0;
        std::int32_t theirsNumber = 0;
    };
    std::vector<DayItem> days;   // every day with a note on either side, in day order
    std::vector<TaskItem> tasks;
    std::vector<Conflict> conflicts;   // days in day order, then tasks in tag order

    // Mine as the window shows it, to tell what the outcome changes.
    std::vector<std::pair<double, Text>> mineDays;   // non-empty notes, in day order
    std::vector<TaskEntry> mineTasks;                // live tasks, in file order
    std::int32_t notesNextTag = 1;
    std::int32_t tasksNextTag = 1;

    // With histories: some conflict is one that no history tells of (a
    // version they never wrote), which a history still on its way may
    // settle.
    bool historyMissing = false;
};

// Merges `theirs` into `mine`, against `base` when given. `dayOf` gives the
// day of a note record's date (the day notes' own reckoning; it must give
// the same value for the same date every time).
Plan Merge(const ScheduleContents &mine, const ScheduleContents &theirs, const ScheduleContents *base,
           DayOf dayOf);

// Merges `theirs` into `mine` by what the computers' histories tell of each
// day and task that differs (see History below). Without histories (`known`
// empty) it is Merge without a base.
Plan Merge(const ScheduleContents &mine, const ScheduleContents &theirs, const history::Knowledge &known,
           DayOf dayOf);

// What the outcome changes in mine, as the window shows it.
struct Summary {
    std::vector<double> daysAdded;     // a note where mine had none
    std::vector<double> daysChanged;   // another note (or, only by a choice, an empty one)
    std::vector<Text> tasksAdded;
    std::vector<Text> tasksTicked;
    std::vector<Text> tasksUnticked;
    std::vector<std::pair<Text, Text>> tasksRenamed;   // from, to
    std::vector<Text> tasksDeleted;

    bool notesChanged() const { return !daysAdded.empty() || !daysChanged.empty(); }
    bool tasksChanged() const
    {
        return !tasksAdded.empty() || !tasksTicked.empty() || !tasksUnticked.empty() || !tasksRenamed.empty()
            || !tasksDeleted.empty();
    }
};

struct Outcome {
    // The records to write (see Determinism above), each with its tag.
    ScheduleContents merged;
    Summary summary;
    // The conflicts still undecided (a day's two notes that do not fit
    // together, or no choice given); each is left as mine has it.
    std::vector<Conflict> undecided;
};

// The line put between two notes kept together, in the line breaks of the
// notes it joins ("\r\n" when neither has one).
Text JoinNotes(const Text &mine, const Text &theirs);

// Applies `choices`, one per conflict of `plan` in order (missing ones are
// Undecided), and gives the records to write and what they change.
Outcome Resolve(const Plan &plan, const std::vector<Choice> &choices);

// The same choice for every conflict.
Outcome ResolveAll(const Plan &plan, Choice every);

}   // namespace store::merge
