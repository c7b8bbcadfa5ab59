// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// The check-box list of the main window and the items it shows.

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>

#include <cstdint>
#include <vector>

namespace platform {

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
    // Reached from the keyboard, the current item is the selected one.
    void focusInEvent(QFocusEvent *event) override;

private:
    class Delegate;
    QPointer<CheckListModel> m_items;
    Delegate *m_delegate = nullptr;
};

}   // namespace platform
