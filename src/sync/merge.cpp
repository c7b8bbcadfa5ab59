// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The plan: what the merge settles by its rules, day by day and task by
// task, and the conflicts it leaves to the user. The choices are applied in
// mergeresolve.cpp.

#include "sync/merge.h"

#include <QHash>

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <unordered_map>

namespace store::merge {

namespace {

using Tasks = std::vector<TaskEntry>;

// A day's note as the window shows it: the first record that falls on it.
std::map<double, Text> notesByDay(const std::vector<NoteEntry> &notes, DayOf dayOf)
{
    // `emplace` leaves a day already in the map alone, so later records on the same day are
    // ignored. Several dates that `dayOf` maps to one day collapse into a single key.
    std::map<double, Text> days;
    for (const NoteEntry &note : notes)
        days.emplace(dayOf(note.date), note.text);
    return days;
}

// A day missing from the map reads as the empty note, so a day with a record on one side only
// compares that note against "".
Text noteOf(const std::map<double, Text> &days, double day)
{
    const auto it = days.find(day);
    return it == days.end() ? Text() : it->second;
}

// The outcome of a day, or nothing for a conflict.
std::optional<Text> mergeDay(const Text &mine, const Text &theirs, const Text *base)
{
    // Equal texts settle the day before the base is consulted, so both sides writing the same
    // note, or both emptying it, is never a conflict.
    if (mine == theirs)
        return mine;
    // Example with a base: mine "x", theirs "y" and base "x" give "y". Theirs "" with base "x" is
    // a conflict, because it would empty a note. If neither side equals the base, it is a conflict
    // as well.
    if (base) {
        // The side still as in the base gives way, unless giving way would
        // empty a note the other side still has.
        if (mine == *base)
            return theirs.isEmpty() ? std::nullopt : std::optional<Text>(theirs);
        if (theirs == *base)
            return mine.isEmpty() ? std::nullopt : std::optional<Text>(mine);
        return std::nullopt;
    }
    // Without a base an empty side gives way to the other; both empty was already caught by the
    // equality test.
    if (mine.isEmpty())
        return theirs;
    if (theirs.isEmpty())
        return mine;
    return std::nullopt;
}

bool isLive(const TaskEntry &task)
{
    // A negative tag marks a deleted record; tag 0 is a live task without a tag.
    return task.tag >= 0;
}

// The live tasks of a side, and the first of each tag among them (a later
// task with a tag already seen is taken for one without a tag).
struct Side {
    // These are copies, so zeroing a duplicate's tag here leaves the caller's records untouched.
    // Every later lookup sees each positive tag at most once per side.
    Tasks live;
    std::unordered_map<std::int32_t, std::int32_t> byTag;   // tag -> index in live

