// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "mainwin/daynotes.h"
#include "mainwin/finddays.h"
#include "mainwin/keptwords.h"
#include "mainwin/mainwin.h"
#include "mainwin/sync.h"

#include "core/calendar.h"
#include "core/facts.h"
#include "diary/schedule.h"
#include "platform/facility.h"
#include "sync/history.h"
#include "tasks/tasklist.h"

#include <QDate>
#include <QDir>

double currentDate = 0.0;
std::int32_t noteDirty = 0;

namespace {
// The note of currentDate as the box was last given it or stored it: a
// file that holds another text for the day was changed elsewhere since.
platform::Text noteAsShown;
// Why the text in the box could not be stored, as the user was last told;
// empty once it is stored or another day is shown. A close after that is
// the way out: the words go into a file of their own.
QString notStoredBecause;
// The text last kept so, and where: a close over the same text needs no
// second file.
platform::Text keptWords;
QString keptAt;
// While the way out asks or tells, or a message about the files shows: the
// notes box loses the focus to that box, and a store tried from there would
// only tell a failure once more.
bool keeping = false;
}   // namespace

namespace mainwin {

using platform::Window;
using namespace Qt::StringLiterals;

namespace {

// The picker shows the day of its value as it stands, while the date part
// rounds to the nearest second first: 23:59:59.5 is already the next day.
// Put the picker on the day the notes box shows, so the two never disagree.
void ShowCurrentDayInPicker(double pickerValue)
{
    const QDate shown = core::ToLocalDateTime(core::ClampDate(pickerValue)).date();
    const QDate wanted = core::ToLocalDateTime(core::ClampDate(currentDate)).date();
    if (shown != wanted)
        platform::SetPickerValue(Window::Main, kPicker, currentDate);
}

// The box holds a note stored, or another day's.
void ForgetNotStored()
{
    notStoredBecause.clear();
    keptWords.clear();
    keptAt.clear();
}

void ReportNoteNotStored(const QString &reason)
{
    notStoredBecause = reason;
    platform::ShowMessage(platform::ToCp936(
                              QString::fromUtf16(u"这一天的事务没有保存下来：") + reason
                              + QString::fromUtf16(
                                  u"\r\n\r\n文字仍留在事务框里，离开事务框、换一天或关闭窗口时会再试"
                                  u"一次。仍然存不进去时，关闭窗口可以把文字另存到一个单独的文件里。")),
                          platform::ToCp936(u"事务未保存"));
}

QString NotesFilePath()
{
    return QDir(platform::DataFolder()).filePath(store::ScheduleFileName(store::ScheduleFile::Notes));
}

// The way out of a note that cannot be stored: its words go into a file of
// their own, named to the user, and the window may close (or the session
// end) with nothing lost. A close asks first; the end of the session, which
// waits for no answer, keeps them and says where. The notes file and the
// data folder are left exactly as they are. False, and the words still only
// in the box, when they could not be kept.
bool KeepUnstoredWords(bool sessionEnding)
{
    const platform::Text text = platform::EditText(Window::Main, kNotesBox);
    if (!keptAt.isEmpty() && text == keptWords)
        return true;   // kept already, and the user was told where
    const QString why = notStoredBecause;
    const QString path = KeptWordsPath(currentDate);
    if (path.isEmpty()) {
        platform::ShowMessage(platform::ToCp936(u"这一天的事务没有保存下来："_s + why
                                                + u"\r\n\r\n也找不到能另存文字的文件夹：数据文件夹的上一级、"
                                                  u"用户的数据文件夹和主文件夹都不能新建文件。窗口不关，"
                                                  u"文字仍留在事务框里。"_s),
                              platform::ToCp936(u"事务未保存"));
        return false;
    }
    const QString shown = QDir::toNativeSeparators(path);
    if (!sessionEnding
        && !platform::AskYesNo(platform::ToCp936(
                                   u"这一天的事务还是没有保存下来："_s + why
                                   + u"\r\n\r\n把事务框里的文字另存到“%1”，然后关闭窗口吗？"
                                     u"\r\n选“否”，窗口不关，文字仍留在事务框里。"_s.arg(shown)),
                               platform::ToCp936(u"事务未保存")))
        return false;
    if (const QString failed = KeepWords(path, currentDate, text, NotesFilePath(), why); !failed.isEmpty()) {
        platform::ShowMessage(platform::ToCp936(u"事务框里的文字没能另存到“%1”：%2\r\n\r\n窗口不关，"
                                                u"文字仍留在事务框里。"_s.arg(shown, failed)),
                              platform::ToCp936(u"事务未保存"));
        return false;
    }
    keptWords = text;
    keptAt = path;
    if (sessionEnding)
        platform::ShowMessage(platform::ToCp936(
                                  u"这一天的事务没有保存下来："_s + why
                                  + u"\r\n\r\n桌面会话就要结束，事务框里的文字已另存到“%1”。"_s.arg(shown)),
                              platform::ToCp936(u"事务已另存"));
    return true;
}

// Turns the window to the day now in `currentDate`.
void TurnToCurrentDay()
{
    platform::SetPickerValue(Window::Main, kPicker, currentDate);
    ShowDayNote();
}

void StepDays(int days)
{
    currentDate = core::DatePart(platform::PickerValue(Window::Main, kPicker));
    if (noteDirty != 0 && !SaveDayNote()) {
        // Stay on the day whose note is still unstored in the box.
        platform::SetPickerValue(Window::Main, kPicker, currentDate);
        return;
    }
    currentDate = core::AddDays(currentDate, days);
    TurnToCurrentDay();
}

void OnNoteTextChanged()
{
    noteDirty = 1;
}

void OnNoteLostFocus()
{
    if (noteDirty != 0 && !keeping)
        SaveDayNote();
    else if (noteDirty == 0)
        // A merge that waited for a composition the user gave up: nothing
        // to store, and the keys are no longer in the middle of a word.
        MergeCopiesWaitingForNote();
}

void OnDateChanged()
{
    if (noteDirty != 0 && !SaveDayNote()) {
        platform::SetPickerValue(Window::Main, kPicker, currentDate);
        return;
    }
    const double picked = platform::PickerValue(Window::Main, kPicker);
    currentDate = core::DatePart(picked);
    ShowCurrentDayInPicker(picked);
    ShowDayNote();
}

// Closing the window, and the end of the desktop session, which may end the
// process without closing it. Neither waits for the notes box to lose the
// focus: it may have lost it already, to the message that the note could not
// be stored. A note that cannot be stored keeps the window open, and says
// why; once the user has been told, the next close is the way out
// (KeepUnstoredWords). Nothing here empties the box or stores another text.
void Closing(bool sessionEnding)
{
    platform::CommitInputMethod();
    if (noteDirty == 0)
        return;
    const bool toldBefore = !notStoredBecause.isEmpty();
    if (SaveDayNote(!toldBefore))
        return;
    keeping = true;
    const bool kept = toldBefore && KeepUnstoredWords(sessionEnding);
    keeping = false;
    if (!kept) {
        platform::CancelClose(Window::Main);
        return;
    }
    // Kept: the focus leaving the box as the window goes stores nothing more.
    // A session that does not end after all leaves the note to be stored.
    if (!sessionEnding)
        noteDirty = 0;
}

// The table can be read, and written to: as it was, or loaded anew.
bool Usable(const store::Status &status)
{
    return status.ok() || status.code == store::Status::Code::Reloaded;
}

// Stores `text` as the note of `currentDate`. The note belongs to its day:
// when another program has replaced or changed the file, it is stored on top
// of the file as that program left it, once the file is loaded anew (by the
// select, or by the change itself, which then made nothing).
store::Status StoreNote(platform::Text &text)
{
    if (!store::SelectTable(store::NotesTable()))
        return store::Status::failure(store::Status::Code::NoTable, QStringLiteral("事务表没有打开。"));
    store::Status status = store::TableCheck();
    for (int attempt = 0; attempt < 2 && Usable(status); ++attempt) {
        if (status.code == store::Status::Code::Reloaded)
            NotesReloaded();
        // From the current record on: ShowDayNote left it at or before the
        // day's record, and a file loaded anew stands before its first.
        const bool found = FindCurrentDay();
        if (status = store::TableCheck(); !Usable(status))
            break;   // a read failed: the day's record may be there unseen
        // The day was changed elsewhere while this text was typed: the user
        // decides, and nothing is stored when the window is closed. A day
        // emptied there loses nothing to the text typed here.
        const platform::Text there = found ? store::ReadField(store::NoteTextField()).text : platform::Text();
        if (!there.isEmpty() && there != noteAsShown && there != text) {
            if (!SettleChangedDay(currentDate, there, text))
                return store::Status::failure(store::Status::Code::BadValue,
                                              QString::fromUtf16(
                                                  u"这一天在另一台电脑上也改过，还没有选定保留哪一份。"));
            noteAsShown = there;
            if (status = store::TableCheck(); !Usable(status))
                break;
            continue;   // from the top: the file may have changed while the user chose
        }
        if (found)
            status = store::ModifyRecord({std::nullopt, store::Value::ofText(text)});
        else
            status = store::AddRecord({store::Value::ofDateTime(currentDate), store::Value::ofText(text)});
        // The history tells the other computers what this change replaced.
        // Its failure stores nothing less: a merge then asks where it could
        // have known.
        if (status.ok())
            static_cast<void>(store::history::RecordDay(DayOfRecord(currentDate), there, text));
        if (status.code != store::Status::Code::Reloaded)
            return status;
    }
    if (status.code == store::Status::Code::Reloaded)
        NotesReloaded();
    if (status.ok())   // changed elsewhere again while the user chose: not tried a third time
        status = store::Status::failure(store::Status::Code::Reloaded,
                                        QString::fromUtf16(u"这一天的事务又被另一个程序改了，请再试一次。"));
    return status;
}

}   // namespace

bool TurnToDay(double day)
{
    if (noteDirty != 0 && !SaveDayNote())
        return false;
    currentDate = day;
    TurnToCurrentDay();
    return true;
}

bool IsCurrentDay()
{
    const store::Value date = store::ReadField(store::NoteDateField());
    if (date.type != store::FieldType::DateTime)
        platform::FatalTypeMismatch();
    return core::DayOf(date.dateTime) == core::ClampDate(currentDate);
}

double DayOfRecord(double dateTime)
{
    return core::DayOf(dateTime);
}

bool FindCurrentDay()
{
    switch (store::FindDay(store::NoteDateField(), core::ClampDate(currentDate), &DayOfRecord)) {
    case store::DayFound::Found:
        return true;
    case store::DayFound::NotFound:
        return false;
    case store::DayFound::NotADateField:
        break;
    }
    // A 日期 of another type: the scan reads it and raises the type error.
    return store::FindRecord(IsCurrentDay);
}

void ShowDayNote()
{
    store::SelectTable(store::NotesTable());
    const store::Status selected = store::TableCheck();
    if (selected.code == store::Status::Code::Reloaded)
        NotesReloaded();
    store::GoToFirst();
    if (FindCurrentDay()) {
        const store::Value note = store::ReadField(store::NoteTextField());
        if (note.type != store::FieldType::Text)
            platform::FatalTypeMismatch();
        platform::SetEditText(Window::Main, kNotesBox, note.text);
        noteAsShown = note.text;
    } else {
        platform::SetEditText(Window::Main, kNotesBox, {});
        noteAsShown = platform::Text();
    }
    // Last: the write above raised text changed and marked the note edited.
    noteDirty = 0;
    ForgetNotStored();
    // Only what the reads met: a file that could not be loaded anew is
    // reported when a note is to be stored in it.
    if (const store::Status read = store::TableCheck(); Usable(selected) && !Usable(read))
        platform::ShowMessage(platform::ToCp936(
                                  QString::fromUtf16(u"这一天的事务没有读出来：") + read.reason
                                  + QString::fromUtf16(u"\r\n\r\n事务框里显示的不一定是文件中的内容。")),
                              platform::ToCp936(u"事务未读出"));
    tasks::ReportFilesMadeAnew();
}

bool SaveDayNote()
{
    return SaveDayNote(true);
}

bool SaveDayNote(bool tell)
{
    // The failure message takes the focus from the notes box, whose lost
    // focus handler would try again from inside this very call.
    static bool saving = false;
    if (saving)
        return false;
    saving = true;

    platform::CommitInputMethod();
    platform::Text text = platform::EditText(Window::Main, kNotesBox);
    store::Status status;
    if (text.size() > core::kNoteWidth) {
        // The field would keep only its first bytes: the rest would be lost
        // without a word.
        status = store::Status::failure(store::Status::Code::BadValue,
                                        QString::fromUtf16(
                                            u"文字有 %1 字节，超出了一天的事务能存的 %2 字节，请删短一些。")
                                            .arg(text.size())
                                            .arg(core::kNoteWidth));
    } else {
        status = StoreNote(text);
    }

    if (status.ok()) {
        // What the user chose for a day changed elsewhere is what the box shows.
        if (text != platform::EditText(Window::Main, kNotesBox))
            platform::SetEditText(Window::Main, kNotesBox, text);
        noteDirty = 0;
        noteAsShown = text;
        ForgetNotStored();
        NoteStored(currentDate, text);
        MergeCopiesWaitingForNote();
    } else if (tell) {
        ReportNoteNotStored(status.reason);
    } else {
        notStoredBecause = status.reason;
    }
    tasks::ReportFilesMadeAnew();
    saving = false;
    return status.ok();
}

void ShowNotesChangedElsewhere()
{
    if (!store::SelectTable(store::NotesTable()))
        return;
    if (store::TableCheck().code == store::Status::Code::Reloaded)
        ShowNotesAnew();
}

void ShowNotesAnew()
{
    NotesReloaded();
    // A note being typed stays in the box; storing it goes on top of the
    // file as it now is.
    if (noteDirty == 0)
        ShowDayNote();
    ShowFoundDaysAgain();
}

void TellOverTheNote(const QString &text, const char16_t *title)
{
    keeping = true;
    platform::ShowMessage(platform::ToCp936(text), platform::ToCp936(title));
    keeping = false;
}

void BindDayNoteHandlers()
{
    platform::Bind(Window::Main, kNotesBox, platform::Event::TextChanged, OnNoteTextChanged);
    platform::Bind(Window::Main, kNotesBox, platform::Event::LostFocus, OnNoteLostFocus);
    platform::Bind(Window::Main, "按钮_后一天", platform::Event::Click, [] { StepDays(+1); });
    platform::Bind(Window::Main, "按钮_前一天", platform::Event::Click, [] { StepDays(-1); });
    platform::Bind(Window::Main, kPicker, platform::Event::DateChanged, OnDateChanged);
    platform::Bind(Window::Main, nullptr, platform::Event::Closing, [] { Closing(false); });
    platform::Bind(Window::Main, nullptr, platform::Event::SessionEnding, [] { Closing(true); });
}

void TakeDayFromPicker()
{
    const double now = platform::PickerValue(Window::Main, kPicker);
    currentDate = core::DatePart(now);
    ShowCurrentDayInPicker(now);
}

}   // namespace mainwin
