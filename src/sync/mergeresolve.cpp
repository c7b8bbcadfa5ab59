// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// What a merge decided, with the user's choices applied: the records to
// write, each with its tag, and what they change in mine. The rules of the
// merge itself are in merge.h; what is settled here is the records' order,
// their tags and the notes joined together.

#include "sync/merge.h"

#include "core/facts.h"

#include <algorithm>
#include <tuple>

namespace store::merge {

namespace {

// A task of the outcome before its tag is settled.
struct Final {
    TaskVersion version;
    std::int32_t tag = 0;
    std::int32_t number = 0;
    // -1 marks a task mine did not have, which the summary reports as added.
    std::int32_t mineIndex = -1;
    std::int32_t order = 0;   // where it came in the plan
};

// Gives the style of the first line break in the text: "\n", "\r\n" or a lone "\r". Text without a
// break gives an empty result.
Text firstLineBreak(const Text &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == '\n')
            return "\n";
        if (text[i] == '\r')
            return i + 1 < text.size() && text[i + 1] == '\n' ? Text("\r\n") : Text("\r");
    }
    return {};
}

}   // namespace

Text JoinNotes(const Text &mine, const Text &theirs)
{
    // Mine's line-break style wins, then theirs'. Example: mine "a" and theirs "b\nc" give
    // "a\n--------\nb\nc".
    Text lineBreak = firstLineBreak(mine);
    if (lineBreak.isEmpty())
        lineBreak = firstLineBreak(theirs);
    if (lineBreak.isEmpty())
        lineBreak = "\r\n";
    return mine + lineBreak + "--------" + lineBreak + theirs;
}

Outcome ResolveAll(const Plan &plan, Choice every)
{
    // Repeats one choice for each conflict of the plan.
    return Resolve(plan, std::vector<Choice>(plan.conflicts.size(), every));
}

