// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "platform/searchcontrols.h"

#include "core/calendar.h"
#include "core/cp936.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTextCharFormat>

#include <algorithm>

namespace platform {

using namespace Qt::StringLiterals;

// Fits the line in width pixels by giving each side half of what the mark leaves. Only one side
// can fall short of its half, since both would mean the whole line fits, so at most one branch
// below runs. Example: width 100, before 80, mark 20, after 30. The rest is 80, split 40 and 40.
// After needs only 30, so before gets 50 and is cut from its left end, while after stays whole.
ElidedLine ElideAroundMark(const QString &before, const QString &mark, const QString &after,
                           const QFontMetrics &plain, const QFontMetrics &marked, int width)
{
    const int beforeWidth = plain.horizontalAdvance(before);
    const int markWidth = marked.horizontalAdvance(mark);
    const int afterWidth = plain.horizontalAdvance(after);
    if (beforeWidth + markWidth + afterWidth <= width)
        return {before, mark, after};
    // When the mark alone fills the width, the sides are dropped and the mark is cut from its
    // right end.
    if (markWidth >= width)
        return {QString(), marked.elidedText(mark, Qt::ElideRight, width), QString()};
    const int rest = width - markWidth;
    int forBefore = rest / 2;
    int forAfter = rest - forBefore;
    if (beforeWidth < forBefore) {
        forAfter += forBefore - beforeWidth;
        forBefore = beforeWidth;
    } else if (afterWidth < forAfter) {
        forBefore += forAfter - afterWidth;
        forAfter = afterWidth;
    }
    return {plain.elidedText(before, Qt::ElideLeft, forBefore), mark,
            plain.elidedText(after, Qt::ElideRight, forAfter)};
}

// --- ResultList ---------------------------------------------------------------------

// The rows keep the handlers' code page 936 bytes; a row's line is found and
// decoded only when it is drawn or read, so a list of every day costs
// nothing up front.
class ResultList::Model : public QAbstractListModel
{
public:
    using QAbstractListModel::QAbstractListModel;

    // The reset makes attached views ask for rowCount again and drop their old indexes.
    void setRows(std::vector<ResultRow> rows)
    {
        beginResetModel();
        m_rows = std::move(rows);
        endResetModel();
    }

    void setDateFormat(const QLocale &locale, const QString &format)
    {
        m_locale = locale;
        m_format = format;
        // This is recomputed with every format change, so the date column's width follows the
        // format now in use. The date is turned into a day count because dateText takes one.
        m_widestDate = dateText(double(core::Epoch().daysTo(QDate(2000, 12, 28))));
    }

    // Days of one or two digits line up: the date column fits this one.
    const QString &widestDate() const { return m_widestDate; }

    // An empty format falls back to the locale's short date format.
    QString dateText(double day) const
    {
        const QDate date = core::ToLocalDateTime(day).date();
        return m_format.isEmpty() ? m_locale.toString(date, QLocale::ShortFormat)
                                  : m_locale.toString(date, m_format);
    }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override
    {
        // The list is flat, so a valid parent has no children.
        return parent.isValid() ? 0 : int(m_rows.size());
    }

    Qt::ItemFlags flags(const QModelIndex &index) const override
    {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        // Rows past the end give an empty variant, not an out-of-range read.
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        const ResultRow &row = m_rows[std::size_t(index.row())];
        qsizetype lineStart = 0;
        qsizetype lineLength = 0;
        // The clamps keep the mark inside the line found around its start, so every slice stays in
        // range. Example: line start 0, length 8, markStart 5, markLength 10 gives markEnd 8, so
        // MarkRole holds bytes 5 to 7 and AfterRole is empty.
        core::LineAround(row.text, row.markStart, lineStart, lineLength);
        const qsizetype lineEnd = lineStart + lineLength;
        const qsizetype markStart = std::clamp<qsizetype>(row.markStart, lineStart, lineEnd);
        const qsizetype markEnd = std::clamp<qsizetype>(row.markStart + row.markLength, markStart, lineEnd);
        // Only the byte range asked for is decoded, and it is decoded again on each call for a
        // role.
        const auto part = [&row](qsizetype from, qsizetype to) {
            return core::FromCp936(QByteArrayView(row.text).sliced(from, to - from));
        };
        switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
            // The display and accessible text is the date, two spaces, then the whole line with no
            // bold.
            return QString(dateText(row.day) + u"  "_s + part(lineStart, lineEnd));
        case DateRole:
            return dateText(row.day);
        case BeforeRole:
            return part(lineStart, markStart);
        case MarkRole:
            return part(markStart, markEnd);
        case AfterRole:
            return part(markEnd, lineEnd);
        default:
            return {};
        }
    }

private:
    std::vector<ResultRow> m_rows;
    QLocale m_locale;
    QString m_format;
    QString m_widestDate;
};

