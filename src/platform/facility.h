// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// The window and control facility: the program's windows built from their
// definitions, their controls addressed by window and control name, their
// events bound to handlers, the event loop, message boxes, the fatal run-time
// error, and the process around them. Handlers see texts only as code page 936
// byte strings; conversion happens here, at the widget boundary.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <vector>

namespace platform {

using Text = QByteArray;   // code page 936 bytes

enum class Window { Main, TaskName, Search };

enum class Event {
    Created,           // window: after its controls exist, before it is shown
    Closing,           // window: about to close (Esc, close box, RequestClose), the focus
                       // still where it was; CancelClose keeps it open
    WillBeDestroyed,   // window: while it is destroyed, every way it closes
    SessionEnding,     // main window: the desktop session is ending (log-off, shut-down);
                       // CancelClose asks the session to stop
    Click,             // push button, radio button (after checking it)
    TextChanged,       // edit box: every change, including writes from code
    LostFocus,         // edit box
    DateChanged,       // date picker: user changes only, delivered from the event loop
    CheckChange,       // check-box list: user changes only; see CheckChangedIndex()
    DoubleClick,       // check-box list: on an item's text, not its check box
    FindRequested,   // main window: Ctrl+F (also in the search window), or "查找事务…" in the notes box's
                     // menu
    TodayRequested,    // main window: Ctrl+T
    CalendarOpening,   // date picker: its calendar is about to drop down
    Activated,   // result list: Enter or a double-click on a row (see ActivatedIndex()); one-line edit box:
                 // Enter
    FolderChanged,   // main window: something in the watched folder changed (see WatchFolder)
};

using Handler = std::function<void()>;

// --- process and start ------------------------------------------------------

// Creates the application, makes the diary's folder (DataFolderFor the
// program's folder, made when it is missing: fatal 0 when that fails) the
// current directory and loads both window definitions (fatal 0
// "载入窗口模板数据段出错!" when they cannot be loaded). Call once, first.
void InitFacility(int &argc, char **argv);

// Qt's own texts in Simplified Chinese, as the program's are whatever the
// user's language: the buttons of a message box ("确定"), an edit box's
// menu, the system's reasons Qt words. Qt's translations come with the
// system (Debian: qt6-translations-l10n); without them those texts stay
// English. Once per application; the facility's first use does it.
void LoadQtTranslations();

// The data folder, where the diary lives, without a trailing separator: the
// program's own folder, or the user's data folder for a system install.
QString DataFolder();
// Points the program at another data folder and makes it current (tests).
void SetDataFolder(const QString &directory);

// Where the diary of a program in `programFolder` lives. Beside the program,
// as a folder of its own always kept it (a folder in the home, a USB stick),
// unless that folder is a system install and holds no diary yet: a folder
// that cannot be written, one under /usr (which belongs to the package
// manager even for root, who can write anywhere) or one named "bin" (shared
// by many programs). Then the user's data folder, UserDataFolder().
// A folder whose diary was moved to the user's data folder by a later
// install keeps a note of kMovedDiaryNote naming where it went, and the
// program there opens the diary in that folder: one diary, not a new one.
QString DataFolderFor(const QString &programFolder);
// The note's name: one line, the folder the diary was moved to.
inline constexpr char16_t kMovedDiaryNote[] = u"quillmere.moved";
// $XDG_DATA_HOME/quillmere, or ~/.local/share/quillmere when XDG_DATA_HOME is
// unset or not an absolute path. Nothing is made.
QString UserDataFolder();
// Makes `folder` and its missing parents, each 0700 (only the user may read
// a diary). An existing folder, or a link to one (a synced folder), is taken
// as it is. Empty on success, else why it failed, naming the folder.
QString MakeDataFolder(const QString &folder);

bool EntryExists(const QString &path);

// "Now", for the date picker's initial value. Tests fix the day here.
QDateTime Now();
void SetClock(std::function<QDateTime()> clock);   // empty: the system clock

void SetExitHook(void (*hook)());
// Ends normally: runs the exit hook once; returns the exit code 0.
int NormalEnd();

// Shows the error box titled "错误" and ends the process with exit code -1,
// the exit hook not run. From the moment it is raised no handler runs.
[[noreturn]] void FatalRuntimeError(std::int32_t number, const Text &message);
// The fatal run-time error 5, "数据或数组类型不匹配": a field read gave a
// value of another type than the field's.
[[noreturn]] void FatalTypeMismatch();
// The error box's text: "运行时出错!" CRLF CRLF ["错误代码：" n CRLF CRLF] ["错误信息：" m CRLF].
Text FatalErrorText(std::int32_t number, const Text &message);

// --- windows ------------------------------------------------------------------

// Binds a handler; `control` is the control's name, or nullptr for the window.
// A name that the window lacks is reported when the window loads, or at once
// when it is loaded: a debug or test build stops there, a release build warns.
void Bind(Window window, const char *control, Event event, Handler handler);
void UnbindAll();

// Creates the window hidden with its controls, raises Created, then shows it
// centred. Modal: disables the other windows and returns only once the window
// has been destroyed (after WillBeDestroyed). "载入启动窗口失败" when it cannot be made.
void LoadWindow(Window window, bool modal);
bool IsLoaded(Window window);
// Returns at once; the window is destroyed later, from the event loop.
void RequestClose(Window window);
// From a Closing handler, or a lost focus handler run by a closing window: the
// window stays open (what it holds could not be stored). From a SessionEnding
// handler: asks the desktop session not to end. Elsewhere it does nothing.
void CancelClose(Window window);
// Runs until the last window of the program has been destroyed; skipped when none exists.
void RunEventLoop();

// --- controls -----------------------------------------------------------------
// Addressing a window that is not loaded is the fatal error 0 "指定窗口尚未载入".

// The notes box gives back the bytes it was set with for every character the
// user did not edit: their line breaks, and bytes code page 936 cannot read.
Text EditText(Window window, const char *control);
// Replaces the text, then raises TextChanged once, at once, even for an equal text.
void SetEditText(Window window, const char *control, const Text &text);
// Commits an unfinished input-method composition into the focused edit box.
void CommitInputMethod();
// Whether the focused edit box holds an input-method composition not yet
// committed: the user is in the middle of a word that no text shows yet.
bool IsComposing();

double PickerValue(Window window, const char *control);                  // date-time value, with time of day
void SetPickerValue(Window window, const char *control, double value);   // raises nothing

bool IsRadioChecked(Window window, const char *control);

int ListSelectedIndex(Window window, const char *control);   // -1 when none
int ListCount(Window window, const char *control);
void ListClear(Window window, const char *control);
void ListAddItem(Window window, const char *control, const Text &text, std::int32_t value);
void ListDeleteItem(Window window, const char *control, int index);
Text ListItemText(Window window, const char *control, int index);
void ListSetItemText(Window window, const char *control, int index, const Text &text);
std::int32_t ListItemValue(Window window, const char *control, int index);   // -1 outside
void ListSetItemValue(Window window, const char *control, int index, std::int32_t value);
// Every item whose value is above `value` gets its value lowered by one.
void ListLowerValuesAbove(Window window, const char *control, std::int32_t value);
bool ListIsChecked(Window window, const char *control, int index);
void ListSetCheck(Window window, const char *control, int index, bool done);
// Inside a CheckChange handler: the index of the item whose check box changed.
int CheckChangedIndex();
// The first item in view, -1 when none; the list scrolled to put `index` first,
// as far as it goes; `index` made the one selected. An index outside does nothing.
int ListTopIndex(Window window, const char *control);
void ListScrollTo(Window window, const char *control, int index);
void ListSelect(Window window, const char *control, int index);

// Brings a loaded window to the front and makes it the active window.
void BringToFront(Window window);
// Gives the control the keyboard focus, raising no event.
void FocusControl(Window window, const char *control);
// Selects the whole text of a one-line edit box.
void SelectAllText(Window window, const char *control);
void SetLabelText(Window window, const char *control, const Text &text);

// One row of a result list: a day, shown as the date picker shows it, and a
// text with a part of it marked, of which the row shows the line that holds
// the mark, cut to the row's width around it. Positions are bytes of `text`,
// which the list shares rather than copies.
struct ResultRow {
    double day = 0.0;
    Text text;
    qsizetype markStart = 0;
    qsizetype markLength = 0;
};
// Replaces the rows; none is selected and the first is at the top.
void SetResultRows(Window window, const char *control, std::vector<ResultRow> rows);
int ResultCount(Window window, const char *control);
// Inside an Activated handler of a result list: the row chosen.
int ActivatedIndex();

// The days that the date picker's calendar shows in bold (date parts). The
// calendar is made when it is first needed, so these do nothing before the
// first CalendarOpening, whose handler gives the days.
void SetMarkedDays(Window window, const char *control, const std::vector<double> &days);
void SetDayMarked(Window window, const char *control, double day, bool marked);

// One OK button, no icon; title "信息：" when `title` is empty.
void ShowMessage(const Text &text, const Text &title = {});

// --- questions and work in the background (messageboxes.cpp, background.cpp) ------

// A box with the buttons "是" and "否" and the error icon, without an owner,
// like the fatal error box; true for "是". The focus starts on "是", the
// default: Enter and Space answer it, Tab moves to "否" and back; Esc and the
// close box answer "否".
// `asError` false: a plain question, with the question icon.
bool AskYesNo(const Text &text, const Text &title, bool asError = true);
// Ends the process as the fatal run-time error does (exit code -1, the exit
// hook not run), without a box: for an error the user has already answered.
[[noreturn]] void EndAfterError();

// Runs `handler` once from the event loop, after the events already waiting
// there: later than now, without delaying what the caller goes on to do.
void RunSoon(Handler handler);
// Runs `work` on a thread of its own, one at a time; `done` then runs on the
// user-interface thread, from the event loop or from FinishBackground.
void RunInBackground(std::function<void()> work, Handler done);
// Waits for the work under way, if any, and runs its `done` now.
void FinishBackground();

// --- the data folder (filewatch.cpp) -----------------------------------------------

// Raises FolderChanged on the main window, from the event loop, a moment
// after the last of a burst of changes: an entry of `folder` made, removed or
// renamed, or one of `files` (names in it) written in place. Never inside
// another handler nor while a modal window or message box is open: then once
// those are done. Replaces an earlier watch; ends with the main window. On a
// file system that gives no notice of changes nothing is raised.
void WatchFolder(const QString &folder, const QStringList &files);

// --- text -----------------------------------------------------------------------

// Code page 936 conversions, for literals in handlers and for the widgets.
Text ToCp936(QStringView text);
QString FromCp936(const Text &text);
// True when every character of `text` has a code page 936 encoding.
bool FitsCp936(QStringView text);

}   // namespace platform
