// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "mainwin/backups.h"
#include "mainwin/daynotes.h"
#include "mainwin/earlierdiary.h"
#include "mainwin/finddays.h"
#include "mainwin/mainwin.h"
#include "mainwin/sync.h"

#include "diary/schedule.h"
#include "platform/facility.h"
#include "platform/version.h"
#include "sync/history.h"
#include "tasks/tasklist.h"

namespace mainwin {

using platform::Window;
using namespace Qt::StringLiterals;

namespace {

void OnMainWindowCreated()
{
    TakeDayFromPicker();

    store::ScheduleOpen opened = store::OpenScheduleTables(platform::DataFolder());
    while (RestoreRefusedFile(opened))
        opened = store::OpenScheduleTables(platform::DataFolder());
    switch (opened.outcome) {
    case store::ScheduleOpen::Outcome::Opened:
        break;
    case store::ScheduleOpen::Outcome::Failed:
        // Starting anyway would let the user type into a window that stores nothing.
        platform::FatalRuntimeError(0, platform::ToCp936(opened.message));
    case store::ScheduleOpen::Outcome::AlreadyOpen:
        // Two copies on one pair of files would renumber each other's tasks.
        platform::ShowMessage(platform::ToCp936(QString::fromUtf16(platform::kProgramName)
                                                + u" 已在另一个窗口中打开日程，请切换到那个窗口。"_s),
                              platform::ToCp936(QString::fromUtf16(platform::kProgramName) + u" 已在运行"_s));
        platform::RequestClose(Window::Main);
        return;
    }

    // Without it nothing is recorded, and every conflict copy is merged as
    // one from before the histories: asked where both sides differ.
    static_cast<void>(store::history::Start(platform::DataFolder()));
    ShowDayNote();
    tasks::FillTaskList(1);
    WatchDataFolder();
    // After the window is up: the merge may ask the user.
    platform::RunSoon(MergeConflictCopiesAtStart);
}

// A diary another account could change is not opened, as ssh refuses a key
// that others can read: the files could be replaced, or copies planted to
// be merged, under the user's hands.
void RefuseUnsafeFolder()
{
    if (const store::Status unsafe = store::CheckScheduleFolder(platform::DataFolder()); !unsafe) {
        platform::ShowMessage(platform::ToCp936(unsafe.reason), platform::ToCp936(u"日程文件夹不安全"_s));
        platform::EndAfterError();
    }
}

}   // namespace

void ReleaseTaskText()
{
    if (!taskText.isNull())
        taskText = platform::Text();
}

void LoadMainWindow()
{
    store::SetFatalHandler(&platform::FatalRuntimeError);
    platform::Bind(Window::Main, nullptr, platform::Event::Created, OnMainWindowCreated);
    BindDayNoteHandlers();
    BindFindHandlers();
    BindSyncHandlers();
    tasks::BindTaskHandlers();
    platform::LoadWindow(Window::Main, false);
}

void StartProgram()
{
    RefuseUnsafeFolder();
    platform::SetExitHook(&ReleaseTaskText);
    // Before the diary here is made: the one from an earlier install may move in.
    if (!OfferEarlierDiary())
        return;
    LoadMainWindow();
    ScheduleDailyBackup();
    platform::RunEventLoop();
    FinishDailyBackup();
}

}   // namespace mainwin
