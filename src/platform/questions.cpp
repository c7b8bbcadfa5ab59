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
    // A dialog's push buttons press on Enter when focused; here Enter presses
    // nothing, so an answer is always a choice.
    for (QPushButton *button : {yes, no}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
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
