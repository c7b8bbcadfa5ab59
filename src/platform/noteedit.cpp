// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "platform/noteedit.h"

#include "core/cp936.h"
#include "platform/facility.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace platform {

using namespace Qt::StringLiterals;

namespace {

QString NormaliseLineBreaks(QString text)
{
    text.replace(u"\r\n"_s, u"\n"_s);
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(kParagraphSeparator, QLatin1Char('\n'));
    return text;
}

// The one character that `bytes` hold, as code page 936 reads them alone.
bool ReadsAsOne(QByteArrayView bytes, QChar *read)
{
    // Bytes that are no character read as U+FFFD, which code page 936 has
    // none of; a lead byte without its trail reads as nothing.
    const QString text = core::FromCp936(bytes);
    if (text.size() != 1 || text.at(0) == NoteEdit::Placeholder)
        return false;
    *read = text.at(0);
    return true;
}

// Empty for a character that code page 936 cannot hold (one that undo put
// back, say): it was never the user's to type.
QByteArray EncodeOne(QChar ch)
{
    const QStringView one(&ch, 1);
    return core::FitsCp936(one) ? core::ToCp936(one) : QByteArray();
}

}   // namespace

NoteEdit::NoteEdit(QWidget *parent) : QPlainTextEdit(parent)
{
    connect(document(), &QTextDocument::contentsChange, this, &NoteEdit::followEdit);
    connect(this, &QPlainTextEdit::textChanged, this, [this] {
        // The document also reports changes of its layout (an input-method
        // preedit among them); only a change of the text counts.
        const QString text = toPlainText();
        if (m_settingText || text == m_lastText)
            return;
        m_lastText = text;
        Q_EMIT userTextChanged();
    });
}

void NoteEdit::setNoteBytes(const QByteArray &bytes)
{
    m_bytes = bytes;
    m_pieces.clear();
    m_lineBreak = QByteArrayLiteral("\r\n");
    bool brokeLine = false;
    QString shown;
    for (qsizetype at = 0; at < bytes.size();) {
        Piece piece{at, 1, false};
        QChar ch;
        const char byte = bytes.at(at);
        if (byte == '\r' || byte == '\n') {
            if (byte == '\r' && at + 1 < bytes.size() && bytes.at(at + 1) == '\n')
                piece.length = 2;
            ch = QLatin1Char('\n');
            if (!brokeLine)
                m_lineBreak = bytes.mid(at, piece.length);
            brokeLine = true;
        } else if (static_cast<uchar>(byte) >= 0x80 && at + 1 < bytes.size()
                   && ReadsAsOne(QByteArrayView(bytes).sliced(at, 2), &ch)) {
            piece.length = 2;
        } else if (!ReadsAsOne(QByteArrayView(bytes).sliced(at, 1), &ch)) {
            ch = Placeholder;
            piece.placeholder = true;
        }
        m_pieces.append(piece);
        shown += ch;
        at += piece.length;
    }

    m_settingText = true;
    setPlainText(shown);
    m_lastText = toPlainText();
    m_settingText = false;
    m_shown = shown;
    m_origins.resize(m_pieces.size());
    for (qsizetype i = 0; i < m_origins.size(); ++i)
        m_origins[i] = qint32(i);
    // Should the document have changed a character on its way in, that one
    // counts as typed rather than as its old bytes.
    catchUp();
}

void NoteEdit::followEdit(int position, int removed, int added)
{
    if (m_settingText)
        return;
    const QString now = toPlainText();
    // The document counts a last paragraph end that the plain text leaves out.
    qsizetype from = qMin<qsizetype>(position, m_shown.size());
    qsizetype oldEnd = qMin<qsizetype>(qsizetype(position) + removed, m_shown.size());
    qsizetype newEnd = qMin<qsizetype>(qsizetype(position) + added, now.size());
    const bool consistent = from <= now.size()
        && QStringView(m_shown).first(from) == QStringView(now).first(from)
        && QStringView(m_shown).sliced(oldEnd) == QStringView(now).sliced(newEnd);
    if (!consistent) {
        from = 0;
        oldEnd = m_shown.size();
        newEnd = now.size();
    }
    retrace(now, from, oldEnd, newEnd);
}

