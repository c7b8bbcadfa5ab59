// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// quillmere_floor: the floor of the start-up benchmark. It shows the
// program's main window as the program shows it, from the same definition,
// with the same kinds of controls, texts, fonts, places, style and icon,
// makes one use of the code page 936 converter, and does nothing else: no
// files, no handlers. What Quillmere takes beyond it is what its own work
// costs. Closed, it ends.

#include "platform/style.h"

#include "ui_floorwindow.h"

#include <QApplication>
#include <QDate>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStringDecoder>
#include <QStringEncoder>

namespace {

// The facility's settings of a window made from its definition.
void ApplyDefinitionSettings(QWidget *window)
{
    const QSize outer = window->size();
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                           | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    window->setFixedSize(outer);
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    window->setPalette(palette);

    const QList<QWidget *> children = window->findChildren<QWidget *>();
    for (QWidget *child : children) {
        if (const int pixelSize = child->property("fontPixelSize").toInt(); pixelSize > 0) {
            QFont font = child->font();
            font.setPixelSize(pixelSize);
            font.setWeight(QFont::Normal);
            font.setStyleStrategy(QFont::PreferQuality);
            child->setFont(font);
        }
        if (qobject_cast<QLabel *>(child)) {
            QPalette labelPalette = child->palette();
            labelPalette.setColor(QPalette::WindowText, Qt::black);
            child->setPalette(labelPalette);
        }
        if (qobject_cast<QPlainTextEdit *>(child) || qobject_cast<QLineEdit *>(child)) {
            QPalette boxPalette = child->palette();
            boxPalette.setColor(QPalette::Base, Qt::white);
            boxPalette.setColor(QPalette::Text, Qt::black);
            child->setPalette(boxPalette);
        }
        if (auto *picker = qobject_cast<QDateEdit *>(child))
            picker->setDate(QDate::currentDate());
    }
}

}   // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    platform::InstallDesktopStyle();

    QWidget window;
    Ui::MainWindow ui;
    ui.setupUi(&window);
    ApplyDefinitionSettings(&window);
    // The program converts every text it shows from code page 936; the
    // floor converts its caption there and back, once.
    QStringEncoder encoder("GBK");
    const QByteArray caption = encoder(QStringLiteral(FLOOR_CAPTION));
    QStringDecoder decoder("GBK");
    window.setWindowTitle(decoder(caption));
    platform::FitWindowToDesktop(&window, nullptr);

    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    window.move(screen.x() + (screen.width() - window.width()) / 2,
                screen.y() + (screen.height() - window.height()) / 2);
    window.show();
    window.activateWindow();
    return app.exec();
}
