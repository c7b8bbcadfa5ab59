// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The controls' values, read and written by window and control name, as code
// page 936 texts. Writes made here raise no event, except that of an edit box.

#include "platform/controls.h"
#include "platform/facility.h"
#include "platform/facilitystate.h"

#include <QApplication>
#include <QRadioButton>

namespace platform {

using namespace internal;

namespace {

// Finds the named check list and hands back its model, for the list accessors that only touch
// items and never the view.
CheckListModel *Items(Window window, const char *control)
{
    return Need<CheckList>(window, control)->items();
}

}   // namespace

void internal::SetPicker(DatePicker *picker, double value)
{
    // Held across setDate, so the picker's change counts as the program's own and raises no event.
    ProgramChange quiet;
    // pickerTime().set turns the double into the picker's date; PickerValue reads it back through
    // pickerTime().value, the matching conversion.
    picker->setDate(picker->pickerTime().set(value));
}

Text EditText(Window window, const char *control)
{
    // Fetched as a plain widget so that either kind of edit box can stand under the name; the
    // casts below decide which kind it is.
    QWidget *box = Need<QWidget>(window, control);
    // A NoteEdit gives its bytes as they are; a line edit's Unicode text has to be encoded to code
    // page 936.
    if (auto *note = qobject_cast<NoteEdit *>(box))
        return note->noteBytes();
    if (auto *line = qobject_cast<QLineEdit *>(box))
        return ToCp936(line->text());
    // Any other widget under that name ends in a fatal runtime error.
    FatalRuntimeError(0, ToCp936(u"未载入欲访问窗口组件所在的窗口"));
}

void SetEditText(Window window, const char *control, const Text &text)
{
    QWidget *box = Need<QWidget>(window, control);
    if (auto *note = qobject_cast<NoteEdit *>(box)) {
        note->setNoteBytes(text);
    } else if (auto *line = qobject_cast<QLineEdit *>(box)) {
        // Only the line edit is wrapped; the NoteEdit branch sets its bytes without this guard.
        ProgramChange quiet;
        line->setText(FromCp936(text));
    } else {
        FatalRuntimeError(0, ToCp936(u"未载入欲访问窗口组件所在的窗口"));
    }
    // Raised after either branch, under the box's own object name, so a program write to an edit
    // box is reported like a user's.
    Raise(window, box->objectName().toUtf8(), Event::TextChanged);
}

void CommitInputMethod()
{
    // Only the focused widget is looked at. With no focus, or focus on anything but a NoteEdit or
    // NameEdit, nothing is committed.
    QWidget *focused = QApplication::focusWidget();
    if (auto *note = qobject_cast<NoteEdit *>(focused))
        note->commitPreedit();
    else if (auto *name = qobject_cast<NameEdit *>(focused))
        name->commitPreedit();
}

bool IsComposing()
{
    // True only while the focused NoteEdit or NameEdit holds uncommitted input-method text.
    QWidget *focused = QApplication::focusWidget();
    if (auto *note = qobject_cast<NoteEdit *>(focused))
        return !note->preedit().isEmpty();
    if (auto *name = qobject_cast<NameEdit *>(focused))
        return !name->preedit().isEmpty();
    return false;
}

double PickerValue(Window window, const char *control)
{
    auto *picker = Need<DatePicker>(window, control);
    return picker->pickerTime().value(picker->date());
}

void SetPickerValue(Window window, const char *control, double value)
{
    SetPicker(Need<DatePicker>(window, control), value);
}

bool IsRadioChecked(Window window, const char *control)
{
    return Need<QRadioButton>(window, control)->isChecked();
}

int ListSelectedIndex(Window window, const char *control)
{
    // The first selected row, or -1 when nothing is selected.
    const QModelIndexList selected = Need<CheckList>(window, control)->selectionModel()->selectedRows();
    return selected.isEmpty() ? -1 : selected.first().row();
}

int ListCount(Window window, const char *control)
{
    // Counts items added since a clear but not yet shown by the view.
    return Items(window, control)->count();
}

void ListClear(Window window, const char *control)
{
    // After a clear, the model holds back later additions from the view until showAdded, so a long
    // fill is laid out once.
    Items(window, control)->clear();
}

void ListAddItem(Window window, const char *control, const Text &text, std::int32_t value)
{
    Items(window, control)->append(text, value);
}

void ListDeleteItem(Window window, const char *control, int index)
{
    auto *list = Need<CheckList>(window, control);
    // Out-of-range indexes are ignored by remove. The selection is dropped afterwards, so no row
    // stays selected once the rows have shifted.
    list->items()->remove(index);
    list->clearSelection();
}

Text ListItemText(Window window, const char *control, int index)
{
    // Outside the items this gives an empty text; the value and check accessors below give -1 and
    // unchecked.
    return Items(window, control)->text(index);
}

void ListSetItemText(Window window, const char *control, int index, const Text &text)
{
    Items(window, control)->setText(index, text);
}

std::int32_t ListItemValue(Window window, const char *control, int index)
{
    return Items(window, control)->value(index);
}

void ListSetItemValue(Window window, const char *control, int index, std::int32_t value)
{
    Items(window, control)->setValue(index, value);
}

void ListLowerValuesAbove(Window window, const char *control, std::int32_t value)
{
    // Every value above the given one drops by one: values 3, 5, 7 with 5 become 3, 5, 6.
    Items(window, control)->lowerValuesAbove(value);
}

bool ListIsChecked(Window window, const char *control, int index)
{
    return Items(window, control)->isChecked(index);
}

void ListSetCheck(Window window, const char *control, int index, bool done)
{
    // The model's setChecked emits no checkToggled, so a program tick raises no event.
    Items(window, control)->setChecked(index, done);
}

int ListTopIndex(Window window, const char *control)
{
    auto *list = Need<CheckList>(window, control);
    // Batched items must reach the view before it is asked for positions. The point (1, 1) lies
    // just inside the top-left of the viewport; on an empty list row() gives -1.
    CheckListModel::showAllAdded();
    return list->indexAt(QPoint(1, 1)).row();
}

void ListScrollTo(Window window, const char *control, int index)
{
    auto *list = Need<CheckList>(window, control);
    CheckListModel::showAllAdded();
    // An index outside the items does nothing.
    if (index >= 0 && index < list->items()->count())
        list->scrollTo(list->items()->index(index, 0), QAbstractItemView::PositionAtTop);
}

void ListSelect(Window window, const char *control, int index)
{
    auto *list = Need<CheckList>(window, control);
    CheckListModel::showAllAdded();
    // Rows still batched would have no index, so all models are shown first.
    if (index >= 0 && index < list->items()->count())
        list->setCurrentIndex(list->items()->index(index, 0));
}

}   // namespace platform
