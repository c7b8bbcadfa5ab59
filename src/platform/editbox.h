// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// What both edit boxes share: an insertion fitted to code page 936 and to
// the box's byte limit, and the unfinished input-method composition kept so
// that it can be committed.

#include <QInputMethodEvent>
#include <QString>
#include <QWidget>

namespace platform {

// Line breaks in a QTextCursor selection.
inline constexpr QChar kParagraphSeparator = QChar(0x2029);

// A box's limit in bytes, its dynamic property "byteLimit"; 0: none.
int ByteLimit(const QWidget *box);

// What of `inserted` may go into a box that holds `heldBytes` bytes under a
// limit of `limit` bytes (0: no limit): characters code page 936 cannot hold
// are dropped, and the text is cut before the first character that would
// pass the limit. `lineBreakBytes` is what a line break costs (CR LF in a
// multi-line box).
QString FitInsertion(const QString &inserted, qsizetype heldBytes, int limit, int lineBreakBytes);
// Bytes of `text` in code page 936, a line break counted as `lineBreakBytes`.
qsizetype Cp936Bytes(const QString &text, int lineBreakBytes);

// Shared by both edit boxes: the preedit text seen last, so that it can be
// committed when Qt would drop it.
class PreeditTracker
{
public:
    const QString &preedit() const { return m_preedit; }
    void track(const QInputMethodEvent &event) { m_preedit = event.preeditString(); }
    // Sends the tracked preedit to `box` as a committed text.
    void commit(QWidget *box);

private:
    QString m_preedit;
};

}   // namespace platform
