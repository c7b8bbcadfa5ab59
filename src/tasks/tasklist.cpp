// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "tasks/tasklist.h"

#include "diary/schedule.h"
#include "sync/history.h"

#include <algorithm>
#include <vector>

std::int32_t currentTaskRecord = 0;
platform::Text taskText;
bool taskNameChanged = false;

namespace tasks {

using platform::Event;
using platform::Window;

namespace {

constexpr const char *kList = "选择列表框_任务";
constexpr const char *kNotDone = "单选框_未完成";
constexpr const char *kDone = "单选框_已完成";
constexpr const char *kAll = "单选框_全部";
constexpr const char *kNameBox = "编辑框1";

// Every user of the store selects its table first; a tasks table that failed
// to open must not let the handlers fall through to the notes table. Gives
// what selecting found: Code::Reloaded when another program had changed the
// file, which the table now holds as it is.
store::Status SelectTasks()
{
    if (store::SelectTable(store::TasksTable()))
        return store::TableCheck();
    return store::Status::failure(store::Status::Code::NoTable, QStringLiteral("任务表没有打开。"));
}

bool Reloaded(const store::Status &status)
{
    return status.code == store::Status::Code::Reloaded;
}

int FilterInForce()
{
    if (platform::IsRadioChecked(Window::Main, kNotDone))
        return 1;
    if (platform::IsRadioChecked(Window::Main, kDone))
        return 2;
    return 3;
}

// The list was patched on screen before (or instead of) the write, so after
// a failed write it may show what the file does not hold: tell the user, then
// show the file as it is.
// The current record as the history knows a task's version. The history
// tells the other computers what each stored change replaced; its failure
// stores nothing less (a merge then asks where it could have known), so it
// is not reported over the change that was made.
store::history::Version CurrentTask()
{
    return store::history::Version::task(store::ReadField(store::TaskNameField()).text,
                                         store::ReadField(store::TaskDoneField()).logical);
}

void ReportNotStored(const QString &what, const store::Status &status)
{
    platform::ShowMessage(platform::ToCp936(
                              what + u'：' + status.reason
                              + QStringLiteral("\r\n\r\n任务列表已按文件中保存的内容重新显示。")),
                          platform::ToCp936(u"任务未保存"));
    FillTaskList(FilterInForce());
}

// The file was changed by another program since the list was built: a line
// of the old list may name another task in the new file, so the action it
// was aimed at is not guessed at. The list shows the file as it now is.
void ReportChangedElsewhere()
{
    FillTaskList(FilterInForce());
    platform::ShowMessage(platform::ToCp936(u"任务已被另一个程序修改，刚才的操作没有执行。"
                                            u"\r\n\r\n任务列表已按文件中保存的内容重新显示。"),
                          platform::ToCp936(u"任务未保存"));
}

// Tells the user what became of a change: done, not made because the file
// had been changed elsewhere, or not stored (with `what` and the reason).
void Report(const QString &what, const store::Status &status)
{
    if (Reloaded(status))
        ReportChangedElsewhere();
    else if (!status)
        ReportNotStored(what, status);
    ReportFilesMadeAnew();
}

void OpenTaskNameWindow()
{
    platform::LoadWindow(Window::TaskName, true);
}

void OnAddClick()
{
    taskText = platform::Text();
    OpenTaskNameWindow();
    if (taskText.isEmpty())
        return;

    // A new task is aimed at no line of the list: when another program has
    // changed the file, the list is rebuilt from it and the task added to it.
    const store::Status selected = SelectTasks();
    if (Reloaded(selected)) {
        FillTaskList(FilterInForce());
        platform::ShowMessage(platform::ToCp936(
                                  u"任务已被另一个程序修改，任务列表已按文件中保存的内容重新显示。"
                                  u"\r\n\r\n新任务添加在最后。"),
                              platform::ToCp936(u"任务已更新"));
        if (!SelectTasks()) {
            ReportNotStored(QStringLiteral("新任务没有添加"), store::TableCheck());
            return;
        }
    } else if (!selected) {
        ReportNotStored(QStringLiteral("新任务没有添加"), selected);
        return;
    }
    currentTaskRecord = store::RecordCount() + 1;
    platform::ListAddItem(Window::Main, kList, taskText, currentTaskRecord);
    WriteTask(true);
}

void OnRenameClick()
{
    const int selected = platform::ListSelectedIndex(Window::Main, kList);
    if (selected < 0) {
        platform::ShowMessage(platform::ToCp936(u"请选择任务"), platform::ToCp936(u"未选择任务"));
        return;
    }
    taskText = platform::ListItemText(Window::Main, kList, selected);
    OpenTaskNameWindow();
    if (taskText.isEmpty())
        return;

    currentTaskRecord = platform::ListItemValue(Window::Main, kList, selected);
    platform::ListSetItemText(Window::Main, kList, selected, taskText);
    WriteTask(false);
}

void OnDeleteClick()
{
    const int selected = platform::ListSelectedIndex(Window::Main, kList);
    if (selected < 0) {
        platform::ShowMessage(platform::ToCp936(u"你还未选择要删除的项目！"));
        return;
    }
    const std::int32_t k = platform::ListItemValue(Window::Main, kList, selected);
    currentTaskRecord = k;

    std::vector<std::int32_t> removed;
    store::Status status = SelectTasks();
    if (status) {
        store::GoTo(k);
        const std::int32_t tag = store::CurrentRecordTag();
        const store::history::Version was = CurrentTask();
        status = store::DeleteRecord();
        if (status)
            static_cast<void>(store::history::RecordTaskChanged(tag, was, store::history::Version::absent()));
    }
    if (status)
        status = store::PurgeDeleted(&removed);
    if (!status) {
        // A purge that failed leaves the task marked: listed no more, and
        // purged with the next delete or at the next start.
        Report(QStringLiteral("任务没有删除"), status);
        return;
    }

    platform::ListDeleteItem(Window::Main, kList, selected);
    // Every record after a removed one moved down by one for each removed
    // before it; the purge may have taken records that an earlier delete
    // left marked, not only k. Keep every item naming its own record:
    // lowering from the last removed down never skips one.
    for (auto r = removed.rbegin(); r != removed.rend(); ++r)
        platform::ListLowerValuesAbove(Window::Main, kList, *r);
    ReportFilesMadeAnew();
}

// The item whose box changed, not the selected one: the space key toggles
// the focused item's box while nothing may be selected.
void OnCheckChange()
{
    const int changed = platform::CheckChangedIndex();
    if (changed < 0)
        return;

    store::Status status = SelectTasks();
    if (status) {
        currentTaskRecord = platform::ListItemValue(Window::Main, kList, changed);
        store::GoTo(currentTaskRecord);
        const bool done = platform::ListIsChecked(Window::Main, kList, changed);
        const std::int32_t tag = store::CurrentRecordTag();
        const store::history::Version was = CurrentTask();
        status = store::ModifyRecord({std::nullopt, std::nullopt, store::Value::ofLogical(done)});
        if (status)
            static_cast<void>(
                store::history::RecordTaskChanged(tag, was, store::history::Version::task(was.text, done)));
    }
    Report(QStringLiteral("任务的完成标记没有保存"), status);
}

void OnFilterClick(const char *radio, int filter)
{
    if (platform::IsRadioChecked(Window::Main, radio))
        FillTaskList(filter);
}

// --- the task name window ---------------------------------------------------

void OnNameWindowCreated()
{
    // Writing the box raises text changed, so the flag is cleared after it.
    platform::SetEditText(Window::TaskName, kNameBox, taskText);
    taskNameChanged = false;
}

void OnNameTextChanged()
{
    taskNameChanged = true;
}

void OnNameOkClick()
{
    // A composition still open in the box belongs to the name being confirmed.
    platform::CommitInputMethod();
    if (taskNameChanged)
        taskText = platform::EditText(Window::TaskName, kNameBox);
    platform::RequestClose(Window::TaskName);
}

void OnNameCancelClick()
{
    taskText = platform::Text();
    platform::RequestClose(Window::TaskName);
}

void OnNameWindowWillBeDestroyed()
{
    if (!taskNameChanged)
        taskText = platform::Text();
}

}   // namespace

void FillTaskList(int filter)
{
    platform::ListClear(Window::Main, kList);
    const store::Status selected = SelectTasks();
    if (selected.code == store::Status::Code::NoTable)
        return;
    store::GoToFirst();

    int shown = 0;
    const std::int32_t n = store::RecordCount();
    for (std::int32_t i = 1; i <= n; ++i) {
        // A record marked deleted is no task; its number is still its own.
        if (store::IsDeleted()) {
            store::Skip();
            continue;
        }
        const store::Value name = store::ReadField(store::TaskNameField());
        if (name.type != store::FieldType::Text)
            platform::FatalTypeMismatch();
        const store::Value done = store::ReadField(store::TaskDoneField());
        if (done.type != store::FieldType::Logical)
            platform::FatalTypeMismatch();

        const bool listed = filter == 1 ? !done.logical : filter == 2 ? done.logical : true;
        if (listed) {
            platform::ListAddItem(Window::Main, kList, name.text, i);
            // The list appends and never sorts, so the new item is at `shown`.
            platform::ListSetCheck(Window::Main, kList, shown, done.logical);
            ++shown;
        }
        store::Skip();
    }
    // A read that failed (the file cut short or unreadable) leaves no list
    // rather than one of empty names. Only what the reads met is told here: a
    // file that could not be loaded anew is reported by the change it stops.
    if (const store::Status read = store::TableCheck();
        !read && !Reloaded(read) && (selected || Reloaded(selected))) {
        platform::ListClear(Window::Main, kList);
        platform::ShowMessage(platform::ToCp936(QStringLiteral("任务列表没有读出来：") + read.reason),
                              platform::ToCp936(u"任务未读出"));
    }
    ReportFilesMadeAnew();
}

void ReportFilesMadeAnew()
{
    const QStringList made = store::TakeRecreatedNotices();
    if (!made.isEmpty())
        platform::ShowMessage(platform::ToCp936(made.join(QStringLiteral("\r\n"))),
                              platform::ToCp936(u"文件已重新建立"));
}

void WriteTask(bool isNew)
{
    store::Status status = SelectTasks();
    if (status) {
        if (isNew) {
            status = store::AddRecord({store::Value::ofInteger(currentTaskRecord),
                                       store::Value::ofText(taskText), store::Value::ofLogical(false)});
            if (status)
                static_cast<void>(store::history::RecordTaskAdded(store::CurrentRecordTag(), taskText));
        } else {
            const int selected = platform::ListSelectedIndex(Window::Main, kList);
            store::GoTo(platform::ListItemValue(Window::Main, kList, selected));
            const std::int32_t tag = store::CurrentRecordTag();
            const store::history::Version was = CurrentTask();
            status = store::ModifyRecord({std::nullopt, store::Value::ofText(taskText)});
            if (status)
                static_cast<void>(
                    store::history::RecordTaskChanged(tag, was,
                                                      store::history::Version::task(taskText, was.done)));
        }
    }
    Report(isNew ? QStringLiteral("新任务没有添加") : QStringLiteral("任务没有改名"), status);
}

namespace {

// The item that names the task `value` (its record number) named before,
// as far as the new list lets it be found: the same number and name, else
// the first of that name; -1 when the task is no longer listed.
int FindItem(std::int32_t value, const platform::Text &name)
{
    int sameName = -1;
    const int n = platform::ListCount(Window::Main, kList);
    for (int i = 0; i < n; ++i) {
        if (platform::ListItemText(Window::Main, kList, i) != name)
            continue;
        if (platform::ListItemValue(Window::Main, kList, i) == value)
            return i;
        if (sameName < 0)
            sameName = i;
    }
    return sameName;
}

}   // namespace

void ShowTasksChangedElsewhere()
{
    if (Reloaded(SelectTasks()))
        ShowTasksAnew();
}

void ShowTasksAnew()
{
    const int selected = platform::ListSelectedIndex(Window::Main, kList);
    const std::int32_t selectedValue = platform::ListItemValue(Window::Main, kList, selected);
    const platform::Text selectedName = platform::ListItemText(Window::Main, kList, selected);
    const int top = platform::ListTopIndex(Window::Main, kList);
    const std::int32_t topValue = platform::ListItemValue(Window::Main, kList, top);
    const platform::Text topName = platform::ListItemText(Window::Main, kList, top);

    FillTaskList(FilterInForce());

    // Selecting scrolls to the selection: the view is put back after it.
    // Where the top task went, the view follows it.
    if (selected >= 0)
        platform::ListSelect(Window::Main, kList, FindItem(selectedValue, selectedName));
    const int newTop = top < 0 ? -1 : FindItem(topValue, topName);
    platform::ListScrollTo(Window::Main, kList, newTop >= 0 ? newTop : top);
}

void BindTaskHandlers()
{
    platform::Bind(Window::Main, "按钮_添加", Event::Click, OnAddClick);
    platform::Bind(Window::Main, "按钮_编辑", Event::Click, OnRenameClick);
    platform::Bind(Window::Main, kList, Event::DoubleClick, OnRenameClick);
    platform::Bind(Window::Main, "按钮_删除", Event::Click, OnDeleteClick);
    platform::Bind(Window::Main, kList, Event::CheckChange, OnCheckChange);
    platform::Bind(Window::Main, kNotDone, Event::Click, [] { OnFilterClick(kNotDone, 1); });
    platform::Bind(Window::Main, kDone, Event::Click, [] { OnFilterClick(kDone, 2); });
    platform::Bind(Window::Main, kAll, Event::Click, [] { OnFilterClick(kAll, 3); });

    platform::Bind(Window::TaskName, nullptr, Event::Created, OnNameWindowCreated);
    platform::Bind(Window::TaskName, kNameBox, Event::TextChanged, OnNameTextChanged);
    platform::Bind(Window::TaskName, "按钮_确定", Event::Click, OnNameOkClick);
    platform::Bind(Window::TaskName, "按钮_取消", Event::Click, OnNameCancelClick);
    platform::Bind(Window::TaskName, nullptr, Event::WillBeDestroyed, OnNameWindowWillBeDestroyed);
}

}   // namespace tasks
