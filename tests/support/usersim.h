// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// What a test does in the user's place: typing any text, answering message
// boxes, waiting until the program has done all it was asked to, and a
// system that refuses to let files grow.

#include "support/filesizelimit.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTest>
#include <QTimer>

#include <functional>

// Types `text` as key presses that carry it, one character at a time, as an
// input method delivers what it commits (QTest::keyClicks takes only Latin-1).
inline void TypeText(QWidget *widget, const QString &text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype length = text.at(i).isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, text.mid(i, length), Qt::NoModifier);
        i += length - 1;
    }
}

// Answers every message box that opens, remembering its title and text. A
// question ("是" or "否") is answered "否", or "是" while `yes` is set.
class MessageCatcher : public QObject
{
public:
    MessageCatcher()
    {
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                titles.append(box->windowTitle());
                texts.append(box->text());
                for (QAbstractButton *button : box->buttons()) {
                    if (yes && box->buttonRole(button) == QMessageBox::YesRole) {
                        button->click();
                        return;
                    }
                }
                box->accept();
            }
        });
        m_timer.start(20);
    }
    QStringList titles;
    QStringList texts;
    bool yes = false;

private:
    QTimer m_timer;
};

// For a check that something did not happen: returns once the events posted
// so far have been handled, and those they posted in turn, as a sentinel
// posted behind them comes round the queue three times; false when it has
// not within the bound. The program's deferred work (a close, a day change)
// is posted, never timed, so nothing it still owes can come after this.
[[nodiscard]] inline bool PostedEventsHandled()
{
    constexpr int kRounds = 3;
    QObject sentinel;   // gone on return, and with it a round still queued
    int rounds = 0;
    std::function<void()> post;
    post = [&] {
        QMetaObject::invokeMethod(
            &sentinel,
            [&] {
                if (++rounds < kRounds)
                    post();
            },
            Qt::QueuedConnection);
    };
    post();
    return QTest::qWaitFor([&] { return rounds == kRounds; }, 5000);
}
