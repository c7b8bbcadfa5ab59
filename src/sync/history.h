// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// Each computer's history of its changes, kept beside the data files in the
// synced folder: what the merge of a conflict copy needs to tell "changed
// here" from "changed there". Every computer writes one file only, its own
// (`quillmere-history-<id>.qmh`), and reads everybody's: a file with a single
// writer is never made into a conflict copy by a sync tool. The record files
// keep their layout; the histories are beside them. README.md ("Each
// computer's history") has the format, the bounds and what a power loss
// can cost.

#include "recordfile/recordstore.h"

#include <QString>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace store::history {

// A task as every computer knows it: the computer that added it and the
// serial of the entry that did. Writer 0 is a task from before the
// histories, known by the tag it had in the file then (`serial`).
struct TaskId {
    std::uint64_t writer = 0;
    std::uint32_t serial = 0;
    // NOLINTNEXTLINE(modernize-use-nullptr): clang-tidy 14 sees a 0 in the defaulted comparison
    auto operator<=>(const TaskId &) const = default;
};

// One version of a day's note (its text; absent for an empty note) or of a
// task (its name and mark; absent where it is deleted or not yet added).
// The text can be left out once it is no longer needed: the hash still
// tells the version.
struct Version {
    bool present = false;
    bool done = false;
    Text text;
    bool hasText = true;
    std::uint64_t hash = 0;   // set by Sealed(); 0 for an absent version

    static Version note(const Text &text);
    static Version task(const Text &name, bool done);
    static Version absent();
    bool operator==(const Version &other) const { return hash == other.hash; }
};

struct Entry {
    enum class Kind : std::uint8_t {
        Computer = 1,   // the computer's name, once at the start of its file
        Day = 2,        // a day's note written or emptied
        Task = 3,       // a task added, renamed, ticked, unticked or deleted
    };
    Kind kind = Kind::Day;
    std::uint64_t writer = 0;   // the computer whose file holds it (from the file's head)
    std::uint32_t serial = 0;   // that computer's count of its entries, from 1
    // Milliseconds since 1970 by the writer's clock, and at least one more
    // than any entry of any history it had read: a later change of one item
    // always comes after the one it replaced, even with clocks a little apart.
    std::uint64_t clock = 0;
    bool choice = false;    // written by the user's answer in the conflict window
    double day = 0.0;       // Day: the day, as the day notes reckon it
    TaskId task;            // Task
    std::int32_t tag = 0;   // Task: its tag in the file as the writer left it
    Version old;            // what the change replaced
    Version now;            // what it wrote
    Text host;              // Computer: the host name, for the conflict window

    auto order() const { return std::tie(clock, writer, serial); }
};

// --- the file ------------------------------------------------------------------------

constexpr std::uint32_t kFormatVersion = 1;

QString FileName(std::uint64_t writer);
// This machine's identity file (`quillmere-identity-<machine>.id`), which
// stays on the machine.
QString IdentityFileName();
// Whether `name` is a history file (or a sync tool's conflict copy of one,
// which is read the same way: the writer is in its head, not its name).
bool IsHistoryName(const QString &name);

QByteArray EncodeHead(std::uint64_t writer);
QByteArray EncodeEntry(const Entry &entry);
// Reads a whole file: its writer and its entries, up to the first entry that
// is torn or fails its checksum (`goodSize` is where that one starts). False
// for a file that is not a history of this format.
bool DecodeFile(const QByteArray &bytes, std::uint64_t &writer, std::vector<Entry> &entries,
                std::int64_t &goodSize);

// --- what the histories tell ------------------------------------------------------

// Every history's entries, as the merge asks them. Items are compared by
// version hashes; texts only come in to show them.
class Knowledge
{
public:
    Knowledge() = default;
    explicit Knowledge(std::vector<Entry> entries);

    bool empty() const { return m_entries.empty(); }
    // One more entry, as this computer appends it.
    void add(Entry entry);
    const std::vector<Entry> &entries() const { return m_entries; }

    enum class Verdict {
        Same,       // one version
        Mine,       // the other side's version is an ancestor of mine: mine is taken
        Theirs,     // mine is an ancestor of theirs
        Conflict,   // both changed since a version they share
        Unknown,    // a version no history tells of: a history not arrived, or from before them
    };
    Verdict day(double day, const Text &mine, const Text &theirs) const;
    // Of one task on both sides, its name and its mark, each on its own.
    Verdict taskName(TaskId task, const Text &mine, const Text &theirs) const;
    Verdict taskDone(TaskId task, bool mine, bool theirs) const;
    // A task present on one side as `present` and absent on the other: Mine
    // keeps it (added, or never seen there), Theirs deletes it (deleted
    // there, unchanged here since), Conflict (deleted there, changed here).
    Verdict taskPresence(TaskId task, const Version &present) const;

