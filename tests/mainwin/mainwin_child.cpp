// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The program as started by a user, on the folder given as its argument, with
// a stand-in user who reads every message box aloud on stdout and answers it,
// and who closes the main window once it is up when asked to ("close").
// A question (a box with "是" and "否") is answered as the third argument
// says: "yes", "no", "esc" (the Esc key), or "enter" (Enter, then, with the
// box still up, Esc).

#include "mainwin/mainwin.h"
#include "platform/facility.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include <cstdio>

int main(int argc, char **argv)
{
    platform::InitFacility(argc, argv);
    if (argc < 3)
        return 2;
    platform::SetProgramDirectory(QString::fromLocal8Bit(argv[1]));
    const bool closeWhenShown = qstrcmp(argv[2], "close") == 0;
    const QByteArray answer = argc > 3 ? QByteArray(argv[3]) : QByteArray();

    QTimer user;
    bool enterPressed = false;
    QObject::connect(&user, &QTimer::timeout, [closeWhenShown, answer, &enterPressed] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            std::printf("%s\n%s\n", box->windowTitle().toUtf8().constData(),
                        box->text().toUtf8().constData());
            std::fflush(stdout);
            QAbstractButton *yes = nullptr;
            QAbstractButton *no = nullptr;
            for (QAbstractButton *button : box->buttons()) {
                if (box->buttonRole(button) == QMessageBox::YesRole)
                    yes = button;
                else if (box->buttonRole(button) == QMessageBox::NoRole)
                    no = button;
            }
            const auto press = [box](Qt::Key key) {
                QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
                QApplication::sendEvent(box, &event);
            };
            if (!yes || !no) {
                box->accept();
            } else if (answer == "enter" && !enterPressed) {
                enterPressed = true;
                press(Qt::Key_Return);
            } else if (answer == "esc" || answer == "enter") {
                press(Qt::Key_Escape);
            } else {
                (answer == "yes" ? yes : no)->click();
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