    explicit Side(const Tasks &tasks)
    {
        for (const TaskEntry &task : tasks) {
            if (!isLive(task))
                continue;
            const auto index = static_cast<std::int32_t>(live.size());
            live.push_back(task);
            // Only positive tags are indexed, and `emplace` fails on a tag already seen. Example:
            // tags 4, 7, 4 give live tags 4, 7, 0 and byTag {4→0, 7→1}.
            if (task.tag > 0 && !byTag.emplace(task.tag, index).second)
                live.back().tag = 0;
        }
    }
    const TaskEntry *find(std::int32_t tag) const
    {
        const auto it = byTag.find(tag);
        // Gives null when no live task of this side holds the tag.
        return it == byTag.end() ? nullptr : &live[static_cast<size_t>(it->second)];
    }
    // `at` throws for a tag not in the map, so call this only where `find` has returned non-null
    // for the tag.
    std::int32_t indexOf(std::int32_t tag) const { return byTag.at(tag); }
};

// Pairs the tasks of `mine` and `theirs` listed in `mineOpen`/`theirsOpen`:
// first those of one tag whose `same` holds, then by `same` alone in list
// order. Paired indices leave the open lists.
template<typename Same>
std::vector<std::pair<std::int32_t, std::int32_t>> pairTasks(const Side &mine, const Side &theirs,
                                                             std::vector<std::int32_t> &mineOpen,
                                                             std::vector<std::int32_t> &theirsOpen, Same same)
{
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
    // The flags are indexed by position in `live`, not in the open lists, so the final erase can
    // test each open index directly.
    std::vector<bool> theirsTaken(theirs.live.size(), false);
    std::vector<bool> mineTaken(mine.live.size(), false);
    std::unordered_map<std::int32_t, std::int32_t> theirsOpenByTag;
    // Tags are unique per side, so each positive tag maps to exactly one open task of theirs.
    for (const std::int32_t t : theirsOpen) {
        if (theirs.live[size_t(t)].tag > 0)
            theirsOpenByTag.emplace(theirs.live[size_t(t)].tag, t);
    }
    // A tag match still has to satisfy `same`; when it fails, both tasks stay open for the name
    // pass. Mine's tags are unique too, so each map entry is matched at most once.
    for (const std::int32_t m : mineOpen) {
        const TaskEntry &task = mine.live[size_t(m)];
        if (task.tag <= 0)
            continue;
        const auto it = theirsOpenByTag.find(task.tag);
        if (it != theirsOpenByTag.end() && same(task, theirs.live[size_t(it->second)])) {
            pairs.emplace_back(m, it->second);
            mineTaken[size_t(m)] = true;
            theirsTaken[size_t(it->second)] = true;
        }
    }
    // Then by name, the n-th of a name on one side with the n-th on the other.
    QHash<Text, std::deque<std::int32_t>> theirsByName;
    // Each deque holds theirs' open tasks of one name in list order, so a mine task meets the
    // earliest remaining candidates first.
    for (const std::int32_t t : theirsOpen) {
        if (!theirsTaken[size_t(t)])
            theirsByName[theirs.live[size_t(t)].name].push_back(t);
    }
    for (const std::int32_t m : mineOpen) {
        if (mineTaken[size_t(m)])
            continue;
        const TaskEntry &task = mine.live[size_t(m)];
        const auto it = theirsByName.find(task.name);
        if (it == theirsByName.end())
            continue;
        // The first candidate satisfying `same` is paired and removed from its deque; candidates
        // that fail stay for later mine tasks. Example with name-and-mark: mine [A open, A done]
        // and theirs [A done, A open] pair mine 0 with theirs 1 and mine 1 with theirs 0.
        for (auto c = it->begin(); c != it->end(); ++c) {
            if (same(task, theirs.live[size_t(*c)])) {
                pairs.emplace_back(m, *c);
                mineTaken[size_t(m)] = true;
                theirsTaken[size_t(*c)] = true;
                it->erase(c);
                break;
            }
        }
    }
    // Erasing in place keeps the unpaired indices in list order for the caller's next pass.
    std::erase_if(mineOpen, [&](std::int32_t m) { return mineTaken[size_t(m)]; });
    std::erase_if(theirsOpen, [&](std::int32_t t) { return theirsTaken[size_t(t)]; });
    return pairs;
}

class Merger
{
public:
    // Empty knowledge is dropped here, so the history overload then runs the rules without a base.
    Merger(const ScheduleContents &mine, const ScheduleContents &theirs, const ScheduleContents *base,
           DayOf dayOf, const history::Knowledge *known = nullptr)
        : m_mine(mine.tasks), m_theirs(theirs.tasks), m_dayOf(dayOf),
          m_known(known && !known->empty() ? known : nullptr)
    {
        // The next tags never fall below those of any copy, so a tag handed out later cannot reuse
        // one a side or the base already used.
        m_plan.notesNextTag = std::max(mine.notesNextTag, theirs.notesNextTag);
        m_plan.tasksNextTag = std::max(mine.tasksNextTag, theirs.tasksNextTag);
        if (base) {
            m_plan.notesNextTag = std::max(m_plan.notesNextTag, base->notesNextTag);
            m_plan.tasksNextTag = std::max(m_plan.tasksNextTag, base->tasksNextTag);
        }
        // Resolve uses this snapshot of mine's live tasks, with duplicate tags already zeroed, for
        // its summary. Every `mineIndex` in the plan indexes this list.
        m_plan.mineTasks = m_mine.live;
        // Days are merged before tasks, so day conflicts come first in `conflicts`.
        mergeDays(mine, theirs, base);
        // A base takes precedence over knowledge; the history path runs only when there is no
        // base.
        if (base)
            mergeTasksAgainst(Side(base->tasks));
        else if (m_known)
            mergeTasksByHistory();
        else
            mergeTasksWithoutBase(allOf(m_mine), allOf(m_theirs));
    }

