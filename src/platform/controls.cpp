// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "platform/controls.h"

#include "core/cp936.h"
#include "platform/facility.h"

#include <QApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace platform {

using namespace Qt::StringLiterals;

namespace {

constexpr QChar kParagraphSeparator = QChar(0x2029);   // line breaks in a QTextCursor selection

int ByteLimit(const QWidget *box)
{
    return box->property("byteLimit").toInt();
}

QString NormaliseLineBreaks(QString text)
{
    text.replace(u"\r\n"_s, u"\n"_s);
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(kParagraphSeparator, QLatin1Char('\n'));
    return text;
}

}   // namespace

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
    QInputMethodEvent commitEvent;
    commitEvent.setCommitString(m_preedit);
    m_preedit.clear();
    QCoreApplication::sendEvent(box, &commitEvent);
    // The input method still holds the composition it just showed; without
    // a reset it would send it again as its own commit later.
    if (box->hasFocus())
        QGuiApplication::inputMethod()->reset();
}

// --- NoteEdit ---------------------------------------------------------------------

namespace {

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

// --- NameEdit ---------------------------------------------------------------------

// Sees every new text of the box and compares it with the one before: what
// differs is what was just inserted, and only that is fitted.
class NameEdit::Fitter : public QValidator
{
public:
    explicit Fitter(NameEdit *box) : QValidator(box), m_box(box)
    {
        connect(box, &QLineEdit::textChanged, this, [this](const QString &text) { m_last = text; });
    }

    State validate(QString &input, int &pos) const override
    {
        const QString &before = m_last;
        qsizetype prefix = 0;
        const qsizetype shorter = qMin(before.size(), input.size());
        while (prefix < shorter && before.at(prefix) == input.at(prefix))
            ++prefix;
        qsizetype suffix = 0;
        while (suffix < shorter - prefix
               && before.at(before.size() - 1 - suffix) == input.at(input.size() - 1 - suffix))
            ++suffix;
        const QString inserted = input.mid(prefix, input.size() - prefix - suffix);
        if (inserted.isEmpty())
            return Acceptable;
        const QString kept = input.left(prefix) + input.right(suffix);
        const QString fitted = FitInsertion(inserted, Cp936Bytes(kept, 0), ByteLimit(m_box), 0);
        if (fitted != inserted) {
            input = input.left(prefix) + fitted + input.right(suffix);
            pos = int(prefix + fitted.size());
        }
        return Acceptable;
    }

private:
    NameEdit *m_box;
    QString m_last;
};

NameEdit::NameEdit(QWidget *parent) : QLineEdit(parent)
{
    setValidator(new Fitter(this));
}

void NameEdit::inputMethodEvent(QInputMethodEvent *event)
{
    m_preedit.track(*event);
    QLineEdit::inputMethodEvent(event);
}

// --- DatePicker -------------------------------------------------------------------

DatePicker::DatePicker(QWidget *parent) : QDateEdit(parent)
{
}

bool DatePicker::focusNextPrevChild(bool next)
{
    return QWidget::focusNextPrevChild(next);
}

// --- CheckListModel ---------------------------------------------------------------

namespace {

// The models holding items that their views have not been told about yet.
QList<QPointer<CheckListModel>> &Unshown()
{
    static QList<QPointer<CheckListModel>> models;
    return models;
}

}   // namespace

int CheckListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_shown;
}

QModelIndex CheckListModel::index(int row, int column, const QModelIndex &parent) const
{
    if (row < 0 || row >= m_shown || column != 0 || parent.isValid())
        return {};
    return createIndex(row, column);
}

QVariant CheckListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_shown)
        return {};
    const Row &row = m_rows[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return FromCp936(row.text);
    case Qt::CheckStateRole:
        return int(row.checked ? Qt::Checked : Qt::Unchecked);
    default:
        return {};
    }
}

bool CheckListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= m_shown)
        return false;
    Row &row = m_rows[std::size_t(index.row())];
    const bool checked = value.toInt() == Qt::Checked;
    if (row.checked == checked)
        return true;
    row.checked = checked;
    changed(index.row(), Qt::CheckStateRole);
    Q_EMIT checkToggled(index.row());
    return true;
}

Qt::ItemFlags CheckListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

void CheckListModel::clear()
{
    beginResetModel();
    m_rows.clear();
    m_shown = 0;
    endResetModel();
    if (!m_batching) {
        m_batching = true;
        Unshown().append(this);
        // For a fill made outside any handler: shown at the loop's next turn
        // at the latest.
        QMetaObject::invokeMethod(this, &CheckListModel::showAdded, Qt::QueuedConnection);
    }
}

void CheckListModel::append(const QByteArray &text, std::int32_t value)
{
    m_rows.push_back({text, value, false});
    if (m_batching)
        return;
    beginInsertRows({}, m_shown, count() - 1);
    m_shown = count();
    endInsertRows();
}