Outcome Resolve(const Plan &plan, const std::vector<Choice> &choices)
{
    Outcome out;
    // A conflict past the end of `choices` counts as Undecided.
    const auto choiceOf = [&](std::int32_t conflict) {
        return size_t(conflict) < choices.size() ? choices[size_t(conflict)] : Choice::Undecided;
    };
    const auto leave = [&](std::int32_t conflict) {
        out.undecided.push_back(plan.conflicts[size_t(conflict)]);
    };

    // Days.
    std::vector<std::pair<double, Text>> days;
    for (const Plan::DayItem &item : plan.days) {
        if (item.conflict < 0) {
            days.emplace_back(item.day, item.text);
            continue;
        }
        const Conflict &c = plan.conflicts[size_t(item.conflict)];
        Text text = c.mine;
        switch (choiceOf(item.conflict)) {
        case Choice::Mine:
            break;
        case Choice::Theirs:
            text = c.theirs;
            break;
        case Choice::Both:
            // When one note is empty, the concatenation is just the other note, with no separator.
            if (c.mine.isEmpty() || c.theirs.isEmpty()) {
                text = c.mine + c.theirs;
            } else if (const Text joined = JoinNotes(c.mine, c.theirs); joined.size() <= core::kNoteWidth) {
                text = joined;
            } else {
                leave(item.conflict);
            }
            break;
        case Choice::Undecided:
            leave(item.conflict);
            break;
        }
        if (!text.isEmpty())
            days.emplace_back(item.day, text);
    }
    // Notes are tagged 1, 2, ... in day order; `days` is in day order because `plan.days` is.
    std::int32_t noteTag = 0;
    for (const auto &[day, text] : days)
        out.merged.notes.push_back({day, text, ++noteTag});
    out.merged.notesNextTag = std::max(plan.notesNextTag, noteTag + 1);

    // The merged days and `mineDays` are both in day order, so a single forward walk pairs them.
    auto mineDay = plan.mineDays.begin();
    for (const auto &[day, text] : days) {
        while (mineDay != plan.mineDays.end() && mineDay->first < day)
            ++mineDay;
        if (mineDay == plan.mineDays.end() || mineDay->first != day)
            out.summary.daysAdded.push_back(day);
        else if (mineDay->second != text)
            out.summary.daysChanged.push_back(day);
    }
    // A note of mine emptied by a choice.
    for (const auto &[day, text] : plan.mineDays) {
        // A binary search over the merged days, which are sorted; a mine day missing from them was
        // emptied.
        const auto it = std::lower_bound(days.begin(), days.end(), day,
                                         [](const auto &entry, double d) { return entry.first < d; });
        if (it == days.end() || it->first != day)
            out.summary.daysChanged.push_back(day);
    }
    // Days emptied by a choice are appended after the others, so the list is sorted again.
    std::sort(out.summary.daysChanged.begin(), out.summary.daysChanged.end());

    // Tasks.
    std::vector<Final> finals;
    const auto add = [&](const TaskVersion &version, std::int32_t tag, std::int32_t number,
                         std::int32_t mineIndex) {
        // An absent version, meaning a task deleted on that side, adds nothing.
        if (version.present)
            finals.push_back({version, tag, number, mineIndex, std::int32_t(finals.size())});
    };
    for (const Plan::TaskItem &item : plan.tasks) {
        if (item.conflict < 0) {
            add(item.version, item.tag, item.number, item.mineIndex);
            continue;
        }
        const Conflict &c = plan.conflicts[size_t(item.conflict)];
        switch (choiceOf(item.conflict)) {
        case Choice::Mine:
            add(c.mineTask, item.tag, item.number, item.mineIndex);
            break;
        case Choice::Theirs:
            // Theirs' version continuing a mine task keeps the pair's tag and number; a
            // theirs-only task keeps its own.
            if (item.mineIndex >= 0)
                add(c.theirsTask, item.tag, item.number, item.mineIndex);
            else
                add(c.theirsTask, item.theirsTag, item.theirsNumber, -1);
            break;
        case Choice::Both:
            // Two versions with one name become one open task. Otherwise each present version is
            // added under its own side's tag and number.
            if (c.mineTask.present && c.theirsTask.present && c.mineTask.name == c.theirsTask.name) {
                add({true, c.mineTask.name, false}, item.tag, item.number, item.mineIndex);
            } else if (c.mineTask.present) {
                add(c.mineTask, item.tag, item.number, item.mineIndex);
                add(c.theirsTask, item.theirsTag, item.theirsNumber, -1);
            } else {
                add(c.theirsTask, item.theirsTag, item.theirsNumber, item.mineIndex);
            }
            break;
        case Choice::Undecided:
            // Undecided keeps mine's version, which is absent when mine deleted the task.
            add(c.mineTask, item.tag, item.number, item.mineIndex);
            leave(item.conflict);
            break;
        }
    }

    // Tags: each keeps its own unless another task holds it; the tasks that
    // must give way are chosen by what they hold, never by side, and get new
    // tags after all in use.
    std::vector<Final *> byTag;
    byTag.reserve(finals.size());
    for (Final &f : finals)
        byTag.push_back(&f);
    // Tagged tasks come first, by tag, then by name and mark; untagged tasks follow in plan order.
    // Ordering ties by name and mark instead of by side lets either machine pick the same holder
    // for a contested tag.
    std::stable_sort(byTag.begin(), byTag.end(), [](const Final *a, const Final *b) {
        const bool aTagged = a->tag > 0;
        const bool bTagged = b->tag > 0;
        if (aTagged != bTagged)
            return aTagged;
        if (!aTagged)
            return a->order < b->order;
        return std::tie(a->tag, a->version.name, a->version.done)
            < std::tie(b->tag, b->version.name, b->version.done);
    });
    // The first task of each tag keeps it, and duplicates and untagged tasks get tags from past
    // every tag in use. Example: tags 3, 3, 0 with next tag 2 give 3, 4, 5, and next becomes 6.
    std::int32_t next = plan.tasksNextTag;
    std::int32_t previous = 0;
    std::vector<Final *> retag;
    for (Final *f : byTag) {
        if (f->tag > 0 && f->tag != previous) {
            previous = f->tag;
            next = std::max(next, f->tag + 1);
        } else {
            retag.push_back(f);
        }
    }
    for (Final *f : retag)
        f->tag = next++;
    // Tags are unique now, so this fixes the written order of the tasks.
    std::sort(finals.begin(), finals.end(), [](const Final &a, const Final &b) { return a.tag < b.tag; });
    out.merged.tasksNextTag = next;

    std::vector<bool> continued(plan.mineTasks.size(), false);
    std::int32_t place = 0;
    for (const Final &f : finals) {
        ++place;
        // A number of 0 becomes the task's 1-based place in the merged list.
        out.merged.tasks.push_back({f.version.name, f.version.done, f.tag, f.number > 0 ? f.number : place});
        if (f.mineIndex < 0) {
            out.summary.tasksAdded.push_back(f.version.name);
            continue;
        }
        continued[size_t(f.mineIndex)] = true;
        const TaskEntry &before = plan.mineTasks[size_t(f.mineIndex)];
        if (before.name != f.version.name)
            out.summary.tasksRenamed.emplace_back(before.name, f.version.name);
        if (before.done != f.version.done)
            (f.version.done ? out.summary.tasksTicked : out.summary.tasksUnticked).push_back(f.version.name);
    }
    // Any of mine's tasks that no final task continues was deleted by the merge.
    for (size_t i = 0; i < continued.size(); ++i) {
        if (!continued[i])
            out.summary.tasksDeleted.push_back(plan.mineTasks[i].name);
    }
    return out;
}

}   // namespace store::merge
