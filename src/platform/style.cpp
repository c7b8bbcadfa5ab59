// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "platform/style.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace platform {

using namespace Qt::StringLiterals;

namespace {

// The definitions' places and sizes are tight for today's fonts: "□√"
// beside a radio indicator in 33 pixels, a full date beside a drop-down
// arrow in 136. This style gives the texts that room by drawing the controls
// around them more compactly, and changes nothing else.
//
// It always builds on Fusion: its metrics are the ones tuned here, and a
// platform style (Breeze's 20-pixel indicators, say) would clip the texts
// again. The theme's palette and fonts still apply.
class DesktopStyle : public QProxyStyle
{
public:
    DesktopStyle() : QProxyStyle(QStyleFactory::create(u"Fusion"_s)) {}

    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        switch (metric) {
        // Fusion's 14-pixel indicator and 6-pixel gap leave "□√" 13 of the
        // 33 pixels; at 11 and 1 it has 21, and the glyph's own side
        // bearing still keeps it clear of the circle.
        case PM_ExclusiveIndicatorWidth:
        case PM_ExclusiveIndicatorHeight:
            return kIndicator;
        case PM_RadioButtonLabelSpacing:
            return kIndicatorGap;
        default:
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    }

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex *option, SubControl sub,
                         const QWidget *widget) const override
    {
        // The date picker draws itself as an editable combo box. Fusion's
        // 19-pixel arrow leaves the date some 5 pixels short; a 15-pixel arrow,
        // still wider than its triangle, leaves it room.
        if (control == CC_ComboBox && qobject_cast<const QDateTimeEdit *>(widget)) {
            const QRect r = option->rect;
            QRect place;
            if (sub == SC_ComboBoxArrow)
                place = QRect(r.right() - kPickerArrow + 1, r.top() - 2, kPickerArrow, r.height() + 4);
            else if (sub == SC_ComboBoxEditField)
                place = QRect(r.left() + 2, r.top() + 2, r.width() - kPickerArrow - 2, r.height() - 4);
            if (place.isValid())
                return visualRect(option->direction, r, place);
        }
        return QProxyStyle::subControlRect(control, option, sub, widget);
    }

private:
    static constexpr int kIndicator = 11;
    static constexpr int kIndicatorGap = 1;
    static constexpr int kPickerArrow = 15;
};

double Luminance(const QColor &colour)
{
    const auto channel = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF())
        + 0.0722 * channel(colour.blueF());
}

// The contrast ratio of two colours, 1 (none) to 21 (black on white).
double Contrast(const QColor &a, const QColor &b)
{
    const double la = Luminance(a);
    const double lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The definitions give the window the colour of a button face and their
// labels black text. A dark theme's button face would swallow black, so
// there the labels take the theme's own window text colour.
void FitColours(QWidget *window)
{
    // Only the roles set here are the window's own; every other role still
    // follows the theme, now and after it changes.
    const QPalette theme = QApplication::palette(window);
    QPalette face;
    face.setColor(QPalette::Window, theme.color(QPalette::Button));
    window->setPalette(face);

    const QColor background = face.color(QPalette::Window);
    QPalette text;
    text.setColor(QPalette::WindowText,
                  Contrast(Qt::black, background) >= 4.5 ? QColor(Qt::black)
                                                         : theme.color(QPalette::WindowText));
    const QList<QLabel *> labels = window->findChildren<QLabel *>();
    for (QLabel *label : labels)
        label->setPalette(text);
}

// Keeps a window fitted: its colours when the desktop's theme changes, and
// its owner named to the window manager as it is mapped.
class DesktopWatcher : public QObject
{
public:
    DesktopWatcher(QWidget *window, QWidget *owner) : QObject(window), m_window(window), m_owner(owner)
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_window)
            return false;
        if (event->type() == QEvent::ApplicationPaletteChange) {
            // Qt then merges the new theme into every role not set here.
            FitColours(m_window);
        } else if (event->type() == QEvent::Show && m_owner) {
            // The native window exists by now and is not yet mapped. Made
            // any earlier, it would be placed by its client area instead of
            // its frame.
            if (QWindow *handle = m_window->windowHandle())
                handle->setTransientParent(m_owner->windowHandle());
        }
        return false;
    }

private:
    QPointer<QWidget> m_window;
    QPointer<QWidget> m_owner;
};

}   // namespace

void InstallDesktopStyle()
{
    QApplication::setStyle(new DesktopStyle);
    // The icon for every window and message box; the name ties the windows
    // to the desktop entry, whose icon the task bar shows in every size.
    QIcon icon(u":/quillmere.png"_s);
    icon.addFile(u":/quillmere-256.png"_s);
    QApplication::setWindowIcon(icon);
    QGuiApplication::setDesktopFileName(u"quillmere"_s);
}

void FitWindowToDesktop(QWidget *window, QWidget *owner)
{
    FitColours(window);
    // The definition's icon with its larger rendition, for high-DPI task bars.
    window->setWindowIcon(QApplication::windowIcon());
    new DesktopWatcher(window, owner);
    // A dialog transient for its owner: window managers keep it above the
    // owner and give it the focus back when the owner is clicked.
    if (owner)
        window->setWindowFlags((window->windowFlags() & ~Qt::WindowType_Mask) | Qt::Dialog);
}

}   // namespace platform
