// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "store/search.h"

#include "store/schedule.h"

#include <algorithm>

namespace store {

namespace {

constexpr unsigned char kSpace = 0x20;
constexpr unsigned char kIdeographicSpace = 0xA1;   // A1 A1 in code page 936

bool isLeadByte(unsigned char b)
{
    return b >= 0x81 && b <= 0xFE;
}

unsigned char asciiLower(unsigned char b)
{
    return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b - 'A' + 'a') : b;
}

const unsigned char *bytesOf(QByteArrayView bytes)
{
    return reinterpret_cast<const unsigned char *>(bytes.data());
}

// The bytes of the character that starts at `i`: a lead byte takes the next
// byte with it, whatever that is, so that the walk stays on whole characters.
qsizetype charLength(const unsigned char *bytes, qsizetype size, qsizetype i)
{
    return isLeadByte(bytes[i]) && i + 1 < size ? 2 : 1;
}

struct FirstRecord {
    double day;
    std::int32_t record;
};

// The scan leaves the notes table where the day notes expect it: the day
// notes store a note by searching from the current record on.
class KeepCurrentRecord
{
public:
    KeepCurrentRecord() : m_saved(CurrentRecordNumber()) {}
    ~KeepCurrentRecord() { GoTo(m_saved); }
    KeepCurrentRecord(const KeepCurrentRecord &) = delete;
    KeepCurrentRecord &operator=(const KeepCurrentRecord &) = delete;

private:
    std::int32_t m_saved;
};

// The record number of each day's first record, newest day first. Only the
// dates are read here, so a day's later records never cost a text.
bool firstRecordsOfDays(DayOf dayOf, std::vector<FirstRecord> &firsts)
{
    firsts.clear();
    const std::int32_t count = RecordCount();
    firsts.reserve(std::size_t(count));
    GoToFirst();
    for (std::int32_t k = 1; k <= count; ++k) {
        const Value date = ReadField(NoteDateField());
        if (date.type != FieldType::DateTime)
            return false;
        firsts.push_back({dayOf(date.dateTime), k});
        Skip();
    }
    std::sort(firsts.begin(), firsts.end(), [](const FirstRecord &a, const FirstRecord &b) {
        return a.day != b.day ? a.day > b.day : a.record < b.record;
    });
    const auto last = std::unique(firsts.begin(), firsts.end(),
                                  [](const FirstRecord &a, const FirstRecord &b) { return a.day == b.day; });
    firsts.erase(last, firsts.end());
    return true;
}

// Calls `take(day, note)` for each day's first record, newest day first.
template<typename Take>
bool visitDayNotes(DayOf dayOf, Take &&take)
{
    if (!SelectTable(NotesTable()))
        return true;
    KeepCurrentRecord keep;
    std::vector<FirstRecord> firsts;
    if (!firstRecordsOfDays(dayOf, firsts))
        return false;
    for (const FirstRecord &first : firsts) {
        GoTo(first.record);
        Value note = ReadField(NoteTextField());
        if (note.type != FieldType::Text)
            return false;
        take(first.day, std::move(note.text));
    }
    return true;
}

}   // namespace

NoteQuery::NoteQuery(QByteArrayView typed)
{
    const unsigned char *bytes = bytesOf(typed);
    const qsizetype size = typed.size();
    Word word;
    const auto endWord = [this, &word] {
        if (!word.bytes.isEmpty())
            m_words.push_back(std::move(word));
        word = Word();
    };
    for (qsizetype i = 0; i < size;) {
        const qsizetype length = charLength(bytes, size, i);
        const unsigned char b = bytes[i];
        if (length == 1 && isLeadByte(b)) {
            // A lead byte cut off at the end is no character: kept, it could
            // match the first half of one.
        } else if ((length == 1 && b == kSpace)
                   || (length == 2 && b == kIdeographicSpace && bytes[i + 1] == kIdeographicSpace)) {
            endWord();
        } else if (length == 1) {
            word.bytes.append(char(asciiLower(b)));
            word.folds.append('\1');
        } else {
            word.bytes.append(typed.sliced(i, 2));
            word.folds.append(2, '\0');
        }
        i += length;
    }
    endWord();
}

