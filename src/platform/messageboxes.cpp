// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The three message boxes: the message, the "是"/"否" question and the fatal
// error. Each is application-modal and shows its code page 936 text with the
// line ends Qt draws.

#include "platform/facility.h"
#include "platform/facilitystate.h"

#include <QMessageBox>
#include <QPushButton>
#include <QSessionManager>

#include <utility>

namespace platform {

using namespace Qt::StringLiterals;
using namespace internal;

QString internal::ShownText(const Text &text)
{
    QString shown = FromCp936(text);
    shown.replace(u"\r\n"_s, u"\n"_s);
    return shown;
}

void ShowMessage(const Text &text, const Text &title)
{
    EnsureHooks();
    // While the session ends, a window may appear only with its leave. The
    // message goes up either way: it is about the user's words.
    if (FacilityState &s = State(); s.sessionManager && !std::exchange(s.sessionAsked, true))
        s.sessionManager->allowsInteraction();
    const QString caption = title.isEmpty() ? u"信息："_s : FromCp936(title);
    // A window not shown yet (the main window while it starts) owns no box:
    // the box would open where that window would be, at the screen's edge,
    // instead of in the middle of the screen.
    QWidget *owner = nullptr;
    for (Window window : {Window::TaskName, Window::Main}) {
        if (QWidget *widget = State().windows[Slot(window)].widget; widget && widget->isVisible() && !owner)
            owner = widget;
    }
    QMessageBox box(QMessageBox::NoIcon, caption, ShownText(text), QMessageBox::Ok, owner);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

bool AskYesNo(const Text &text, const Text &title, bool asError)
{
    QMessageBox box(asError ? QMessageBox::Critical : QMessageBox::Question, FromCp936(title),
                    ShownText(text));
    QPushButton *yes = box.addButton(u"是"_s, QMessageBox::YesRole);
    QPushButton *no = box.addButton(u"否"_s, QMessageBox::NoRole);
    // A keyboard user answers from the start: the focus is on "是", which
    // Enter and Space press, and Tab moves between the two buttons only.
    // Styles that draw the focus only once a key has moved it draw it from
    // the start here (Fusion marks the focused button anyway). "是" is the default
    // because it loses nothing either way (the one question puts a backup in
    // place and keeps the refused file beside it), while "否" ends the program.
    box.setDefaultButton(yes);
    // The message is selectable by the mouse alone, so that Tab never lands on it.
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.setAttribute(Qt::WA_KeyboardFocusChange);
    box.setEscapeButton(no);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
    return box.clickedButton() == yes;
}

void internal::ShowFatalError(const Text &text)
{
    QMessageBox box(QMessageBox::Critical, u"错误"_s, ShownText(text), QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

}   // namespace platform