    // Moves the plan out, leaving this Merger's plan empty, so call it once.
    Plan take() { return std::move(m_plan); }

private:
    void mergeDays(const ScheduleContents &mine, const ScheduleContents &theirs, const ScheduleContents *base)
    {
        const std::map<double, Text> m = notesByDay(mine.notes, m_dayOf);
        const std::map<double, Text> t = notesByDay(theirs.notes, m_dayOf);
        std::map<double, Text> b;
        if (base)
            b = notesByDay(base->notes, m_dayOf);
        // Only non-empty notes are recorded, in day order because the map is ordered.
        for (const auto &[day, text] : m) {
            if (!text.isEmpty())
                m_plan.mineDays.emplace_back(day, text);
        }
        // The union of both sides' days. A day only the base has is empty on both sides and needs
        // no item.
        std::vector<double> days;
        for (const auto &[day, text] : m)
            days.push_back(day);
        for (const auto &[day, text] : t)
            days.push_back(day);
        std::sort(days.begin(), days.end());
        days.erase(std::unique(days.begin(), days.end()), days.end());
        for (const double day : days) {
            const Text mineText = noteOf(m, day);
            const Text theirsText = noteOf(t, day);
            const Text baseText = noteOf(b, day);
            std::optional<Text> outcome;
            // Histories decide only when there is no base. Verdicts Same and Mine keep mine's
            // text. Unknown falls back to the rules without a base, and a conflict from that
            // fallback sets `historyMissing`.
            if (m_known && !base) {
                switch (m_known->day(day, mineText, theirsText)) {
                case history::Knowledge::Verdict::Same:
                case history::Knowledge::Verdict::Mine:
                    outcome = mineText;
                    break;
                case history::Knowledge::Verdict::Theirs:
                    outcome = theirsText;
                    break;
                case history::Knowledge::Verdict::Conflict:
                    break;
                case history::Knowledge::Verdict::Unknown:
                    outcome = mergeDay(mineText, theirsText, nullptr);
                    m_plan.historyMissing = m_plan.historyMissing || !outcome;
                    break;
                }
            } else {
                outcome = mergeDay(mineText, theirsText, base ? &baseText : nullptr);
            }
            // An empty outcome adds no day item, so the merged file has no record for that day.
            if (outcome) {
                if (!outcome->isEmpty())
                    m_plan.days.push_back({day, *outcome, -1});
                continue;
            }
            Conflict c;
            c.kind = Conflict::Kind::Day;
            c.day = day;
            c.mine = mineText;
            c.theirs = theirsText;
            // A conflicting day's item carries no text, only the index of its conflict.
            m_plan.days.push_back({day, {}, addConflict(std::move(c))});
        }
    }

    std::int32_t addConflict(Conflict c)
    {
        m_plan.conflicts.push_back(std::move(c));
        // Returns the index of the conflict just appended, for the plan item that refers to it.
        return static_cast<std::int32_t>(m_plan.conflicts.size() - 1);
    }

    // Keeps a task from one side as it stands, with its own tag and number; the other side's index
    // is -1.
    void keep(const TaskEntry &task, std::int32_t mineIndex, std::int32_t theirsIndex)
    {
        Plan::TaskItem item;
        item.version = {true, task.name, task.done};
        item.tag = task.tag;
        item.number = task.number;
        item.mineIndex = mineIndex;
        item.theirsIndex = theirsIndex;
        m_plan.tasks.push_back(std::move(item));
    }

    void keepPair(std::int32_t m, std::int32_t t, const TaskVersion &version)
    {
        const TaskEntry &a = m_mine.live[size_t(m)];
        const TaskEntry &b = m_theirs.live[size_t(t)];
        Plan::TaskItem item;
        item.version = version;
        // The pair goes on under the larger tag. Number examples: 3 and 5 give 3, 0 and 5 give 5,
        // and 0 and 0 give 0, which Resolve replaces with the task's place in the list.
        item.tag = std::max(a.tag, b.tag);
        item.number = a.number > 0 && b.number > 0 ? std::min(a.number, b.number)
                                                   : std::max(a.number, b.number);
        item.mineIndex = m;
        item.theirsIndex = t;
        m_plan.tasks.push_back(std::move(item));
    }

