// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// The task list in the main window and the task name window.

#include "platform/facility.h"

#include <cstdint>

// Record number of the task being written.
extern std::int32_t currentTaskRecord;
// The name handed to and from the task name window; a null array is "absent".
extern platform::Text taskText;
// The name box was changed since the task name window opened.
extern bool taskNameChanged;

namespace tasks {

// 1 tasks not done, 2 tasks done, any other value all tasks.
void FillTaskList(int filter);
void WriteTask(bool isNew);
// Another program may have changed the tasks file: when it did, the list
// shows the file as it now is, in the filter in force, the selected task and
// the one at the top of the view kept where they are still listed.
void ShowTasksChangedElsewhere();
// The same, for a change of the tasks file made here without the list.
void ShowTasksAnew();

// Tells the user, in one message, of each data file the store made anew
// since last told because another program had deleted it (the task list's
// and the day notes' handlers call it when they are done with the store).
void ReportFilesMadeAnew();

// Binds the handlers of the task list's controls in the main window and of
// the task name window.
void BindTaskHandlers();

}   // namespace tasks