void CheckListModel::showAdded()
{
    if (!m_batching)
        return;
    m_batching = false;
    Unshown().removeAll(this);
    if (m_shown == count())
        return;
    beginInsertRows({}, m_shown, count() - 1);
    m_shown = count();
    endInsertRows();
}

void CheckListModel::showAllAdded()
{
    // showAdded() takes each model out of the list.
    while (!Unshown().isEmpty()) {
        const QPointer<CheckListModel> model = Unshown().takeFirst();
        if (model)
            model->showAdded();
    }
}

void CheckListModel::remove(int row)
{
    if (!holds(row))
        return;
    showAdded();
    beginRemoveRows({}, row, row);
    m_rows.erase(m_rows.begin() + row);
    m_shown = count();
    endRemoveRows();
}

void CheckListModel::setText(int row, const QByteArray &text)
{
    if (!holds(row) || m_rows[std::size_t(row)].text == text)
        return;
    m_rows[std::size_t(row)].text = text;
    changed(row, Qt::DisplayRole);
}

void CheckListModel::setValue(int row, std::int32_t value)
{
    // Values are never shown: nothing to tell the views.
    if (holds(row))
        m_rows[std::size_t(row)].value = value;
}

void CheckListModel::setChecked(int row, bool checked)
{
    if (!holds(row) || m_rows[std::size_t(row)].checked == checked)
        return;
    m_rows[std::size_t(row)].checked = checked;
    changed(row, Qt::CheckStateRole);
}

void CheckListModel::lowerValuesAbove(std::int32_t value)
{
    for (Row &row : m_rows) {
        if (row.value > value)
            --row.value;
    }
}

void CheckListModel::changed(int row, int role)
{
    if (row < m_shown)
        Q_EMIT dataChanged(index(row), index(row), {role});
}

// --- CheckList --------------------------------------------------------------------

class CheckList::Delegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The list asks this of one row only (uniform sizes): its height serves
    // every row. The view widens every row to the list's width, where a long
    // name is elided; a width here would only leave the rows wider than the
    // list once a scroll bar has narrowed it.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        return {0, QStyledItemDelegate::sizeHint(option, index).height() + 2};
    }

    QRect checkRect(QStyleOptionViewItem option, const QModelIndex &index, const QWidget *view) const
    {
        initStyleOption(&option, index);
        const QStyle *style = view ? view->style() : QApplication::style();
        return style->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, view);
    }
};

CheckList::CheckList(QWidget *parent) : QListView(parent)
{
    // Made in the body: making a child sends this list an event, which
    // looks at m_items.
    m_items = new CheckListModel(this);
    m_delegate = new Delegate(this);
    setModel(m_items);
    setItemDelegate(m_delegate);
    setUniformItemSizes(true);
}

QRect CheckList::itemRect(int row) const
{
    m_items->showAdded();
    const QModelIndex index = m_items->index(row);
    return index.isValid() ? visualRect(index) : QRect();
}

QRect CheckList::checkBoxRect(int row) const
{
    m_items->showAdded();
    const QModelIndex index = m_items->index(row);
    if (!index.isValid())
        return {};
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    return m_delegate->checkRect(option, index, this);
}

void CheckList::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                            const QList<int> &roles)
{
    // QListView lays every row out again after any change of an item's data.
    // Here every row has the same size whatever its text or mark, so the
    // changed rows are only painted again.
    QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

bool CheckList::event(QEvent *event)
{
    if (m_items)
        m_items->showAdded();
    return QListView::event(event);
}

bool CheckList::viewportEvent(QEvent *event)
{
    if (m_items)
        m_items->showAdded();
    return QListView::viewportEvent(event);
}

void CheckList::mousePressEvent(QMouseEvent *event)
{
    // Qt toggles the box without selecting the item; a tick should also make
    // it the selected task, before the check change is reported.
    if (event->button() == Qt::LeftButton) {
        const QPoint at = event->position().toPoint();
        const QModelIndex hit = indexAt(at);
        if (hit.isValid() && checkBoxRect(hit.row()).contains(at))
            setCurrentIndex(hit);
    }
    QListView::mousePressEvent(event);
}

void CheckList::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint at = event->position().toPoint();
    const QModelIndex hit = indexAt(at);
    if (event->button() == Qt::LeftButton && hit.isValid() && checkBoxRect(hit.row()).contains(at)) {
        // Qt would end the second click here and drop its toggle; as two
        // clicks, the box toggles twice and nothing is double-clicked.
        event->accept();
        return;
    }
    const int row = hit.row();
    QListView::mouseDoubleClickEvent(event);
    if (event->button() == Qt::LeftButton && hit.isValid() && indexAt(at).row() == row)
        Q_EMIT textDoubleClicked(row);
}

}   // namespace platform
