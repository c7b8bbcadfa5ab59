// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// What another program wrote into the data folder shows up by itself. The
// check is the one every change makes first (has the file been replaced or
// changed since this process last left it?), run as soon as the system tells
// of a change in the folder; our own writes pass it without a reload.

#include "mainwin/sync.h"
#include "mainwin/daynotes.h"

#include "platform/facility.h"
#include "store/recordstore.h"
#include "tasks/tasklist.h"

namespace mainwin {

using platform::Window;

namespace {

void OnFolderChanged()
{
    // The folder's notice of our own stored note or tick: the store was told
    // of nothing else, so there is nothing to show and no copy to merge.
    if (!store::FolderMayHaveChanged() && !ConflictCopiesLeftForLater())
        return;
    ShowNotesChangedElsewhere();
    tasks::ShowTasksChangedElsewhere();
    MergeConflictCopies();
}

}   // namespace

void BindSyncHandlers()
{
    platform::Bind(Window::Main, nullptr, platform::Event::FolderChanged, OnFolderChanged);
}

void WatchDataFolder()
{
    platform::WatchFolder(platform::ProgramDirectory(),
                          {QStringLiteral("shiwu.edb"), QStringLiteral("renwu.edb")});
}

}   // namespace mainwin
