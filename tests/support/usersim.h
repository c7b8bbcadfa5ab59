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
#include <QPointer>
#include <QStringList>
#include <QTest>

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

// Answers modal windows as the user does, from the loop each one waits in:
// `answer` gets each window that `wanted` picks once it shows and is the
// modal window on top, and gets it once. Its show sets the answer off, so a
// window is answered as soon as it can take keys and clicks, never after a
// guessed delay; one already open when the answerer is made is answered too.
// Answerers can be stacked: each answers the windows it picks.
class WindowAnswerer : public QObject
{
public:
    using Wanted = std::function<bool(QWidget *)>;
    using Answer = std::function<void(QWidget *)>;

    WindowAnswerer(Wanted wanted, Answer answer) : m_wanted(std::move(wanted)), m_answer(std::move(answer))
    {
        QApplication::instance()->installEventFilter(this);
        lookLater();
    }
    WindowAnswerer(const WindowAnswerer &) = delete;
    WindowAnswerer &operator=(const WindowAnswerer &) = delete;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && watched->isWidgetType()
            && static_cast<QWidget *>(watched)->isWindow())
            lookLater();
        return false;
    }

private:
    // Queued, so that it runs inside the loop of the window just shown.
    void lookLater() { QMetaObject::invokeMethod(this, &WindowAnswerer::look, Qt::QueuedConnection); }

    void look()
    {
        QWidget *window = QApplication::activeModalWidget();
        if (!window || !window->isVisible() || m_answered.contains(window) || !m_wanted(window))
            return;
        m_answered.append(window);
        m_answer(window);
    }

    Wanted m_wanted;
    Answer m_answer;
    QList<QPointer<QWidget>> m_answered;   // a window gone leaves a null behind, never a match
};

// Picks the windows of class `T`, and with `name` only those of that object name.
template<typename T>
WindowAnswerer::Wanted WindowsOf(const char *name = nullptr)
{
    return [name](QWidget *window) {
        return qobject_cast<T *>(window) && (!name || window->objectName() == QString::fromUtf8(name));
    };
}

// Answers every message box that opens, remembering its title and text. A
// question ("是" or "否") is answered "否", or "是" while `yes` is set.
class MessageCatcher
{
public:
    QStringList titles;
    QStringList texts;
    bool yes = false;

private:
    WindowAnswerer m_answerer{WindowsOf<QMessageBox>(), [this](QWidget *window) {
                                  auto *box = static_cast<QMessageBox *>(window);
                                  titles.append(box->windowTitle());
                                  texts.append(box->text());
                                  for (QAbstractButton *button : box->buttons()) {
                                      if (yes && box->buttonRole(button) == QMessageBox::YesRole) {
                                          button->click();
                                          return;
                                      }
                                  }
                                  box->accept();
                              }};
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