    // A side with index -1 deleted the task, and its version is passed as absent.
    void conflict(std::int32_t m, std::int32_t t, const TaskVersion &mineVersion,
                  const TaskVersion &theirsVersion, std::optional<history::TaskId> task = std::nullopt)
    {
        Conflict c;
        c.task = task;
        c.kind = Conflict::Kind::Task;
        c.mineTask = mineVersion;
        c.theirsTask = theirsVersion;
        Plan::TaskItem item;
        item.mineIndex = m;
        item.theirsIndex = t;
        // Theirs' own tag and number are stored so that Resolve can place theirs' version on its
        // own when mine has none.
        if (t >= 0) {
            item.theirsTag = m_theirs.live[size_t(t)].tag;
            item.theirsNumber = m_theirs.live[size_t(t)].number;
        }
        if (m >= 0) {
            // Whichever version is kept continues the pair, under the
            // pair's tag as a pair without a conflict would have it.
            const TaskEntry &a = m_mine.live[size_t(m)];
            item.tag = t >= 0 ? std::max(a.tag, item.theirsTag) : a.tag;
            item.number = t >= 0 && a.number > 0 && item.theirsNumber > 0
                ? std::min(a.number, item.theirsNumber)
                : std::max(a.number, item.theirsNumber);
        }
        // When mine has no version, `item.tag` stays 0, so the conflict reports theirs' tag.
        c.tag = item.tag > 0 ? item.tag : item.theirsTag;
        item.conflict = addConflict(std::move(c));
        m_plan.tasks.push_back(std::move(item));
    }

    void mergeTasksAgainst(const Side &base)
    {
        // Sorting the base's tags makes task conflicts come in tag order, whatever order the hash
        // map iterates in.
        std::vector<std::int32_t> baseTags;
        baseTags.reserve(base.byTag.size());
        for (const auto &[tag, index] : base.byTag)
            baseTags.push_back(tag);
        std::sort(baseTags.begin(), baseTags.end());

        for (const std::int32_t tag : baseTags) {
            const TaskEntry &b = *base.find(tag);
            const TaskEntry *m = m_mine.find(tag);
            const TaskEntry *t = m_theirs.find(tag);
            const auto same = [&](const TaskEntry &x) {
                return x.name == b.name && x.done == b.done;
            };
            // The task is in the base and on both sides, so name and mark are settled separately.
            if (m && t) {
                const std::int32_t mi = m_mine.indexOf(tag);
                const std::int32_t ti = m_theirs.indexOf(tag);
                // A mark has two values: both sides that changed it agree.
                const bool done = m->done == t->done ? m->done : !b.done;
                // Mine's name is kept when both names agree or theirs still has the base name;
                // theirs' is kept when only mine still has it. Two different new names are a
                // conflict, with the settled mark already applied to both versions.
                if (m->name == t->name || t->name == b.name)
                    keepPair(mi, ti, {true, m->name, done});
                else if (m->name == b.name)
                    keepPair(mi, ti, {true, t->name, done});
                else
                    conflict(mi, ti, {true, m->name, done}, {true, t->name, done});
            } else if (m) {
                // The other side deleted this task. When this side left it as in the base, nothing
                // enters the plan and the task goes; a change here makes a conflict against an
                // absent version.
                if (!same(*m))
                    conflict(m_mine.indexOf(tag), -1, {true, m->name, m->done}, {});
            } else if (t) {
                if (!same(*t))
                    conflict(-1, m_theirs.indexOf(tag), {}, {true, t->name, t->done});
            }
        }

        // Everything else is new on its side.
        std::vector<std::int32_t> mineNew;
        std::vector<std::int32_t> theirsNew;
        // A task is new when it has no tag or a tag the base never had; base tags were all handled
        // above.
        for (std::int32_t i = 0; i < std::int32_t(m_mine.live.size()); ++i) {
            const TaskEntry &task = m_mine.live[size_t(i)];
            if (task.tag <= 0 || !base.find(task.tag))
                mineNew.push_back(i);
        }
        for (std::int32_t i = 0; i < std::int32_t(m_theirs.live.size()); ++i) {
            const TaskEntry &task = m_theirs.live[size_t(i)];
            if (task.tag <= 0 || !base.find(task.tag))
                theirsNew.push_back(i);
        }
        const auto alike = [](const TaskEntry &a, const TaskEntry &b) {
            return a.name == b.name && a.done == b.done;
        };
        // Identical new tasks from both sides are kept once under the larger tag. Every other new
        // task is kept alone, even when two of them share a tag; Resolve later gives one of those
        // a new tag.
        for (const auto &[m, t] : pairTasks(m_mine, m_theirs, mineNew, theirsNew, alike)) {
            const TaskEntry &task = m_mine.live[size_t(m)];
            keepPair(m, t, {true, task.name, task.done});
        }
        for (const std::int32_t m : mineNew)
            keep(m_mine.live[size_t(m)], m, -1);
        for (const std::int32_t t : theirsNew)
            keep(m_theirs.live[size_t(t)], -1, t);
    }

