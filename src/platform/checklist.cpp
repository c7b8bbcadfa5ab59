// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "platform/checklist.h"

#include "platform/facility.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QHash>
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

// --- What a screen reader hears of the list ------------------------------------------
//
// Qt's own interface for item views tells a ticked item as checked but never
// that an item can be ticked, so a task not done is heard as a plain item.
// The list's items are told here as check boxes: checkable, and checked
// when done; the ticking is an action of theirs.

namespace {

class CheckItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface
{
public:
    CheckItemAccessible(CheckList *list, int row) : m_list(list), m_row(row) {}

    bool isValid() const override { return m_list && m_row < m_list->items()->rowCount(); }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_list); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    // A check box: Qt's bridge to AT-SPI does not pass on "checkable" (Qt
    // 6.4), and a check box not checked is what a listener must hear.
    QAccessible::Role role() const override { return QAccessible::CheckBox; }
    void setText(QAccessible::Text, const QString &) override {}

    QString text(QAccessible::Text t) const override
    {
        return t == QAccessible::Name && isValid() ? index().data(Qt::DisplayRole).toString() : QString();
    }

    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect item = m_list->visualRect(index());
        return {m_list->viewport()->mapToGlobal(item.topLeft()), item.size()};
    }

    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        const QModelIndex at = index();
        state.focusable = true;
        state.selectable = true;
        state.checkable = true;
        state.checked = at.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        state.selected = m_list->selectionModel()->isSelected(at);
        state.focused = m_list->hasFocus() && m_list->currentIndex() == at;
        state.invisible = !m_list->viewport()->rect().intersects(m_list->visualRect(at));
        return state;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override { return {toggleAction()}; }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    // As a tick with the mouse: the item becomes the selected one, then its mark changes.
    void doAction(const QString &action) override
    {
        if (action != toggleAction() || !isValid())
            return;
        const QModelIndex at = index();
        m_list->setCurrentIndex(at);
        const bool checked = at.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        m_list->model()->setData(at, int(checked ? Qt::Unchecked : Qt::Checked), Qt::CheckStateRole);
    }

private:
    QModelIndex index() const { return m_list->items()->index(m_row); }

    QPointer<CheckList> m_list;
    int m_row;
};

class CheckListAccessible : public QAccessibleWidget
{
public:
    explicit CheckListAccessible(CheckList *list) : QAccessibleWidget(list, QAccessible::List)
    {
        // Rows move whenever the list changes: the items' interfaces are made afresh.
        CheckListModel *model = list->items();
        const auto forget = [this] {
            forgetItems();
        };
        QObject::connect(model, &QAbstractItemModel::rowsInserted, list, forget);
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, list, forget);
        QObject::connect(model, &QAbstractItemModel::modelReset, list, forget);
        QObject::connect(model, &QAbstractItemModel::layoutChanged, list, forget);
    }
    ~CheckListAccessible() override { forgetItems(); }

    int childCount() const override { return list()->items()->rowCount(); }

    QAccessibleInterface *child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        if (const auto known = m_items.constFind(index); known != m_items.constEnd())
            return QAccessible::accessibleInterface(*known);
        auto *item = new CheckItemAccessible(list(), index);
        m_items.insert(index, QAccessible::registerAccessibleInterface(item));
        return item;
    }

    int indexOfChild(const QAccessibleInterface *child) const override
    {
        for (auto it = m_items.constBegin(); it != m_items.constEnd(); ++it) {
            if (QAccessible::accessibleInterface(it.value()) == child)
                return it.key();
        }
        return -1;
    }

    QAccessibleInterface *childAt(int x, int y) const override
    {
        const QModelIndex at = list()->indexAt(list()->viewport()->mapFromGlobal(QPoint(x, y)));
        return at.isValid() ? child(at.row()) : nullptr;
    }

    QAccessibleInterface *focusChild() const override
    {
        return list()->hasFocus() && list()->currentIndex().isValid() ? child(list()->currentIndex().row())
                                                                      : nullptr;
    }

private:
    CheckList *list() const { return static_cast<CheckList *>(widget()); }

    void forgetItems()
    {
        const QList<QAccessible::Id> ids = m_items.values();
        m_items.clear();
        for (const QAccessible::Id id : ids)
            QAccessible::deleteAccessibleInterface(id);
    }

    mutable QHash<int, QAccessible::Id> m_items;
};

QAccessibleInterface *AccessibleCheckList(const QString &className, QObject *object)
{
    if (className != QLatin1StringView(CheckList::staticMetaObject.className()))
        return nullptr;
    auto *list = qobject_cast<CheckList *>(object);
    return list ? new CheckListAccessible(list) : nullptr;
}

}   // namespace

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
    static const bool heard = (QAccessible::installFactory(&AccessibleCheckList), true);
    Q_UNUSED(heard);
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
    // A mark changed: a screen reader hears it at once, as of a check box.
    if (QAccessible::isActive() && (roles.isEmpty() || roles.contains(Qt::CheckStateRole))) {
        QAccessible::State changed;
        changed.checked = true;
        for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
            QAccessibleStateChangeEvent event(this, changed);
            event.setChild(row);
            QAccessible::updateAccessibility(&event);
        }
    }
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

void CheckList::focusInEvent(QFocusEvent *event)
{
    // Qt makes the first item current when the focus comes without one, but
    // selects nothing: the item a keyboard user sees framed would not be the
    // one 编辑 and 删除 act on. A click selects what it hits by itself.
    QListView::focusInEvent(event);
    const Qt::FocusReason reason = event->reason();
    if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason)
        return;
    m_items->showAdded();
    QModelIndex current = currentIndex();
    if (!current.isValid() && m_items->rowCount() > 0)
        current = m_items->index(0);
    if (current.isValid() && !selectionModel()->isSelected(current))
        selectionModel()->setCurrentIndex(current, QItemSelectionModel::ClearAndSelect);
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