    // The task a record of a file is, by what the histories wrote of it:
    // a task whose latest version it holds before one that only held it
    // once, then one that held its name (a merge joins a rename and a tick
    // into a version nobody wrote whole), and one that had its tag before
    // others. Nothing when no history knows the name.
    std::optional<TaskId> taskOf(std::int32_t tag, const Text &name, bool done) const;

    // Who last wrote this version (0: no history says).
    std::uint64_t writerOfDay(double day, const Text &text) const;
    std::uint64_t writerOfTask(TaskId task, const Version &version) const;
    Text hostOf(std::uint64_t writer) const;
    // Whether any computer but `self` keeps a history here: only then can a
    // version no history tells of be one whose history is on its way.
    bool othersThan(std::uint64_t self) const
    {
        return std::any_of(m_hosts.begin(), m_hosts.end(), [&](const auto &h) { return h.first != self; });
    }
    // The earliest start of any history (its Computer entry's clock); 0 with none.
    std::uint64_t startedAt() const { return m_startedAt; }
    std::uint64_t latestClock() const { return m_latest; }

private:
    struct Step {
        std::uint64_t from;
        std::uint64_t to;
        std::size_t entry;
    };
    using Lane = std::vector<Step>;   // in entry order
    void index(std::size_t entry);
    Verdict decide(const Lane *lane, std::uint64_t mine, std::uint64_t theirs) const;
    bool supersedes(const Lane &lane, std::uint64_t from, std::uint64_t to) const;
    static bool known(const Lane &lane, std::uint64_t node);
    std::uint64_t lastWriter(const Lane *lane, std::uint64_t node) const;
    const Lane *dayLane(double day) const;
    const Lane *taskLane(const std::map<TaskId, Lane> &lanes, TaskId task) const;

    std::vector<Entry> m_entries;   // in order()
    std::map<double, Lane> m_days;
    std::map<TaskId, Lane> m_tasks;       // whole versions
    std::map<TaskId, Lane> m_taskNames;   // the name alone, absent for absent
    std::map<TaskId, Lane> m_taskMarks;   // the mark alone
    std::unordered_map<std::uint64_t, std::vector<TaskId>> m_taskByVersion;
    std::unordered_map<std::uint64_t, std::vector<TaskId>> m_taskByName;
    std::map<std::uint64_t, Text> m_hosts;
    std::uint64_t m_startedAt = 0;
    std::uint64_t m_latest = 0;
};

// --- this computer's history -------------------------------------------------------

// Starts keeping this computer's history in `folder`: its identity is read
// from the local file IdentityFileName() there (which no sync tool
// should carry), or made anew when there is none or it was made on another
// machine (a copied folder); the history file is made when missing, and
// made smaller when it has grown (see README.md). Until it succeeds nothing
// is recorded and every merge goes by the rules of copies without history.
Status Start(const QString &folder);
// Forgets the folder (tests, and a new start).
void Stop();
bool Started();
std::uint64_t Self();

// Every history in the folder as it is now, read anew where a file changed
// since the last call.
const Knowledge &Known();

// Every history in `folder`, read once, without starting this computer's
// own: for a reader that merges without the window (the command line).
Knowledge ReadFolder(const QString &folder);

// Records a change this computer has just stored. Failing, it changes
// nothing stored: the merge then asks where the entry would have decided.
Status RecordDay(double day, const Text &old, const Text &now);
Status RecordTaskAdded(std::int32_t tag, const Text &name);
// A task changed or deleted (`now` absent): `old` as the file held it.
Status RecordTaskChanged(std::int32_t tag, const Version &old, const Version &now);
// The user's answer to a conflict: `now` replaces both sides' versions.
Status RecordDayChoice(double day, const std::vector<Text> &replaced, const Text &now);
Status RecordTaskChoice(TaskId task, const std::vector<Version> &replaced, const Version &now);
// A version kept as a task of its own by the answer "both".
Status RecordTaskSplit(const Version &version);

// Test only: the size above which Start makes the file smaller, and the age
// (milliseconds) after which an entry's texts may go.
void SetCompaction(std::int64_t size, std::uint64_t textAge);

}   // namespace store::history