    static std::vector<std::int32_t> allOf(const Side &side)
    {
        // Every live index of the side, in list order.
        std::vector<std::int32_t> all(side.live.size());
        for (std::int32_t i = 0; i < std::int32_t(all.size()); ++i)
            all[size_t(i)] = i;
        return all;
    }

    // The tasks listed, by the rules without a base.
    void mergeTasksWithoutBase(std::vector<std::int32_t> mineOpen, std::vector<std::int32_t> theirsOpen)
    {
        // Twins first, so that a name that is on both sides more than once
        // pairs its ticked and its open tasks with their like.
        const auto alike = [](const TaskEntry &a, const TaskEntry &b) {
            return a.name == b.name && a.done == b.done;
        };
        const auto sameName = [](const TaskEntry &a, const TaskEntry &b) {
            return a.name == b.name;
        };
        // The passes run in turn on the shrinking open lists: name and mark first (by tag, then by
        // name), then name alone on what is left. The second pass may pair tasks whose marks
        // differ.
        auto pairs = pairTasks(m_mine, m_theirs, mineOpen, theirsOpen, alike);
        const auto byName = pairTasks(m_mine, m_theirs, mineOpen, theirsOpen, sameName);
        pairs.insert(pairs.end(), byName.begin(), byName.end());
        // Sorting by mine's index puts the pairs in mine's list order, whichever pass found them.
        std::sort(pairs.begin(), pairs.end());
        for (const auto &[m, t] : pairs) {
            const TaskEntry &a = m_mine.live[size_t(m)];
            const TaskEntry &b = m_theirs.live[size_t(t)];
            // A pair from the name-and-mark pass always has equal marks, so only name-only pairs
            // can reach the conflict branch.
            if (a.done == b.done)
                keepPair(m, t, {true, a.name, a.done});
            else
                conflict(m, t, {true, a.name, a.done}, {true, b.name, b.done});
        }
        // One tag under two names: renamed on one side, or two tasks added
        // on two sides; nothing tells which.
        std::unordered_map<std::int32_t, std::int32_t> theirsOpenByTag;
        for (const std::int32_t t : theirsOpen) {
            if (m_theirs.live[size_t(t)].tag > 0)
                theirsOpenByTag.emplace(m_theirs.live[size_t(t)].tag, t);
        }
        std::vector<bool> theirsDone(m_theirs.live.size(), false);
        // A mine task whose tag is still open on theirs has a different name there, since one with
        // the same name would have paired. That becomes a conflict; a mine task with no such tag
        // is kept alone.
        for (const std::int32_t m : mineOpen) {
            const TaskEntry &a = m_mine.live[size_t(m)];
            const auto it = a.tag > 0 ? theirsOpenByTag.find(a.tag) : theirsOpenByTag.end();
            if (it == theirsOpenByTag.end()) {
                keep(a, m, -1);
                continue;
            }
            const TaskEntry &b = m_theirs.live[size_t(it->second)];
            conflict(m, it->second, {true, a.name, a.done}, {true, b.name, b.done});
            // Marks theirs' task as used so that the loop below does not also keep it alone.
            theirsDone[size_t(it->second)] = true;
        }
        for (const std::int32_t t : theirsOpen) {
            if (!theirsDone[size_t(t)])
                keep(m_theirs.live[size_t(t)], -1, t);
        }
    }

