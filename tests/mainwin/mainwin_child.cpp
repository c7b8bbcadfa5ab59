// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The program as started by a user, on the folder given as its argument, with
// a stand-in user who reads every message box aloud on stdout and answers it,
// and who closes the main window once it is up when asked to ("close").
// A question (a box with "是" and "否") is answered as the third argument
// says: "yes" or "no" (a click), or keys pressed where the focus is, comma
// separated: "esc", "enter", "space", "tab" (e.g. "tab,enter"). Before it
// answers a question it says where the focus is ("focus: 是"), whether the
// focused "是" is drawn otherwise than an unfocused one ("focus drawn"), and
// where each Tab moves the focus.

#include "mainwin/mainwin.h"
#include "platform/facility.h"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <cstdio>

int main(int argc, char **argv)
{
    platform::InitFacility(argc, argv);
    if (argc < 3)
        return 2;
    platform::SetDataFolder(QString::fromLocal8Bit(argv[1]));
    const bool closeWhenShown = qstrcmp(argv[2], "close") == 0;
    const QByteArray answer = argc > 3 ? QByteArray(argv[3]) : QByteArray();

    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [closeWhenShown, answer] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            // Read once it has the keyboard, as a user would.
            if (!box->isActiveWindow())
                return;
            std::printf("%s\n%s\n", box->windowTitle().toUtf8().constData(),
                        box->text().toUtf8().constData());
            QAbstractButton *yes = nullptr;
            QAbstractButton *no = nullptr;
            for (QAbstractButton *button : box->buttons()) {
                if (box->buttonRole(button) == QMessageBox::YesRole)
                    yes = button;
                else if (box->buttonRole(button) == QMessageBox::NoRole)
                    no = button;
            }
            if (!yes || !no) {
                std::fflush(stdout);
                box->accept();
                return;
            }
            const auto sayFocus = [] {
                auto *focused = qobject_cast<QAbstractButton *>(QApplication::focusWidget());
                std::printf("focus: %s\n",
                            focused ? focused->text().toUtf8().constData()
                                : QApplication::focusWidget()
                                ? QApplication::focusWidget()->metaObject()->className()
                                : "nowhere");
            };
            sayFocus();
            // Drawn: "是" looks otherwise while the focus is on "否".
            if (QApplication::focusWidget() == yes) {
                const QImage focused = yes->grab().toImage();
                no->setFocus(Qt::TabFocusReason);
                const QImage elsewhere = yes->grab().toImage();
                yes->setFocus(Qt::TabFocusReason);
                if (focused != elsewhere && QApplication::focusWidget() == yes)
                    std::printf("focus drawn\n");
            }
            std::fflush(stdout);
            const auto press = [](Qt::Key key) {
                QWidget *target = QApplication::focusWidget();
                if (!target)
                    return;
                QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier,
                               key == Qt::Key_Space ? QStringLiteral(" ") : QString());
                QApplication::sendEvent(target, &down);
                if (QApplication::focusWidget() == target) {
                    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier,
                                 key == Qt::Key_Space ? QStringLiteral(" ") : QString());
                    QApplication::sendEvent(target, &up);
                }
            };
            if (answer == "yes" || answer == "no") {
                (answer == "yes" ? yes : no)->click();
                return;
            }
            for (const QByteArray &key : answer.split(',')) {
                if (key == "tab") {
                    press(Qt::Key_Tab);
                    sayFocus();
                    std::fflush(stdout);
                } else {
                    press(key == "enter" ? Qt::Key_Return : key == "space" ? Qt::Key_Space : Qt::Key_Escape);
                }
            }
        } else if (closeWhenShown && platform::IsLoaded(platform::Window::Main)
                   && QApplication::activeModalWidget() == nullptr) {
            std::printf("shown\n");
            std::fflush(stdout);
            platform::RequestClose(platform::Window::Main);
        }
    });
    user.start(20);

    mainwin::StartProgram();
    return platform::NormalEnd();
}
