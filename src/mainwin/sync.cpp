// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// What another program wrote into the data folder shows up by itself. The
// check is the one every change makes first (has the file been replaced or
// changed since this process last left it?), run as soon as the system tells
// of a change in the folder; our own writes pass it without a reload.

#include "mainwin/sync.h"
#include "mainwin/daynotes.h"

#include "diary/schedule.h"
#include "platform/facility.h"
#include "recordfile/recordstore.h"
#include "tasks/tasklist.h"

namespace mainwin {

using platform::Window;
using namespace Qt::StringLiterals;

namespace {

bool Loaded(const store::Status &check)
{
    return check.ok() || check.code == store::Status::Code::Reloaded;
}

// Why the file of `table` was refused by this look, which found it in
// place of the one the table had and could not load it; empty otherwise.
QString RefusedNow(const store::Status &before, const store::Text &table)
{
    const store::Status after = store::LastCheckOf(table);
    if (!Loaded(before) || Loaded(after) || after.code == store::Status::Code::NoTable)
        return {};
    return after.reason;
}

// Another program's file of other fields, or no record file at all, or no
// file where the folder went: told once, when a look first finds it. The
// table goes on with what it had read, and every change of it fails until
// the file is right again. One that the window met first (a change, a turn
// to another day) is told by the change it stops.
void OnFolderChanged()
{
    // The folder's notice of our own stored note or tick, or of another
    // file than the data files: nothing to show, and no copy to merge but
    // one that waits for a history, which may be the file that came.
    if (!store::FolderMayHaveChanged()) {
        MergeCopiesWaitingForHistory();
        return;
    }
    const store::Status notes = store::LastCheckOf(store::NotesTable());
    const store::Status tasks = store::LastCheckOf(store::TasksTable());
    ShowNotesChangedElsewhere();
    tasks::ShowTasksChangedElsewhere();
    QStringList refused{RefusedNow(notes, store::NotesTable()), RefusedNow(tasks, store::TasksTable())};
    refused.removeAll(QString());
    if (!refused.isEmpty())
        TellOverTheNote(refused.join(u"\r\n"_s)
                            + u"\r\n\r\n程序仍按原来读到的内容显示。文件恢复正常以前，改动存不进去；"
                              u"事务框里的文字会留在框里，文件恢复正常后再存。"_s,
                        u"文件未读入");
    MergeConflictCopies();
}

}   // namespace

void BindSyncHandlers()
{
    platform::Bind(Window::Main, nullptr, platform::Event::FolderChanged, OnFolderChanged);
}

void WatchDataFolder()
{
    platform::WatchFolder(platform::DataFolder(), {QStringLiteral("shiwu.edb"), QStringLiteral("renwu.edb")});
}

}   // namespace mainwin