    // Tasks by the histories: each live task of either side is the task the
    // histories know it for; a task on both sides is decided field by field,
    // a task on one side by whether the other deleted it. What no history
    // knows goes by the rules without a base.
    void mergeTasksByHistory()
    {
        using Verdict = history::Knowledge::Verdict;
        // Gives each live task of a side the history's id for its tag, name and mark, or nothing
        // when no history knows it.
        const auto identify = [&](const Side &side) {
            std::vector<std::optional<history::TaskId>> ids(side.live.size());
            std::set<history::TaskId> taken;
            for (size_t i = 0; i < side.live.size(); ++i) {
                const TaskEntry &t = side.live[i];
                const auto id = m_known->taskOf(t.tag, t.name, t.done);
                if (id && taken.insert(*id).second)   // one record per task: a second is unknown
                    ids[i] = id;
            }
            return ids;
        };
        const auto mineIds = identify(m_mine);
        const auto theirsIds = identify(m_theirs);
        // `byTask` is ordered by id, so these plan items and their conflicts follow the ids'
        // order.
        std::map<history::TaskId, std::pair<std::int32_t, std::int32_t>> byTask;
        std::vector<std::int32_t> mineOpen;
        std::vector<std::int32_t> theirsOpen;
        for (size_t i = 0; i < mineIds.size(); ++i) {
            if (mineIds[i])
                byTask.emplace(*mineIds[i], std::pair(std::int32_t(i), -1));
            else
                mineOpen.push_back(std::int32_t(i));
        }
        // A theirs task joins mine's entry with the same id, or else gets an entry of its own with
        // mine at -1.
        for (size_t i = 0; i < theirsIds.size(); ++i) {
            if (!theirsIds[i])
                theirsOpen.push_back(std::int32_t(i));
            else if (const auto it = byTask.find(*theirsIds[i]); it != byTask.end())
                it->second.second = std::int32_t(i);
            else
                byTask.emplace(*theirsIds[i], std::pair(-1, std::int32_t(i)));
        }
        for (const auto &[id, pair] : byTask) {
            const auto [m, t] = pair;
            if (m >= 0 && t >= 0) {
                const TaskEntry &a = m_mine.live[size_t(m)];
                const TaskEntry &b = m_theirs.live[size_t(t)];
                // Name and mark get separate verdicts, so a rename on one side and a tick on the
                // other can both stand.
                const Verdict name = m_known->taskName(id, a.name, b.name);
                const Verdict mark = m_known->taskDone(id, a.done, b.done);
                const bool markDecided = mark != Verdict::Conflict && mark != Verdict::Unknown;
                // Takes theirs' mark on a Theirs verdict and mine's otherwise. It is used only
                // when the mark is decided.
                const bool done = mark == Verdict::Theirs ? b.done : a.done;
                if (name == Verdict::Unknown || mark == Verdict::Unknown)
                    m_plan.historyMissing = true;
                // An undecided name or an undecided mark makes a conflict. A decided mark is
                // written into both versions, so the choice covers only what is still open.
                if (name == Verdict::Conflict || name == Verdict::Unknown || !markDecided) {
                    conflict(m, t, {true, a.name, markDecided ? done : a.done},
                             {true, b.name, markDecided ? done : b.done}, id);
                    continue;
                }
                keepPair(m, t, {true, name == Verdict::Theirs ? b.name : a.name, done});
            } else {
                const bool isMine = m >= 0;
                const TaskEntry &task = isMine ? m_mine.live[size_t(m)] : m_theirs.live[size_t(t)];
                // Theirs means the other side deleted the task and it is unchanged here since:
                // nothing is added, so it goes. Conflict pits this version against an absent one.
                // Every other verdict keeps the task as this side has it.
                switch (m_known->taskPresence(id, history::Version::task(task.name, task.done))) {
                case Verdict::Theirs:
                    break;   // deleted on the other side, unchanged here since: it goes
                case Verdict::Conflict:
                    if (isMine)
                        conflict(m, -1, {true, task.name, task.done}, {}, id);
                    else
                        conflict(-1, t, {}, {true, task.name, task.done}, id);
                    break;
                default:
                    keep(task, m, t);
                }
            }
        }
        // Counts the conflicts before the fallback, so that any conflict the fallback adds sets
        // `historyMissing`.
        const size_t before = m_plan.conflicts.size();
        // Tasks the histories could not identify, including second records claiming one id, go by
        // the rules without a base.
        mergeTasksWithoutBase(std::move(mineOpen), std::move(theirsOpen));
        m_plan.historyMissing = m_plan.historyMissing || m_plan.conflicts.size() > before;
    }

    // Every mine/theirs index stored in the plan refers to these sides' `live` lists.
    Side m_mine;
    Side m_theirs;
    DayOf m_dayOf;
    const history::Knowledge *m_known = nullptr;
    Plan m_plan;
};

}   // namespace

// Passing a null base merges by the rules without a base.
Plan Merge(const ScheduleContents &mine, const ScheduleContents &theirs, const ScheduleContents *base,
           DayOf dayOf)
{
    // Builds the plan in the constructor and moves it out.
    return Merger(mine, theirs, base, dayOf).take();
}

Plan Merge(const ScheduleContents &mine, const ScheduleContents &theirs, const history::Knowledge &known,
           DayOf dayOf)
{
    // Passes no base, so the histories decide, unless `known` is empty.
    return Merger(mine, theirs, nullptr, dayOf, &known).take();
}

}   // namespace store::merge