// The first position, on a character boundary of `note`, where `word` occurs.
// A word starts and ends with whole characters, so a match that starts on a
// boundary covers whole characters of the note: a lead byte only ever equals
// a lead byte, and a letter (below 0x80) never equals one.
qsizetype NoteQuery::find(QByteArrayView note, const Word &word)
{
    const unsigned char *n = bytesOf(note);
    const unsigned char *w = bytesOf(word.bytes);
    const char *folds = word.folds.constData();
    const qsizetype size = note.size();
    const qsizetype length = word.bytes.size();
    const unsigned char first = w[0];
    const bool firstFolds = folds[0] != 0;
    for (qsizetype i = 0; i + length <= size; i += charLength(n, size, i)) {
        if ((firstFolds ? asciiLower(n[i]) : n[i]) != first)
            continue;
        qsizetype j = 1;
        while (j < length && (folds[j] ? asciiLower(n[i + j]) : n[i + j]) == w[j])
            ++j;
        if (j == length)
            return i;
    }
    return -1;
}

NoteQuery::Match NoteQuery::match(QByteArrayView note) const
{
    Match earliest;
    for (const Word &word : m_words) {
        const qsizetype at = find(note, word);
        if (at < 0)
            return {};
        if (!earliest || at < earliest.start)
            earliest = {at, word.bytes.size()};
    }
    return earliest;
}

void LineAround(QByteArrayView note, qsizetype at, qsizetype &lineStart, qsizetype &lineLength)
{
    const auto isBreak = [](char c) {
        return c == '\r' || c == '\n';
    };
    qsizetype start = std::clamp<qsizetype>(at, 0, note.size());
    while (start > 0 && !isBreak(note[start - 1]))
        --start;
    qsizetype end = std::max(start, std::min(at, note.size()));
    while (end < note.size() && !isBreak(note[end]))
        ++end;
    lineStart = start;
    lineLength = end - start;
}

bool ReadDayNotes(DayOf dayOf, std::vector<DayNote> &notes)
{
    notes.clear();
    const bool ok = visitDayNotes(dayOf, [&notes](double day, Text &&note) {
        notes.push_back({day, std::move(note)});
    });
    if (!ok)
        notes.clear();
    return ok;
}

bool ReadNotedDays(DayOf dayOf, std::vector<double> &days)
{
    days.clear();
    const bool ok = visitDayNotes(dayOf, [&days](double day, Text &&note) {
        if (!note.isEmpty())
            days.push_back(day);
    });
    if (!ok)
        days.clear();
    return ok;
}

bool DayNoteIndex::load(DayOf dayOf)
{
    ++m_generation;
    m_loaded = ReadDayNotes(dayOf, m_notes);
    return m_loaded;
}

void DayNoteIndex::clear()
{
    ++m_generation;
    m_notes = {};
    m_loaded = false;
}

std::vector<DayNote>::iterator DayNoteIndex::at(double day)
{
    return std::lower_bound(m_notes.begin(), m_notes.end(), day,
                            [](const DayNote &n, double d) { return n.day > d; });
}

std::vector<DayNote>::const_iterator DayNoteIndex::at(double day) const
{
    return std::lower_bound(m_notes.begin(), m_notes.end(), day,
                            [](const DayNote &n, double d) { return n.day > d; });
}

void DayNoteIndex::put(double day, const Text &note)
{
    if (!m_loaded)
        return;
    ++m_generation;
    const auto it = at(day);
    if (it != m_notes.end() && it->day == day)
        it->note = note;
    else
        m_notes.insert(it, DayNote{day, note});
}

Text DayNoteIndex::noteOf(double day) const
{
    const auto it = at(day);
    return it != m_notes.end() && it->day == day ? it->note : Text();
}

std::vector<NoteHit> DayNoteIndex::search(const NoteQuery &query) const
{
    std::vector<NoteHit> hits;
    if (query.isEmpty())
        return hits;
    for (const DayNote &n : m_notes) {
        const NoteQuery::Match m = query.match(n.note);
        if (!m)
            continue;
        NoteHit hit{n.day, n.note, 0, 0, m.start, m.length};
        LineAround(n.note, m.start, hit.lineStart, hit.lineLength);
        hits.push_back(std::move(hit));
    }
    return hits;
}

}   // namespace store
