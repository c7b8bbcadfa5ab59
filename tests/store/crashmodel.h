// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// Random changes to both schedule tables, shared by the crash test and the
// child it kills: both sides draw the same changes from the same seed and
// the same contents, so the test knows what each completed change did.

#include "support/recordreader.h"

#include "diary/schedule.h"
#include "recordfile/recordstore.h"

#include <QList>

#include <random>

namespace crash {

// The model's view of both tables: a deleted record keeps its place with its tag negated until a
// purge drops it, and equality compares the record lists and both next tags together.
struct Contents {
    QList<ondisk::Note> notes;
    qint32 notesNextTag = 1;
    QList<ondisk::Task> tasks;
    qint32 tasksNextTag = 1;

    bool operator==(const Contents &) const = default;
};

// Returns the first failure met, in the order notes file, tasks file, notes decoding, tasks
// decoding; each table's next tag is taken from its own file.
inline ondisk::Checked<Contents> Read(const QString &directory)
{
    const ondisk::Checked<ondisk::RecordFile> notesFile = ondisk::ReadFile(directory
                                                                           + QStringLiteral("/shiwu.edb"));
    if (!notesFile)
        return notesFile.failure();
    const ondisk::Checked<ondisk::RecordFile> tasksFile = ondisk::ReadFile(directory
                                                                           + QStringLiteral("/renwu.edb"));
    if (!tasksFile)
        return tasksFile.failure();
    const ondisk::Checked<QList<ondisk::Note>> notes = ondisk::NotesOf(*notesFile);
    if (!notes)
        return notes.failure();
    const ondisk::Checked<QList<ondisk::Task>> tasks = ondisk::TasksOf(*tasksFile);
    if (!tasks)
        return tasks.failure();
    return Contents{*notes, notesFile->nextTag, *tasks, tasksFile->nextTag};
}

enum class Kind {
    AddNote,
    ModifyNote,
    DeleteNote,
    PurgeNotes,
    AddTask,
    RenameTask,
    TickTask,
    DeleteTask,
    PurgeTasks
};

struct Change {
    Kind kind = Kind::AddNote;
    int record = 0;   // 1-based
    double day = 0;
    QByteArray text;
    bool done = false;
};

// The length is drawn from 0 to maxLength inclusive, and each byte is a printable ASCII character
// from '!' to '~', so the text never holds spaces or control bytes.
inline QByteArray RandomText(std::mt19937 &rng, int maxLength)
{
    QByteArray text(std::uniform_int_distribution<int>(0, maxLength)(rng), 'a');
    for (char &c : text)
        c = static_cast<char>(std::uniform_int_distribution<int>('!', '~')(rng));
    return text;
}

// How many numbers this draws depends only on the generator and the contents, so both sides stay
// in step as long as they pass equal contents to every call.
inline Change Next(std::mt19937 &rng, const Contents &c)
{
    Change ch;
    // Tables stay small: deletes and purges grow likelier as they fill.
    const int notes = int(c.notes.size());
    const int tasks = int(c.tasks.size());
    // The weights follow Kind's order, since the drawn index is cast to Kind. With 8 notes and no
    // tasks they are 10, 10, 2, 1, 10, 0, 0, 0, 0, so a note delete has 2 chances in 33 and a
    // purge 1 in 33.
    std::discrete_distribution<int> pick({
        10.0,
        notes ? 10.0 : 0.0,
        notes ? notes / 4.0 : 0.0,
        notes / 8.0,
        10.0,
        tasks ? 6.0 : 0.0,
        tasks ? 6.0 : 0.0,
        tasks ? tasks / 4.0 : 0.0,
        tasks / 8.0,
    });
    ch.kind = static_cast<Kind>(pick(rng));
    // Every note kind precedes every task kind in Kind, so this comparison tells the tables apart.
    const int count = ch.kind <= Kind::PurgeNotes ? notes : tasks;
    // An empty table leaves record at 0. Only an add can be drawn for that table then, because the
    // modify, delete and purge weights are zero.
    if (count > 0)
        ch.record = std::uniform_int_distribution<int>(1, count)(rng);
    ch.day = std::uniform_int_distribution<int>(40000, 50000)(rng);
    // Apply keeps at most 512 bytes of a note's text and 50 of a task's name, while Perform sends
    // the full text.
    ch.text = RandomText(rng, ch.kind <= Kind::PurgeNotes ? 600 : 60);
    ch.done = rng() % 2 == 0;
    return ch;
}

inline void Apply(Contents &c, const Change &ch)
{
    // The surviving records keep their order and their tags.
    const auto purge = [](auto &list) {
        list.removeIf([](const auto &r) { return r.tag <= 0; });
    };
    switch (ch.kind) {
    case Kind::AddNote:
        c.notes.append({c.notesNextTag++, ch.day, ch.text.left(512)});
        break;
    case Kind::ModifyNote:
        c.notes[ch.record - 1].text = ch.text.left(512);
        break;
    case Kind::DeleteNote:
        // Deleting a record that is already deleted leaves its tag negative instead of flipping it
        // back.
        if (c.notes[ch.record - 1].tag > 0)
            c.notes[ch.record - 1].tag = -c.notes[ch.record - 1].tag;
        break;
    case Kind::PurgeNotes:
        purge(c.notes);
        break;
    case Kind::AddTask:
        // The second field is the list size plus one, including deleted records not yet purged.
        // Perform passes RecordCount() + 1 for it.
        c.tasks.append({c.tasksNextTag++, qint32(c.tasks.size() + 1), ch.text.left(50), false});
        break;
    case Kind::RenameTask:
        c.tasks[ch.record - 1].name = ch.text.left(50);
        break;
    case Kind::TickTask:
        c.tasks[ch.record - 1].done = ch.done;
        break;
    case Kind::DeleteTask:
        if (c.tasks[ch.record - 1].tag > 0)
            c.tasks[ch.record - 1].tag = -c.tasks[ch.record - 1].tag;
        break;
    case Kind::PurgeTasks:
        purge(c.tasks);
        break;
    }
}

// Makes the change through the store.
inline store::Status Perform(const Change &ch)
{
    using namespace store;
    const bool notes = ch.kind <= Kind::PurgeNotes;
    // The table is selected before every kind, purges included. GoTo is skipped when record is 0,
    // which happens only for an empty table.
    SelectTable(notes ? NotesTable() : TasksTable());
    if (ch.record > 0)
        GoTo(ch.record);
    switch (ch.kind) {
    case Kind::AddNote:
        return AddRecord({Value::ofDateTime(ch.day), Value::ofText(ch.text)});
    case Kind::ModifyNote:
        // std::nullopt leaves the first field untouched, so only the text changes.
        return ModifyRecord({std::nullopt, Value::ofText(ch.text)});
    case Kind::AddTask:
        return AddRecord(
            {Value::ofInteger(RecordCount() + 1), Value::ofText(ch.text), Value::ofLogical(false)});
    case Kind::RenameTask:
        return ModifyRecord({std::nullopt, Value::ofText(ch.text)});
    case Kind::TickTask:
        return ModifyRecord({std::nullopt, std::nullopt, Value::ofLogical(ch.done)});
    case Kind::DeleteNote:
    case Kind::DeleteTask:
        return DeleteRecord();
    case Kind::PurgeNotes:
    case Kind::PurgeTasks:
        return PurgeDeleted();
    }
    // Reached only for a value that is not one of Kind's enumerators.
    return Status::success();
}

}   // namespace crash
