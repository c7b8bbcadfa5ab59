// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// The control classes that the window definitions name. They keep the few
// behaviours that Qt's own widgets lack: edit boxes that count their limit in
// code page 936 bytes and refuse characters that code page cannot hold, and
// that keep their unfinished input-method composition so it can be committed;
// a date picker that Tab leaves; a check-box list whose check box click also
// selects the item.

#include "platform/pickertime.h"

#include <QAbstractListModel>
#include <QDateEdit>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QValidator>

#include <cstdint>
#include <vector>

namespace platform {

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

// Single-line box. Its limit is the dynamic property "byteLimit"; every way
// text gets in (typing, pasting, dropping, the input method) passes the
// validator, which sees the whole new text and fits what was inserted.
class NameEdit : public QLineEdit
{
    Q_OBJECT
public:
    explicit NameEdit(QWidget *parent = nullptr);
    void commitPreedit() { m_preedit.commit(this); }
    const QString &preedit() const { return m_preedit.preedit(); }

protected:
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    class Fitter;
    PreeditTracker m_preedit;
};

class DatePicker : public QDateEdit
{
    Q_OBJECT
public:
    explicit DatePicker(QWidget *parent = nullptr);
    PickerTime &pickerTime() { return m_pickerTime; }

protected:
    // QDateTimeEdit walks its date sections with Tab; here Tab leaves the box.
    bool focusNextPrevChild(bool next) override;

private:
    PickerTime m_pickerTime;
};

// The items of a check-box list: a name as code page 936 bytes, a value and a
// check mark each, in the order they were added. A name is decoded only
// when its row is drawn. The program's own changes go through the functions
// below and report nothing; a check mark the user changes through the view
// comes back as checkToggled.
class CheckListModel : public QAbstractListModel
{
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    // The list view asks for the index of every row at every layout.
    QModelIndex index(int row, int column = 0, const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Items held, including those added since the last clear and not yet
    // shown (see showAdded).
    int count() const { return int(m_rows.size()); }
    bool holds(int row) const { return row >= 0 && row < count(); }
    // Outside the items: an empty text, -1, unchecked.
    QByteArray text(int row) const { return holds(row) ? m_rows[std::size_t(row)].text : QByteArray(); }
    std::int32_t value(int row) const { return holds(row) ? m_rows[std::size_t(row)].value : -1; }
    bool isChecked(int row) const { return holds(row) && m_rows[std::size_t(row)].checked; }

    // Removes every item. The items added after it reach the views in one
    // step, instead of one notice each, so that a list filled with thousands
    // of items is laid out once: at showAdded(), which the list calls before
    // it handles its next event, and at the event loop's next turn.
    void clear();
    void append(const QByteArray &text, std::int32_t value);
    // Tells the views about the items added since clear(); nothing when there are none.
    void showAdded();
    // showAdded() for every list that holds items not yet shown. The facility
    // calls it after each handler, before anything is drawn.
    static void showAllAdded();
    void remove(int row);
    void setText(int row, const QByteArray &text);
    void setValue(int row, std::int32_t value);
    void setChecked(int row, bool checked);
    // Lowers by one every value above `value`, in one pass over the items.
    void lowerValuesAbove(std::int32_t value);

Q_SIGNALS:
    // The user changed the check mark of `row` through a view.
    void checkToggled(int row);

private:
    struct Row {
        QByteArray text;
        std::int32_t value = 0;
        bool checked = false;
    };
    void changed(int row, int role);

    std::vector<Row> m_rows;
    // How many of m_rows the views know about; the rest wait for showAdded().
    int m_shown = 0;
    bool m_batching = false;
};

// A list of one-line rows with a check box each. Every row has the height of
// the one row measured, so a change measures no text.
class CheckList : public QListView
{
    Q_OBJECT
public:
    explicit CheckList(QWidget *parent = nullptr);
    CheckListModel *items() const { return m_items.data(); }
    // The check box of the item at `row` in viewport coordinates; empty outside the items.
    QRect checkBoxRect(int row) const;
    // The whole item at `row` in viewport coordinates; empty outside the items.
    QRect itemRect(int row) const;

Q_SIGNALS:
    // A double-click on an item's text; one on its check box only toggles it.
    void textDoubleClicked(int row);

protected:
    void dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight,
                     const QList<int> &roles = {}) override;
    // Any event may be the first to show the list after a fill: the items
    // added since are shown before it is handled.
    bool event(QEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    class Delegate;
    QPointer<CheckListModel> m_items;
    Delegate *m_delegate = nullptr;
};

}   // namespace platform
