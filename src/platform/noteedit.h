// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

#include "platform/editbox.h"

#include <QPlainTextEdit>

namespace platform {

// Multi-line box holding a note's code page 936 bytes. Its limit, the
// dynamic property "byteLimit", counts the bytes the note would really have.
//
// Notes written by other programs may break lines with bare LF or bare CR,
// and may hold bytes that code page 936 cannot decode. The box shows each line
// break as one line and each such byte as U+FFFD, a character no one can type
// into it; it remembers, for every character shown, the bytes it came from. A
// note shown and read back unedited is the very bytes it was set with; after an
// edit only what the user typed is encoded anew, a typed line break taking the
// note's own style (its first line break, CR LF when it has none).
class NoteEdit : public QPlainTextEdit
{
    Q_OBJECT
public:
    // What stands in the box for a byte that code page 936 cannot decode.
    static constexpr QChar Placeholder = QChar(0xFFFD);

    explicit NoteEdit(QWidget *parent = nullptr);
    QByteArray noteBytes() const;
    void setNoteBytes(const QByteArray &bytes);
    // The bytes noteBytes() would give, without building them.
    qsizetype noteByteCount() const;
    void commitPreedit() { m_preedit.commit(this); }
    const QString &preedit() const { return m_preedit.preedit(); }

Q_SIGNALS:
    // A change of the text made by the user (not by setNoteBytes).
    void userTextChanged();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    // The bytes of one character shown when the note was set.
    struct Piece {
        qsizetype start = 0;
        qsizetype length = 0;
        bool placeholder = false;
    };
    static constexpr qint32 Typed = -1;

    void followEdit(int position, int removed, int added);
    // Marks m_shown[from, oldEnd) as replaced by now[from, newEnd).
    void retrace(const QString &now, qsizetype from, qsizetype oldEnd, qsizetype newEnd) const;
    // Brings m_origins in step with the document, whatever Qt reported.
    void catchUp() const;
    qsizetype charBytes(qsizetype at) const;
    qsizetype heldBytes() const;
    QString fit(const QString &inserted) const;

    PreeditTracker m_preedit;
    QString m_lastText;
    bool m_settingText = false;

    QByteArray m_bytes;
    QList<Piece> m_pieces;
    QByteArray m_lineBreak = QByteArrayLiteral("\r\n");
    // The text as last seen, and for each of its characters the piece it
    // came from, or Typed. Kept in step on every change of the document.
    mutable QString m_shown;
    mutable QList<qint32> m_origins;
};

}   // namespace platform
