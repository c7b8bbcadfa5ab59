// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "diary/search.h"

#include "diary/schedule.h"

#include <algorithm>
#include <cstring>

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

// The first place from `from` on where the bytes of `word` occur, letters
// of either case where the word folds them; -1 when there is none. Candidates
// come from memchr on the first byte (both cases of a letter), which skips
// through a note far faster than a walk over its characters.
qsizetype NoteQuery::findBytes(QByteArrayView note, const Word &word, qsizetype from)
{
    const unsigned char *n = bytesOf(note);
    const unsigned char *w = bytesOf(word.bytes);
    const char *folds = word.folds.constData();
    const qsizetype length = word.bytes.size();
    const qsizetype last = note.size() - length;   // the last place a match can start
    if (from > last)
        return -1;
    const unsigned char first = w[0];
    const unsigned char firstUpper = folds[0] && first >= 'a' && first <= 'z' ? first - 'a' + 'A' : first;
    const auto next = [n, last](unsigned char c, qsizetype at) -> qsizetype {
        if (at > last)
            return last + 1;
        const void *p = std::memchr(n + at, c, std::size_t(last - at + 1));
        return p ? static_cast<const unsigned char *>(p) - n : last + 1;
    };
    qsizetype lower = next(first, from);
    qsizetype upper = firstUpper != first ? next(firstUpper, from) : last + 1;
    for (;;) {
        const qsizetype at = std::min(lower, upper);
        if (at > last)
            return -1;
        qsizetype j = 1;
        while (j < length && (folds[j] ? asciiLower(n[at + j]) : n[at + j]) == w[j])
            ++j;
        if (j == length)
            return at;
        if (at == lower)
            lower = next(first, at + 1);
        else
            upper = next(firstUpper, at + 1);
    }
}

// The first place where `word` occurs starting on a character boundary of
// `note`. A byte outside the lead range always ends a character (it is a
// character of its own or a second byte), so whether `at` starts one shows
// in the run of lead-range bytes just before it: an even run starts one.
// The run is counted back only as far as the last place known to start a
// character, so no byte is looked at twice. A word starts and ends with
// whole characters, so a match that starts on a boundary covers whole
// characters of the note: a lead byte only ever equals a lead byte, and a
// letter (below 0x80) never equals one.
qsizetype NoteQuery::find(QByteArrayView note, const Word &word)
{
    const unsigned char *n = bytesOf(note);
    qsizetype known = 0;   // starts a character
    for (qsizetype at = findBytes(note, word, 0); at >= 0; at = findBytes(note, word, at + 1)) {
        qsizetype run = at;
        while (run > known && isLeadByte(n[run - 1]))
            --run;
        if ((at - run) % 2 == 0)
            return at;
        known = at + 1;   // `at` is the second byte of a character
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
        hits.push_back({n.day, n.note, m.start, m.length});
    }
    return hits;
}

}   // namespace store
