// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// Where each control of a window draws its fixed text: the room the style
// gives it, worked out the way the widget itself paints, and whether the
// text's ink, set in that room with the widget's own font, stays inside it.

#include <QAbstractButton>
#include <QDateTimeEdit>
#include <QFontMetricsF>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QWidget>

#include <cmath>

struct TextRoom {
    QWidget *control = nullptr;
    QString text;    // as drawn: mnemonic marks taken out
    QRectF room;     // in the control's window's coordinates
    int flags = 0;   // alignment and wrapping, as the widget passes them
    // A line edit scrolls its text, cutting off the front, once the cursor
    // after the last character would leave the room: the whole advance and
    // the cursor must fit, even where the ink alone would.
    bool scrolls = false;
};

namespace textroom {

// The option a widget paints with comes from its protected initStyleOption;
// naming it through a derived class reaches the widget's own.
template<typename Widget, typename Option>
Option PaintOption(const Widget *widget)
{
    struct Open : Widget {
        using Widget::initStyleOption;
    };
    Option option;
    (widget->*(&Open::initStyleOption))(&option);
    return option;
}

inline QString Drawn(QString text)
{
    text.replace(QLatin1String("&&"), QString(QChar(0xE000)));
    text.remove(QLatin1Char('&'));
    text.replace(QChar(0xE000), QLatin1Char('&'));
    return text;
}

inline QRectF InWindow(const QWidget *control, const QRect &rect)
{
    const QRect visible = rect.intersected(control->rect());
    return QRectF(visible.translated(control->mapTo(control->window(), QPoint(0, 0))));
}

// The rooms of every visible control of `window` that shows a text of the
// program's own (user texts in edit boxes and lists scroll and wrap).
inline QList<TextRoom> RoomsOf(QWidget *window)
{
    QList<TextRoom> rooms;
    const QList<QWidget *> controls = window->findChildren<QWidget *>();
    for (QWidget *control : controls) {
        if (!control->isVisible())
            continue;
        const QStyle *style = control->style();
        TextRoom r;
        r.control = control;
        if (auto *label = qobject_cast<QLabel *>(control)) {
            if (label->text().isEmpty() || label->textFormat() == Qt::RichText)
                continue;
            r.text = label->text();
            const int m = label->margin();
            r.room = InWindow(label, label->contentsRect().adjusted(m, m, -m, -m));
            r.flags = int(label->alignment()) | (label->wordWrap() ? int(Qt::TextWordWrap) : 0);
        } else if (auto *radio = qobject_cast<QRadioButton *>(control)) {
            const auto option = PaintOption<QRadioButton, QStyleOptionButton>(radio);
            r.text = Drawn(radio->text());
            r.room = InWindow(radio, style->subElementRect(QStyle::SE_RadioButtonContents, &option, radio));
            r.flags = Qt::AlignLeft | Qt::AlignVCenter;
        } else if (auto *button = qobject_cast<QPushButton *>(control)) {
            const auto option = PaintOption<QPushButton, QStyleOptionButton>(button);
            r.text = Drawn(button->text());
            r.room = InWindow(button, style->subElementRect(QStyle::SE_PushButtonContents, &option, button));
            r.flags = Qt::AlignCenter;
        } else if (auto *box = qobject_cast<QGroupBox *>(control)) {
            const auto option = PaintOption<QGroupBox, QStyleOptionGroupBox>(box);
            r.text = Drawn(box->title());
            r.room = InWindow(box,
                              style->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel,
                                                    box));
            r.flags = int(Qt::AlignLeft) | int(option.textAlignment);
        } else if (auto *picker = qobject_cast<QDateTimeEdit *>(control)) {
            // The date is drawn by the line edit inside, which keeps a fixed
            // margin of 2 pixels on either side of its contents.
            auto *edit = picker->findChild<QLineEdit *>();
            if (!edit)
                continue;
            const auto option = PaintOption<QLineEdit, QStyleOptionFrame>(edit);
            QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
            contents = contents.marginsRemoved(edit->textMargins()).adjusted(2, 0, -2, 0);
            r.text = edit->text();
            r.room = InWindow(edit, contents);
            r.flags = int(edit->alignment());
            r.scrolls = true;
        } else {
            continue;
        }
        if (!r.text.isEmpty())
            rooms.append(r);
    }
    return rooms;
}

// The ink of `r.text` placed in its room as Qt places it; for a text of
// several lines, the box its lines take.
inline QRectF InkOf(const TextRoom &r)
{
    const QFontMetricsF metrics(r.control->font(), r.control);
    if ((r.flags & Qt::TextWordWrap) || r.text.contains(QLatin1Char('\n')))
        return metrics.boundingRect(r.room, r.flags, r.text);
    const qreal advance = metrics.horizontalAdvance(r.text);
    qreal x = r.room.left();
    if (r.flags & Qt::AlignHCenter)
        x += (r.room.width() - advance) / 2;
    else if (r.flags & Qt::AlignRight)
        x += r.room.width() - advance;
    qreal baseline = r.room.top() + metrics.ascent();
    if (r.flags & Qt::AlignVCenter)
        baseline = r.room.top() + (r.room.height() - metrics.height()) / 2 + metrics.ascent();
    const QRectF ink = metrics.tightBoundingRect(r.text).translated(x, baseline);
    if (!r.scrolls)
        return ink;
    return ink | QRectF(x, ink.top(), qRound(advance) + 1, ink.height());
}

// "control «text»: ink … outside room …" for each text not drawn whole.
inline QStringList Misfits(QWidget *window)
{
    QStringList misfits;
    for (const TextRoom &r : RoomsOf(window)) {
        const QRectF ink = InkOf(r);
        // Half a pixel of antialiasing is drawn or not by rounding alone.
        if (r.room.adjusted(-0.5, -0.5, 0.5, 0.5).contains(ink))
            continue;
        misfits.append(QStringLiteral("%1 \u00ab%2\u00bb: ink x %3..%4 y %5..%6, room x %7..%8 y %9..%10")
                           .arg(r.control->objectName(), r.text)
                           .arg(ink.left())
                           .arg(ink.right())
                           .arg(ink.top())
                           .arg(ink.bottom())
                           .arg(r.room.left())
                           .arg(r.room.right())
                           .arg(r.room.top())
                           .arg(r.room.bottom()));
    }
    return misfits;
}

}   // namespace textroom
