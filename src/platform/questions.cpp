// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "platform/facility.h"

#include <QMessageBox>
#include <QPushButton>

#include <cstdio>

#include <unistd.h>

namespace platform {

using namespace Qt::StringLiterals;

bool AskYesNo(const Text &text, const Text &title)
{
    QString shown = FromCp936(text);
    shown.replace(u"\r\n"_s, u"\n"_s);
    QMessageBox box(QMessageBox::Critical, FromCp936(title), shown);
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

void EndAfterError()
{
    std::fflush(stdout);
    std::fflush(stderr);
    _exit(-1 & 0xff);
}

}   // namespace platform