void NoteEdit::retrace(const QString &now, qsizetype from, qsizetype oldEnd, qsizetype newEnd) const
{
    // Qt reports changes of the layout alone (an input-method preedit) as
    // changes of a whole block, and merges neighbouring edits: what is equal
    // at either end of the range was not edited and keeps its bytes.
    while (from < oldEnd && from < newEnd && m_shown.at(from) == now.at(from))
        ++from;
    while (oldEnd > from && newEnd > from && m_shown.at(oldEnd - 1) == now.at(newEnd - 1)) {
        --oldEnd;
        --newEnd;
    }
    m_origins.remove(from, oldEnd - from);
    m_origins.insert(from, newEnd - from, Typed);
    m_shown = now;
}

void NoteEdit::catchUp() const
{
    const QString now = toPlainText();
    if (now != m_shown)
        retrace(now, 0, m_shown.size(), now.size());
}

qsizetype NoteEdit::charBytes(qsizetype at) const
{
    if (const qint32 origin = m_origins.at(at); origin != Typed)
        return m_pieces.at(origin).length;
    if (m_shown.at(at) == QLatin1Char('\n'))
        return m_lineBreak.size();
    return EncodeOne(m_shown.at(at)).size();
}

QByteArray NoteEdit::noteBytes() const
{
    catchUp();
    QByteArray bytes;
    QList<qsizetype> unread;   // where the bytes shown as placeholders went
    for (qsizetype at = 0; at < m_shown.size(); ++at) {
        if (const qint32 origin = m_origins.at(at); origin != Typed) {
            const Piece &piece = m_pieces.at(origin);
            if (piece.placeholder)
                unread.append(bytes.size());
            bytes += QByteArrayView(m_bytes).sliced(piece.start, piece.length);
        } else if (m_shown.at(at) == QLatin1Char('\n')) {
            bytes += m_lineBreak;
        } else {
            bytes += EncodeOne(m_shown.at(at));
        }
    }
    // An unreadable byte stays only while it still reads alone. Once an edit
    // puts it before a byte that it pairs with, keeping it would turn both
    // into a character no one wrote: the user has edited across it, so it goes.
    QChar paired;
    for (auto at = unread.crbegin(); at != unread.crend(); ++at) {
        if (*at + 1 < bytes.size() && ReadsAsOne(QByteArrayView(bytes).sliced(*at, 2), &paired))
            bytes.remove(*at, 1);
    }
    return bytes;
}

qsizetype NoteEdit::noteByteCount() const
{
    catchUp();
    qsizetype bytes = 0;
    for (qsizetype at = 0; at < m_shown.size(); ++at)
        bytes += charBytes(at);
    return bytes;
}

qsizetype NoteEdit::heldBytes() const
{
    // What the note keeps once the selection, which an insertion replaces, is gone.
    catchUp();
    const QTextCursor cursor = textCursor();
    qsizetype bytes = 0;
    for (qsizetype at = 0; at < m_shown.size(); ++at) {
        if (at < cursor.selectionStart() || at >= cursor.selectionEnd())
            bytes += charBytes(at);
    }
    return bytes;
}

QString NoteEdit::fit(const QString &inserted) const
{
    return FitInsertion(NormaliseLineBreaks(inserted), heldBytes(), ByteLimit(this), int(m_lineBreak.size()));
}

void NoteEdit::keyPressEvent(QKeyEvent *event)
{
    const bool lineBreak = (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        && !(event->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier));
    const QString typed = lineBreak ? u"\n"_s : event->text();
    const bool printable = !typed.isEmpty()
        && (lineBreak || typed.at(0).isPrint() || typed.at(0).isSurrogate())
        && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    if (!printable || isReadOnly()) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    const QString fitted = fit(typed);
    if (fitted == typed) {
        QPlainTextEdit::keyPressEvent(event);
        return;
    }
    if (!fitted.isEmpty())
        insertPlainText(fitted);
    event->accept();
}

void NoteEdit::inputMethodEvent(QInputMethodEvent *event)
{
    m_preedit.track(*event);
    if (event->commitString().isEmpty()) {
        QPlainTextEdit::inputMethodEvent(event);
        return;
    }
    QInputMethodEvent fitted(event->preeditString(), event->attributes());
    fitted.setCommitString(fit(event->commitString()), event->replacementStart(), event->replacementLength());
    QPlainTextEdit::inputMethodEvent(&fitted);
    event->setAccepted(fitted.isAccepted());
}

void NoteEdit::insertFromMimeData(const QMimeData *source)
{
    if (!source || !source->hasText() || isReadOnly())
        return;
    const QString fitted = fit(source->text());
    if (!fitted.isEmpty())
        insertPlainText(fitted);
}

}   // namespace platform
