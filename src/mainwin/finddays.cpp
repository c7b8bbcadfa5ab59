// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// Finding a day again. The search window searches the day notes read into
// memory when it opens (and again at every Ctrl+F), which the day notes keep
// in step as they store a note; the calendar's marks are read when it first
// drops down and kept in step the same way. Both are read again once another
// program has changed the notes file. Every turn to a day goes the way
// a day picked in the date picker goes.

#include "mainwin/finddays.h"
#include "mainwin/daynotes.h"
#include "mainwin/mainwin.h"

#include "core/calendar.h"
#include "diary/schedule.h"
#include "diary/search.h"

#include <vector>

namespace mainwin {

using platform::Event;
using platform::Window;

namespace {

constexpr const char *kSearchBox = "编辑框_查找";
constexpr const char *kFoundLabel = "标签_找到";
constexpr const char *kResults = "列表_结果";

struct FindState {
    store::DayNoteIndex notes;   // loaded while the search window is open
    store::NoteQuery query;
    std::vector<double> shownDays;   // the day of each row in the list
    std::uint64_t shownGeneration = 0;
    bool marksLoaded = false;
    // Read before another program changed the file.
    bool notesStale = false;
    bool marksStale = false;
};

FindState &Find()
{
    static FindState state;
    return state;
}

bool ReloadSeen()
{
    return store::TableCheck().code == store::Status::Code::Reloaded;
}

// Selecting the table checks its file: another program may have changed it.
void CheckNotesFile()
{
    store::SelectTable(store::NotesTable());
    if (ReloadSeen())
        NotesReloaded();
}

void LoadNotes()
{
    FindState &f = Find();
    if (!f.notes.load(&DayOfRecord))
        platform::FatalTypeMismatch();
    f.notesStale = false;
    // The read selected the table and may have loaded it anew itself.
    if (ReloadSeen())
        f.marksStale = true;
}

// Searches the notes for the words in the box and shows the days found.
// `remark` follows the count.
void ShowResults(const QString &remark = {})
{
    FindState &f = Find();
    std::vector<store::NoteHit> hits = f.notes.search(f.query);
    std::vector<platform::ResultRow> rows;
    rows.reserve(hits.size());
    f.shownDays.clear();
    f.shownDays.reserve(hits.size());
    for (store::NoteHit &hit : hits) {
        f.shownDays.push_back(hit.day);
        rows.push_back({hit.day, std::move(hit.note), hit.matchStart, hit.matchLength});
    }
    f.shownGeneration = f.notes.generation();
    platform::SetResultRows(Window::Search, kResults, std::move(rows));
    const QString count = f.query.isEmpty() ? QString()
                                            : QString::fromUtf16(u"找到 %1 天").arg(f.shownDays.size());
    platform::SetLabelText(Window::Search, kFoundLabel, platform::ToCp936(count + remark));
}

void OnFindRequested()
{
    // The note being typed is part of what is searched: stored first, as
    // the focus leaving the box would store it a moment later.
    if (noteDirty != 0 && !SaveDayNote())
        return;
    if (!platform::IsLoaded(Window::Search)) {
        platform::LoadWindow(Window::Search, false);
        return;
    }
    // Read afresh: the list shows the notes as they are now.
    LoadNotes();
    Find().query = store::NoteQuery(platform::EditText(Window::Search, kSearchBox));
    ShowResults();
    platform::BringToFront(Window::Search);
    platform::FocusControl(Window::Search, kSearchBox);
    platform::SelectAllText(Window::Search, kSearchBox);
}

void OnSearchWindowCreated()
{
    LoadNotes();
    Find().query = store::NoteQuery();
    ShowResults();
}

void OnSearchWindowWillBeDestroyed()
{
    FindState &f = Find();
    f.notes.clear();
    f.query = store::NoteQuery();
    f.shownDays.clear();
}

void OnQueryChanged()
{
    CheckNotesFile();
    if (Find().notesStale)
        LoadNotes();
    Find().query = store::NoteQuery(platform::EditText(Window::Search, kSearchBox));
    ShowResults();
}

void ChooseRow(int row)
{
    FindState &f = Find();
    if (row < 0 || std::size_t(row) >= f.shownDays.size())
        return;
    const double day = f.shownDays[std::size_t(row)];
    // A pending note is stored first, as before any turn; it may be the
    // very note that made this day a result.
    if (noteDirty != 0 && !SaveDayNote())
        return;
    CheckNotesFile();
    if (f.notesStale)
        LoadNotes();
    // The notes changed since the list was made: a day whose note no longer
    // matches is not turned to, and the list shows why.
    if (f.shownGeneration != f.notes.generation() && !f.query.match(f.notes.noteOf(day))) {
        ShowResults(QString::fromUtf16(u"；所选那天已不再符合"));
        return;
    }
    if (!TurnToDay(day))
        return;
    platform::BringToFront(Window::Main);
    platform::FocusControl(Window::Main, kNotesBox);
}

void OnQueryEntered()
{
    ChooseRow(0);   // the newest day found
}

void OnResultActivated()
{
    ChooseRow(platform::ActivatedIndex());
}

void OnTodayRequested()
{
    TurnToDay(core::DatePart(core::FromLocalDateTime(platform::Now())));
}

void OnCalendarOpening()
{
    FindState &f = Find();
    CheckNotesFile();
    if (f.marksLoaded && !f.marksStale)
        return;
    std::vector<double> days;
    if (!store::ReadNotedDays(&DayOfRecord, days))
        platform::FatalTypeMismatch();
    platform::SetMarkedDays(Window::Main, kPicker, days);
    f.marksLoaded = true;
    f.marksStale = false;
}

}   // namespace

void NoteStored(double day, const platform::Text &note)
{
    FindState &f = Find();
    const double shown = core::ClampDate(day);
    f.notes.put(shown, note);
    if (f.marksLoaded && !f.marksStale)
        platform::SetDayMarked(Window::Main, kPicker, shown, !note.isEmpty());
}

void NotesReloaded()
{
    FindState &f = Find();
    f.notesStale = f.notes.isLoaded();
    f.marksStale = f.marksLoaded;
}

void ShowFoundDaysAgain()
{
    FindState &f = Find();
    if (f.marksLoaded && f.marksStale) {
        std::vector<double> days;
        if (!store::ReadNotedDays(&DayOfRecord, days))
            platform::FatalTypeMismatch();
        platform::SetMarkedDays(Window::Main, kPicker, days);
        f.marksStale = false;
    }
    if (platform::IsLoaded(Window::Search) && f.notesStale) {
        LoadNotes();
        ShowResults();
    }
}

void BindFindHandlers()
{
    // A new main window starts without marks and without a search.
    Find() = FindState();
    platform::Bind(Window::Main, nullptr, Event::FindRequested, OnFindRequested);
    platform::Bind(Window::Main, nullptr, Event::TodayRequested, OnTodayRequested);
    platform::Bind(Window::Main, kPicker, Event::CalendarOpening, OnCalendarOpening);
    platform::Bind(Window::Search, nullptr, Event::Created, OnSearchWindowCreated);
    platform::Bind(Window::Search, nullptr, Event::WillBeDestroyed, OnSearchWindowWillBeDestroyed);
    platform::Bind(Window::Search, kSearchBox, Event::TextChanged, OnQueryChanged);
    platform::Bind(Window::Search, kSearchBox, Event::Activated, OnQueryEntered);
    platform::Bind(Window::Search, kResults, Event::Activated, OnResultActivated);
}

}   // namespace mainwin
