// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// Finding days by the words of their notes. The notes of table 事务 are read
// once through the store's public operations into memory, newest day first,
// and searched there: a search over a hundred years of notes then costs what
// comparing their bytes costs, with no file access per keystroke. Everything
// here works on code page 936 bytes.

#include "recordfile/recordstore.h"

#include <QByteArrayView>

#include <cstdint>
#include <vector>

namespace store {

// The searches reckon a record's day by the store's DayOf, as the day notes do.

// The words of a search as typed, separated by spaces (an ASCII space or the
// ideographic space). A note matches when every word occurs in it. Latin
// letters match regardless of case; the bytes of a double-byte character
// match only that character, never the second byte of one and the first of
// the next, and a letter never matches a byte inside one.
class NoteQuery
{
public:
    NoteQuery() = default;
    explicit NoteQuery(QByteArrayView typed);

    // True when the query has no words: it matches nothing.
    bool isEmpty() const { return m_words.empty(); }

    // Where a match begins and how long it is, in bytes of the note.
    struct Match {
        qsizetype start = -1;
        qsizetype length = 0;
        explicit operator bool() const { return start >= 0; }
    };
    // The earliest occurrence of any word when every word occurs in `note`;
    // no match otherwise, and always for an empty query.
    Match match(QByteArrayView note) const;

private:
    struct Word {
        QByteArray bytes;   // single-byte letters in lower case
        QByteArray folds;   // 1 where the byte is a single-byte character
    };
    static qsizetype find(QByteArrayView note, const Word &word);
    static qsizetype findBytes(QByteArrayView note, const Word &word, qsizetype from);

    std::vector<Word> m_words;
};

// The note a day shows: that of its first record in record order. Later
// records of the same day are never shown, so they are never found either.
struct DayNote {
    double day = 0.0;
    Text note;
};

// A day found: its note (shared, not copied) and the match, in bytes of the
// note. The line that holds the match is left to whoever shows it
// (core::LineAround): a list shows a few lines, not tens of thousands.
struct NoteHit {
    double day = 0.0;
    Text note;
    qsizetype matchStart = 0;
    qsizetype matchLength = 0;
};

// Reads the first record of every day of table 事务, newest day first. Each
// record is visited once, so a day with many records costs no more than one.
// Leaves 事务 selected with its current record where it stood (a table
// standing before its first record is left on the first). False, with
// nothing read, when a 日期 is not a date-time or a 事务 not a text: the
// caller raises the fatal run-time error that such a record calls for. No
// table 事务 open reads as no notes.
[[nodiscard]] bool ReadDayNotes(DayOf dayOf, std::vector<DayNote> &notes);
// As ReadDayNotes, keeping only the days whose note is not empty, and not
// their texts: what the calendar marks.
[[nodiscard]] bool ReadNotedDays(DayOf dayOf, std::vector<double> &days);

// The day notes of table 事务 held in memory for searching, kept in step by
// the day notes as they store a note.
class DayNoteIndex
{
public:
    // Reads the table afresh (ReadDayNotes); false as there, the index emptied.
    bool load(DayOf dayOf);
    void clear();
    bool isLoaded() const { return m_loaded; }

    // The first record of `day` now holds `note` (appended, or modified).
    // Nothing while the index is not loaded: the next load reads it.
    void put(double day, const Text &note);
    // The note shown for `day`; empty for a day without a record.
    Text noteOf(double day) const;

    // The days whose note matches, newest first.
    std::vector<NoteHit> search(const NoteQuery &query) const;

    // Changes with every load, clear and put: a list built from an earlier
    // generation may show what the notes no longer say.
    std::uint64_t generation() const { return m_generation; }
    qsizetype size() const { return qsizetype(m_notes.size()); }

private:
    std::vector<DayNote>::iterator at(double day);
    std::vector<DayNote>::const_iterator at(double day) const;

    std::vector<DayNote> m_notes;   // newest day first, one per day
    bool m_loaded = false;
    std::uint64_t m_generation = 0;
};

}   // namespace store
