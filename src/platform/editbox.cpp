// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "platform/editbox.h"

#include "platform/facility.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethod>

namespace platform {

int ByteLimit(const QWidget *box)
{
    return box->property("byteLimit").toInt();
}

qsizetype Cp936Bytes(const QString &text, int lineBreakBytes)
{
    qsizetype bytes = 0;
    qsizetype runStart = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text.at(i) != QLatin1Char('\n') && text.at(i) != kParagraphSeparator)
            continue;
        bytes += ToCp936(QStringView(text).sliced(runStart, i - runStart)).size();
        if (i < text.size())
            bytes += lineBreakBytes;
        runStart = i + 1;
    }
    return bytes;
}

QString FitInsertion(const QString &inserted, qsizetype heldBytes, int limit, int lineBreakBytes)
{
    QString fitted;
    qsizetype bytes = heldBytes;
    for (qsizetype start = 0, length = 1; start < inserted.size(); start += length) {
        length = inserted.at(start).isHighSurrogate() && start + 1 < inserted.size()
                && inserted.at(start + 1).isLowSurrogate()
            ? 2
            : 1;
        const QStringView ch = QStringView(inserted).sliced(start, length);
        qsizetype cost;
        if (ch == u"\n") {
            if (lineBreakBytes <= 0)
                continue;
            cost = lineBreakBytes;
        } else {
            if (!FitsCp936(ch))
                continue;
            cost = ToCp936(ch).size();
        }
        if (limit > 0 && bytes + cost > limit)
            break;
        fitted += ch;
        bytes += cost;
    }
    return fitted;
}

void PreeditTracker::commit(QWidget *box)
{
    if (m_preedit.isEmpty())
        return;
    // The input method holds the composition it shows and commits it itself
    // on one of Qt's two requests: ibus on commit(), fcitx on reset(). A
    // commit made here as well, before such a request, stores it twice. Its
    // own commit comes back through inputMethodEvent, which clears what is
    // tracked here.
    const bool asked = QGuiApplication::focusObject() == box;
    if (asked) {
        QGuiApplication::inputMethod()->commit();
        if (!m_preedit.isEmpty())
            QGuiApplication::inputMethod()->reset();
        if (m_preedit.isEmpty())
            return;
    }
    // No input method took it (none runs, or it drops what it shows on
    // both requests): it is committed here, so that no word is lost.
    QInputMethodEvent commitEvent;
    commitEvent.setCommitString(m_preedit);
    m_preedit.clear();
    QCoreApplication::sendEvent(box, &commitEvent);
    // An input method not yet asked still holds the composition; without a
    // reset it would send it again as its own commit later.
    if (!asked && box->hasFocus())
        QGuiApplication::inputMethod()->reset();
}

}   // namespace platform
