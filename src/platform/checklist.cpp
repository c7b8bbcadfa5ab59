// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "platform/checklist.h"

#include "platform/facility.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>

namespace platform {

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