// One row: the date in a column of its own, then the line, its mark in bold.
class ResultList::Delegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Each row is one line of the font with kPadding above and below. Through setUniformItemSizes
    // this is asked of the first row alone.
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const override
    {
        return {option.rect.width(), QFontMetrics(option.font).height() + 2 * kPadding};
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // The style draws the background, selection and focus but no text. The three parts are
        // drawn over it below.
        opt.text.clear();
        const QWidget *widget = opt.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

        // This picks the same pen the style would use for a disabled, active-window or inactive
        // row, selected or not.
        const QPalette::ColorGroup group = !(opt.state & QStyle::State_Enabled) ? QPalette::Disabled
            : (opt.state & QStyle::State_Active)                                ? QPalette::Active
                                                                                : QPalette::Inactive;
        const QPalette::ColorRole role = opt.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                            : QPalette::Text;
        QFont bold = opt.font;
        bold.setBold(true);
        const QFontMetrics plain(opt.font);
        const QFontMetrics marked(bold);

        painter->save();
        painter->setPen(opt.palette.color(group, role));
        painter->setFont(opt.font);
        QRect area = opt.rect.adjusted(kPadding, 0, -kPadding, 0);
        const QString date = index.data(DateRole).toString();
        painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter, date);
        const auto *list = qobject_cast<const ResultList *>(widget);
        // The line starts past the widest sample date, or past this date if it is wider, so the
        // lines line up. An ideographic space follows as the gap. Without the list, only this
        // date's width is used.
        const int dateWidth = std::max(list ? plain.horizontalAdvance(list->m_model->widestDate()) : 0,
                                       plain.horizontalAdvance(date));
        area.setLeft(area.left() + dateWidth + plain.horizontalAdvance(u'\u3000'));

        const ElidedLine line = ElideAroundMark(index.data(BeforeRole).toString(),
                                                index.data(MarkRole).toString(),
                                                index.data(AfterRole).toString(), plain, marked,
                                                area.width());
        // The three parts are drawn left to right. Each moves the area's left edge by its advance
        // in its own font, so the bold mark takes its true width.
        for (const auto &[text, font] : {std::pair{&line.before, &opt.font}, std::pair{&line.mark, &bold},
                                         std::pair{&line.after, &opt.font}}) {
            painter->setFont(*font);
            painter->drawText(area, Qt::AlignLeft | Qt::AlignVCenter, *text);
            area.setLeft(area.left() + QFontMetrics(*font).horizontalAdvance(*text));
        }
        painter->restore();
    }

private:
    static constexpr int kPadding = 3;
};

ResultList::ResultList(QWidget *parent) : QListView(parent), m_model(new Model(this))
{
    // The model is a child of the list and is deleted with it.
    setModel(m_model);
    setItemDelegate(new Delegate(this));
    // Every row is as high as the first: the view never measures the others.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lines are elided to the row's width, so there is never anything to scroll sideways.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

void ResultList::setRows(std::vector<ResultRow> rows)
{
    m_model->setRows(std::move(rows));
    // Each new set of rows is shown from its first row.
    scrollToTop();
}

int ResultList::rowCount() const
{
    return m_model->rowCount();
}

void ResultList::setDateFormat(const QLocale &locale, const QString &format)
{
    m_model->setDateFormat(locale, format);
    // Setting the format does not reset the model, so the rows are repainted here to show the
    // dates in the new format.
    viewport()->update();
}

void ResultList::keyPressEvent(QKeyEvent *event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // Return or Enter with no modifier but the keypad's is taken here even without a current row.
    // Accepting it keeps the key from reaching the parent widget.
    if (enter && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        if (currentIndex().isValid())
            Q_EMIT rowChosen(currentIndex().row());
        event->accept();
        return;
    }
    QListView::keyPressEvent(event);
}

// Qt's own double-click signal also wants the press before it on the same
// row; a double-click on a row is enough here.
void ResultList::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // Other buttons, or a double-click below the last row, keep Qt's own behaviour.
    if (event->button() != Qt::LeftButton || !index.isValid()) {
        QListView::mouseDoubleClickEvent(event);
        return;
    }
    setCurrentIndex(index);
    event->accept();
    Q_EMIT rowChosen(index.row());
}

// --- MarkedCalendar -----------------------------------------------------------------

MarkedCalendar::MarkedCalendar(QWidget *parent) : QCalendarWidget(parent)
{
    // Each month change re-marks the page now in view.
    connect(this, &QCalendarWidget::currentPageChanged, this, &MarkedCalendar::markPageShown);
}

void MarkedCalendar::setMarkedDays(std::vector<qint64> julianDays)
{
    // Sorting and removing duplicates keeps m_marked the way lower_bound and binary_search need
    // it.
    std::sort(julianDays.begin(), julianDays.end());
    julianDays.erase(std::unique(julianDays.begin(), julianDays.end()), julianDays.end());
    m_marked = std::move(julianDays);
    markPageShown();
}

void MarkedCalendar::setDayMarked(qint64 julianDay, bool marked)
{
    // Inserting at the lower bound keeps the order. Marking a marked day, or unmarking an unmarked
    // one, changes nothing and repaints nothing.
    const auto at = std::lower_bound(m_marked.begin(), m_marked.end(), julianDay);
    const bool present = at != m_marked.end() && *at == julianDay;
    if (present == marked)
        return;
    if (marked)
        m_marked.insert(at, julianDay);
    else
        m_marked.erase(at);
    markPageShown();
}

bool MarkedCalendar::isMarked(QDate date) const
{
    return date.isValid() && std::binary_search(m_marked.begin(), m_marked.end(), date.toJulianDay());
}

void MarkedCalendar::showEvent(QShowEvent *event)
{
    // The signal comes first, so a listener can still set the marked days before the page is
    // marked and drawn.
    Q_EMIT aboutToShow();
    markPageShown();
    QCalendarWidget::showEvent(event);
}

void MarkedCalendar::markPageShown()
{
    setDateTextFormat(QDate(), QTextCharFormat());   // a null date clears every format
    // A page shows six weeks: some days of the months on either side.
    const qint64 first = QDate(yearShown(), monthShown(), 1).toJulianDay();
    const qint64 from = first - 14;
    const qint64 to = first + 31 + 14;
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    // The search starts at the first marked day inside the window and stops at the first one past
    // it.
    for (auto it = std::lower_bound(m_marked.begin(), m_marked.end(), from);
         it != m_marked.end() && *it <= to; ++it)
        setDateTextFormat(QDate::fromJulianDay(*it), bold);
}

}   // namespace platform
