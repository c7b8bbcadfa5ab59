// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// Finding a day again: the keys and the menu item that lead from the main
// window to the search window and to today, the search window's own keys and
// place beside the main window, its result list and label, and the marks of
// the date picker's calendar.

#include "core/calendar.h"
#include "platform/controls.h"
#include "platform/facility.h"
#include "platform/facilitystate.h"
#include "platform/searchcontrols.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QShortcut>

#include <algorithm>
#include <memory>

namespace platform {

using namespace internal;
using namespace Qt::StringLiterals;

namespace {

constexpr int kGapBesideMain = 8;

const qint64 kEpochJulianDay = core::Epoch().toJulianDay();

qint64 JulianDayOf(double day)
{
    return kEpochJulianDay + qint64(core::DatePart(day));
}

void AddShortcut(QWidget *window, QKeySequence keys, Event event)
{
    auto *shortcut = new QShortcut(keys, window);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, window, [event] { Raise(Window::Main, {}, event); });
}

// Qt's own menu of the notes box, with the way to the search after its items.
void AddFindToMenu(NoteEdit *box)
{
    box->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(box, &QWidget::customContextMenuRequested, box, [box](QPoint at) {
        // A scroll area reports the place in its viewport.
        std::unique_ptr<QMenu> menu(box->createStandardContextMenu(at));
        menu->addSeparator();
        QAction *find = menu->addAction(u"查找事务…"_s);
        find->setObjectName(u"查找事务"_s);
        if (menu->exec(box->viewport()->mapToGlobal(at)) == find)
            Raise(Window::Main, {}, Event::FindRequested);
    });
}

// Down leaves the search box for the list, on its first row.
class SearchBoxKeys : public QObject
{
public:
    SearchBoxKeys(QLineEdit *box, ResultList *list) : QObject(box), m_list(list)
    {
        box->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::KeyPress)
            return false;
        const auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() != Qt::Key_Down || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier
            || m_list->rowCount() == 0)
            return false;
        if (!m_list->currentIndex().isValid())
            m_list->setCurrentIndex(m_list->model()->index(0, 0));
        m_list->setFocus(Qt::TabFocusReason);
        return true;
    }

private:
    ResultList *m_list;
};

// Qt makes a picker's calendar when it first drops down; this one is made
// as late, when the picker is first pressed or typed into, so that the
// window's start pays nothing for it.
class CalendarMaker : public QObject
{
public:
    explicit CalendarMaker(DatePicker *picker) : QObject(picker), m_picker(picker)
    {
        picker->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::KeyPress)
            return false;
        m_picker->removeEventFilter(this);
        auto *calendar = new MarkedCalendar(m_picker);
        m_picker->setCalendarWidget(calendar);
        const QByteArray name = m_picker->objectName().toUtf8();
        QObject::connect(calendar, &MarkedCalendar::aboutToShow, m_picker,
                         [name] { Raise(Window::Main, name, Event::CalendarOpening); });
        return false;
    }

private:
    DatePicker *m_picker;
};

// None until the picker's calendar has been made.
MarkedCalendar *MarksOf(Window window, const char *control)
{
    return Need<DatePicker>(window, control)->findChild<MarkedCalendar *>();
}

}   // namespace

namespace internal {

void AddSearchEntries(QWidget *main)
{
    AddShortcut(main, QKeySequence(Qt::CTRL | Qt::Key_F), Event::FindRequested);
    AddShortcut(main, QKeySequence(Qt::CTRL | Qt::Key_T), Event::TodayRequested);
    const QList<NoteEdit *> boxes = main->findChildren<NoteEdit *>();
    for (NoteEdit *box : boxes)
        AddFindToMenu(box);
    const QList<DatePicker *> pickers = main->findChildren<DatePicker *>();
    for (DatePicker *picker : pickers)
        new CalendarMaker(picker);
}

void FitSearchWindow(QWidget *search, QWidget *main)
{
    AddShortcut(search, QKeySequence(Qt::CTRL | Qt::Key_F), Event::FindRequested);
    auto *list = search->findChild<ResultList *>();
    const QList<QLineEdit *> boxes = search->findChildren<QLineEdit *>();
    for (QLineEdit *box : boxes) {
        if (list)
            new SearchBoxKeys(box, list);
    }
    // Days are written as the date picker writes them.
    const auto *picker = main ? main->findChild<DatePicker *>() : nullptr;
    if (list && picker)
        list->setDateFormat(picker->locale(), picker->displayFormat());
}

QPoint PlaceBesideMain(QSize outer, QPoint centred)
{
    const QWidget *main = State().windows[Slot(Window::Main)].widget;
    if (!main || !main->isVisible())
        return centred;
    const QRect frame = main->frameGeometry();
    const QScreen *screen = main->screen() ? main->screen() : QGuiApplication::primaryScreen();
    const QRect room = screen ? screen->availableGeometry() : frame;
    QPoint place(frame.right() + 1 + kGapBesideMain, frame.top());
    if (place.x() + outer.width() > room.right() + 1) {
        const int left = frame.left() - kGapBesideMain - outer.width();
        // No room on either side: as far right as the screen allows.
        place.setX(left >= room.left() ? left : std::max(room.left(), room.right() + 1 - outer.width()));
    }
    place.setY(std::clamp(place.y(), room.top(), std::max(room.top(), room.bottom() + 1 - outer.height())));
    return place;
}

}   // namespace internal

void BringToFront(Window window)
{
    QWidget *widget = State().windows[Slot(window)].widget;
    if (!widget)
        FatalRuntimeError(0, ToCp936(u"指定窗口尚未载入"));
    widget->show();
    widget->raise();
    widget->activateWindow();
}

void FocusControl(Window window, const char *control)
{
    Need<QWidget>(window, control)->setFocus(Qt::OtherFocusReason);
}

void SelectAllText(Window window, const char *control)
{
    Need<QLineEdit>(window, control)->selectAll();
}

void SetLabelText(Window window, const char *control, const Text &text)
{
    Need<QLabel>(window, control)->setText(FromCp936(text));
}

void SetResultRows(Window window, const char *control, std::vector<ResultRow> rows)
{
    Need<ResultList>(window, control)->setRows(std::move(rows));
}

int ResultCount(Window window, const char *control)
{
    return Need<ResultList>(window, control)->rowCount();
}

int ActivatedIndex()
{
    return State().activatedIndex;
}

void SetMarkedDays(Window window, const char *control, const std::vector<double> &days)
{
    MarkedCalendar *calendar = MarksOf(window, control);
    if (!calendar)
        return;
    std::vector<qint64> julianDays;
    julianDays.reserve(days.size());
    for (double day : days)
        julianDays.push_back(JulianDayOf(day));
    calendar->setMarkedDays(std::move(julianDays));
}

void SetDayMarked(Window window, const char *control, double day, bool marked)
{
    if (MarkedCalendar *calendar = MarksOf(window, control))
        calendar->setDayMarked(JulianDayOf(day), marked);
}

}   // namespace platform
