// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// The controls of finding a day again: the search window's list of found
// days, which holds tens of thousands of rows and draws only those in view,
// and the date picker's calendar, which shows the days that have a note in
// bold.

#include "platform/facility.h"

#include <QCalendarWidget>
#include <QListView>
#include <QLocale>

#include <vector>

class QFontMetrics;

namespace platform {

// A line cut to a width around its marked part: the mark in the middle, what
// stands before and after it shortened from the far ends with "…". What one
// side does not need goes to the other.
struct ElidedLine {
    QString before;
    QString mark;
    QString after;
};
ElidedLine ElideAroundMark(const QString &before, const QString &mark, const QString &after,
                           const QFontMetrics &plain, const QFontMetrics &marked, int width);

class ResultList : public QListView
{
    Q_OBJECT
public:
    // The day as the date picker writes it; the line, and its parts around the mark.
    static constexpr int DateRole = Qt::UserRole;
    static constexpr int BeforeRole = Qt::UserRole + 1;
    static constexpr int MarkRole = Qt::UserRole + 2;
    static constexpr int AfterRole = Qt::UserRole + 3;

    explicit ResultList(QWidget *parent = nullptr);
    void setRows(std::vector<ResultRow> rows);
    int rowCount() const;
    // How days are written: as the date picker writes them.
    void setDateFormat(const QLocale &locale, const QString &format);

Q_SIGNALS:
    // Enter on the current row, or a double-click on a row.
    void rowChosen(int row);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    class Model;
    class Delegate;
    Model *m_model;
};

class MarkedCalendar : public QCalendarWidget
{
    Q_OBJECT
public:
    explicit MarkedCalendar(QWidget *parent = nullptr);
    void setMarkedDays(std::vector<qint64> julianDays);
    void setDayMarked(qint64 julianDay, bool marked);
    bool isMarked(QDate date) const;

Q_SIGNALS:
    // Before the calendar is first drawn each time it drops down.
    void aboutToShow();

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Qt keeps a format per date; only the page in view carries any, so the
    // cost stays that of one page however many days are marked.
    void markPageShown();

    std::vector<qint64> m_marked;   // sorted
};

}   // namespace platform
