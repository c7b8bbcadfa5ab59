// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The program's windows on a real desktop: every fixed text drawn whole at
// every scale, readable in a dark theme, every control named for a screen
// reader, and the program's icon on its windows; the conflict window's
// keyboard and focus.

#include "mainwin/fixture.h"
#include "testconfig.h"
#include "textroom.h"

#include "platform/conflictwindow.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QCalendarWidget>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QIcon>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <functional>
#include <map>

using namespace Qt::StringLiterals;
using platform::Window;

namespace {

// What a dark desktop theme hands the program: light text on dark panels.
QPalette DarkPalette()
{
    const QColor panel(0x35, 0x35, 0x35), field(0x24, 0x24, 0x24), text(0xee, 0xee, 0xee);
    QPalette p(panel);   // fills the shades (light, mid, dark, shadow) from the panel colour
    p.setColor(QPalette::Window, panel);
    p.setColor(QPalette::Button, panel);
    p.setColor(QPalette::Base, field);
    p.setColor(QPalette::AlternateBase, panel);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(0x2a, 0x82, 0xda));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::ToolTipBase, field);
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, QColor(0x90, 0x90, 0x90));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        p.setColor(QPalette::Disabled, role, QColor(0x80, 0x80, 0x80));
    return p;
}

double Luminance(QRgb rgb)
{
    const auto channel = [](int c) {
        const double v = c / 255.0;
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

// The contrast (1 to 21) between the commonest colour of `area` in
// `shot`, its background, and the pixel that stands out most from it.
double ContrastIn(const QImage &shot, const QRectF &area)
{
    const QRect pixels = QRectF(area.topLeft() * shot.devicePixelRatio(),
                                area.size() * shot.devicePixelRatio())
                             .toAlignedRect()
                             .intersected(shot.rect());
    std::map<QRgb, int> counts;
    for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
        for (int x = pixels.left(); x <= pixels.right(); ++x)
            ++counts[shot.pixel(x, y) | 0xff000000u];
    }
    if (counts.empty())
        return 0;
    const QRgb background = std::max_element(counts.begin(), counts.end(), [](const auto &a, const auto &b) {
                                return a.second < b.second;
                            })->first;
    const double lb = Luminance(background);
    double best = 1;
    for (const auto &[rgb, count] : counts) {
        const double l = Luminance(rgb);
        best = std::max(best, (std::max(l, lb) + 0.05) / (std::min(l, lb) + 0.05));
    }
    return best;
}

// Each fixed text of `window` whose contrast as drawn stays under 4.5:1.
QStringList Unreadable(QWidget *window)
{
    const QImage shot = window->grab().toImage();
    QStringList unreadable;
    for (const TextRoom &r : textroom::RoomsOf(window)) {
        const double contrast = ContrastIn(shot, r.room);
        if (contrast < 4.5)
            unreadable.append(
                u"%1 «%2»: contrast %3"_s.arg(r.control->objectName(), r.text).arg(contrast, 0, 'f', 2));
    }
    return unreadable;
}

QString Join(const QStringList &lines)
{
    return lines.join(u"\n"_s);
}

// Clicks "添加" and runs `inside` on the task name window while it is open,
// then cancels it. False when the window never came.
bool WithTaskNameWindow(const std::function<void(QWidget *)> &inside)
{
    bool ran = false;
    QTimer::singleShot(0, qApp, [&] {
        if (!QTest::qWaitFor([] { return platform::IsLoaded(Window::TaskName); }))
            return;
        QWidget *window = platform::WindowWidget(Window::TaskName);
        if (!QTest::qWaitForWindowExposed(window))
            return;
        inside(window);
        ran = true;
        platform::RequestClose(Window::TaskName);
    });
    MainWindowFixture::click("按钮_添加");
    return ran && !platform::IsLoaded(Window::TaskName);
}

// What the conflict window asks when two computers changed a day, a day
// whose two notes together pass a day's bytes, and a task.
std::vector<platform::ConflictQuestion> ConflictQuestions()
{
    const auto text = [](const QString &t) {
        return platform::ToCp936(t);
    };
    std::vector<platform::ConflictQuestion> questions(3);
    for (platform::ConflictQuestion &q : questions) {
        q.mineOrigin = text(u"这台电脑"_s);
        q.theirsOrigin = text(
            u"另一台电脑（shiwu.sync-conflict-20261212-211928-DVWUWSL.edb，2026-12-12 21:19）"_s);
    }
    questions[0].what = text(u"2026年12月11日的事务"_s);
    questions[0].mine = text(u"上午开会"_s);
    questions[0].theirs = text(u"下午去医院"_s);
    questions[0].joined = questions[0].mine + "\r\n--------\r\n" + questions[0].theirs;
    questions[1].what = text(u"2026年12月12日的事务"_s);
    questions[1].mine = text(QString(150, u'这'));
    questions[1].theirs = text(QString(150, u'那'));
    questions[1].joined = questions[1].mine + "\r\n--------\r\n" + questions[1].theirs;
    questions[2].what = text(u"任务“买菜”"_s);
    questions[2].mine = text(u"买菜（已完成）"_s);
    questions[2].theirs = text(u"买菜和水果（未完成）"_s);
    questions[2].isTask = true;
    return questions;
}

QDialog *OpenConflictWindow()
{
    auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
    return dialog && dialog->isVisible() && dialog->objectName() == u"窗口_合并冲突"_s ? dialog : nullptr;
}

// Opens the conflict window over the main window and runs `inside` on it
// while it is open, then closes it as Esc does. False when the window never
// came, or came back with a choice.
bool WithConflictWindow(const std::function<void(QDialog *)> &inside)
{
    bool ran = false;
    QTimer::singleShot(0, qApp, [&] {
        QDialog *window = nullptr;
        if (!QTest::qWaitFor([&] { return (window = OpenConflictWindow()) != nullptr; })
            || !QTest::qWaitForWindowExposed(window))
            return;
        inside(window);
        ran = true;
        window->reject();
    });
    std::vector<platform::ConflictQuestion> questions = ConflictQuestions();
    const bool confirmed = platform::AskConflicts(questions);
    return ran && !confirmed;
}

// The second day's notes chosen both: the box to shorten them in shows.
void ShowTheEditBox(QDialog *window)
{
    window->findChild<QListWidget *>(u"列表_冲突"_s)->setCurrentRow(1);
    QTest::mouseClick(window->findChild<QWidget *>(u"单选框_两者"_s), Qt::LeftButton, {}, QPoint(4, 4));
}

// Every question answered, the long day's notes shortened in the edit box,
// which stays in view: every control as it is just before "确定".
bool AnswerAll(QDialog *window)
{
    auto *list = window->findChild<QListWidget *>(u"列表_冲突"_s);
    const auto choose = [&](int row, const char *radio) {
        list->setCurrentRow(row);
        QTest::mouseClick(window->findChild<QWidget *>(QString::fromUtf8(radio)), Qt::LeftButton, {},
                          QPoint(4, 4));
    };
    choose(0, "单选框_这台电脑");
    choose(2, "单选框_另一台电脑");
    choose(1, "单选框_两者");
    auto *edit = window->findChild<QPlainTextEdit *>(u"编辑框_合并"_s);
    edit->setFocus();
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    TypeText(edit, u"合在一起"_s);
    return window->findChild<QWidget *>(u"按钮_确定"_s)->isEnabled();
}

// Looks at every message box that opens before answering it.
class MessageInspector
{
public:
    explicit MessageInspector(std::function<void(QMessageBox *)> inspect) : m_inspect(std::move(inspect)) {}
    int seen = 0;

private:
    std::function<void(QMessageBox *)> m_inspect;
    WindowAnswerer m_answerer{WindowsOf<QMessageBox>(), [this](QWidget *window) {
                                  auto *box = static_cast<QMessageBox *>(window);
                                  m_inspect(box);
                                  ++seen;
                                  box->accept();
                              }};
};

}   // namespace

class TestDesktop : public WindowTest<MainWindowFixture>
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { m_themePalette = QApplication::palette(); }
    void cleanup()
    {
        WindowTest::cleanup();
        QApplication::setPalette(m_themePalette);
    }

    void textsFit();
    void messageTextsFit_data();
    void messageTextsFit();
    void scaledAsAWhole();
    void theme_data();
    void theme();
    void accessibleNames_data();
    void accessibleNames();
    void conflictWindowNames_data();
    void conflictWindowNames();
    void conflictWindowKeyboard();
    void everyTabStopHasAName();
    void windowsAndTasksHeard();
    void keyboardAlone();
    void icon();

private:
    QPalette m_themePalette;
};

void TestDesktop::textsFit()
{
    QVERIFY(f->start());
    QWidget *main = platform::WindowWidget(Window::Main);
    // Digits of a proportional font differ in width: the widest months and days.
    for (const QDate &date :
         {QDate(2026, 12, 11), QDate(2000, 10, 30), QDate(8888, 11, 28), QDate(9999, 12, 31)}) {
        platform::SetPickerValue(Window::Main, "日期框1", Day(date.year(), date.month(), date.day()));
        QVERIFY2(f->picker()->text().endsWith(u'日'), qPrintable(f->picker()->text()));
        const QStringList misfits = textroom::Misfits(main);
        QVERIFY2(misfits.isEmpty(), qPrintable(Join(misfits)));
    }
    // Every room the check found; a control missed here would pass unseen.
    QCOMPARE(textroom::RoomsOf(main).size(), 13);

    QStringList misfits;
    int rooms = 0;
    QVERIFY(WithTaskNameWindow([&](QWidget *window) {
        misfits = textroom::Misfits(window);
        rooms = int(textroom::RoomsOf(window).size());
    }));
    QVERIFY2(misfits.isEmpty(), qPrintable(Join(misfits)));
    QCOMPARE(rooms, 3);

    bool edited = false;
    QVERIFY(WithConflictWindow([&](QDialog *window) {
        ShowTheEditBox(window);
        edited = window->findChild<QWidget *>(u"编辑框_合并"_s)->isVisible();
        misfits = textroom::Misfits(window);
        rooms = int(textroom::RoomsOf(window).size());
    }));
    QVERIFY(edited);
    QVERIFY2(misfits.isEmpty(), qPrintable(Join(misfits)));
    // The intro, the two origins, three choices, the edit box's label and
    // its count, two buttons.
    QCOMPARE(rooms, 10);
}

void TestDesktop::messageTextsFit_data()
{
    QTest::addColumn<QString>("cause");
    QTest::newRow("delete with no task selected") << u"删除"_s;
    QTest::newRow("edit with no task selected") << u"编辑"_s;
    QTest::newRow("a note that cannot be stored") << u"full disk"_s;
}

void TestDesktop::messageTextsFit()
{
    QFETCH(QString, cause);
    QVERIFY(f->start());
    QStringList misfits;
    QStringList buttons;
    int rooms = 0;
    MessageInspector inspector([&](QMessageBox *box) {
        misfits += textroom::Misfits(box);
        rooms += int(textroom::RoomsOf(box).size());
        const QList<QAbstractButton *> shown = box->buttons();
        for (QAbstractButton *button : shown)
            buttons += button->text();
    });
    if (cause == u"full disk") {
        FileSizeLimit limit(ondisk::kNotesHeaderSize);   // "shiwu.edb" cannot grow past its header
        QVERIFY(limit.isSet());
        QVERIFY(f->typeNote(u"留住"_s));
        QVERIFY(f->leaveNotes());
        QTRY_VERIFY(inspector.seen > 0);
    } else {
        f->click(cause == u"删除" ? "按钮_删除" : "按钮_编辑");
        QTRY_VERIFY(inspector.seen > 0);
    }
    QVERIFY2(misfits.isEmpty(), qPrintable(Join(misfits)));
    QCOMPARE(rooms, 2 * inspector.seen);   // the message and its button
    // Qt's own button, in the program's language through Qt's translations.
    QCOMPARE(buttons, QStringList(inspector.seen, u"确定"_s));
}

void TestDesktop::scaledAsAWhole()
{
    // The scale the ctest entry set up, through QT_SCALE_FACTOR or a high-DPI screen.
    const qreal scale = qEnvironmentVariable("QUILLMERE_TEST_SCALE", u"1"_s).toDouble();
    QVERIFY(f->start());
    QWidget *main = platform::WindowWidget(Window::Main);
    QCOMPARE(main->devicePixelRatio(), scale);
    QCOMPARE(main->frameGeometry().size(), QSize(testconfig::kMainWidth, testconfig::kMainHeight));
    const QRect screen = main->screen()->geometry();
    QCOMPARE(main->frameGeometry().topLeft(),
             QPoint((screen.width() - testconfig::kMainWidth) / 2,
                    (screen.height() - testconfig::kMainHeight) / 2));
    // Painted at the screen's own pixels, not enlarged afterwards: the text
    // is drawn as sharp as the scale allows.
    const QPixmap shot = main->grab();
    QCOMPARE(shot.devicePixelRatio(), scale);
    QCOMPARE(shot.size(), main->size() * scale);
    QCOMPARE(f->control("日期框1")->geometry(), QRect(54, 8, 136, 24));
}

void TestDesktop::theme_data()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << u"light"_s;
    QTest::newRow("dark from the start") << u"dark"_s;
    QTest::newRow("turned dark while open") << u"turned dark"_s;
}

void TestDesktop::theme()
{
    QFETCH(QString, theme);
    const QColor themeText = DarkPalette().color(QPalette::WindowText);
    if (theme == u"dark")
        QApplication::setPalette(DarkPalette());
    QVERIFY(f->start());
    auto *label = qobject_cast<QLabel *>(f->control("标签1"));
    if (theme == u"turned dark") {
        // Qt tells the windows from the event loop, as a desktop's theme change comes.
        QApplication::setPalette(DarkPalette());
        QTRY_COMPARE(label->palette().color(QPalette::WindowText), themeText);
    }
    // The labels keep the definition's black wherever black can be read.
    QCOMPARE(label->palette().color(QPalette::WindowText), theme == u"light" ? QColor(Qt::black) : themeText);

    QWidget *main = platform::WindowWidget(Window::Main);
    QVERIFY(f->typeNote(u"今天的事"_s));
    const QStringList unreadable = Unreadable(main);
    QVERIFY2(unreadable.isEmpty(), qPrintable(Join(unreadable)));

    // The notes box stays black on white, as defined, in any theme.
    auto *notes = qobject_cast<QPlainTextEdit *>(f->control("编辑框_事务"));
    QCOMPARE(notes->palette().color(QPalette::Base), QColor(Qt::white));
    QCOMPARE(notes->palette().color(QPalette::Text), QColor(Qt::black));
    const QImage shot = main->grab().toImage();
    const QPointF page = notes->viewport()->mapTo(main, QPoint(0, 0));
    QCOMPARE(shot.pixelColor(((page + QPointF(30, 60)) * shot.devicePixelRatio()).toPoint()),
             QColor(Qt::white));
    QVERIFY(ContrastIn(shot, QRectF(page, QSizeF(60, 20))) > 15);   // the typed text

    QStringList unreadableThere;
    QColor nameBase, nameText;
    QVERIFY(WithTaskNameWindow([&](QWidget *window) {
        unreadableThere = Unreadable(window);
        const QPalette boxPalette = window->findChild<QLineEdit *>(u"编辑框1"_s)->palette();
        nameBase = boxPalette.color(QPalette::Base);
        nameText = boxPalette.color(QPalette::Text);
    }));
    QVERIFY2(unreadableThere.isEmpty(), qPrintable(Join(unreadableThere)));
    QCOMPARE(nameBase, QColor(Qt::white));
    QCOMPARE(nameText, QColor(Qt::black));

    // The conflict window follows the theme; the two versions are read in
    // boxes of the theme's own colours, as every text is. Looked at ready to
    // confirm: a button that cannot be pressed yet may be drawn faint.
    QStringList unreadableConflict;
    double versionContrast = 0;
    bool answered = false;
    QVERIFY(WithConflictWindow([&](QDialog *window) {
        answered = AnswerAll(window);
        unreadableConflict = Unreadable(window);
        auto *mine = window->findChild<QPlainTextEdit *>(u"文本_这台电脑"_s);
        const QImage conflictShot = window->grab().toImage();
        versionContrast = ContrastIn(conflictShot,
                                     QRectF(mine->viewport()->mapTo(window, QPoint(0, 0)), QSizeF(120, 20)));
    }));
    QVERIFY(answered);
    QVERIFY2(unreadableConflict.isEmpty(), qPrintable(Join(unreadableConflict)));
    QVERIFY2(versionContrast >= 4.5, qPrintable(QString::number(versionContrast)));
}

void TestDesktop::accessibleNames_data()
{
    QTest::addColumn<bool>("taskNameWindow");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("toolTip");   // symbol-only controls say their name on hover too
    QTest::addColumn<QString>("labelledBy");

    // The filters are heard as "显示: 未完成", and so on.
    QTest::newRow("单选框_未完成") << false << u"未完成"_s << true << u"分组框1"_s;
    QTest::newRow("单选框_已完成") << false << u"已完成"_s << true << u"分组框1"_s;
    QTest::newRow("单选框_全部") << false << u"全部"_s << true << u"分组框1"_s;
    QTest::newRow("按钮_前一天") << false << u"前一天"_s << true << QString();
    QTest::newRow("按钮_后一天") << false << u"后一天"_s << true << QString();
    QTest::newRow("日期框1") << false << u"日期"_s << false << u"标签3"_s;
    QTest::newRow("编辑框_事务") << false << u"事务"_s << false << u"标签1"_s;
    // The task list's own interface (checkable items) reports its label too.
    QTest::newRow("选择列表框_任务") << false << u"任务"_s << false << u"标签2"_s;
    QTest::newRow("按钮_添加") << false << u"添加"_s << false << QString();
    QTest::newRow("按钮_编辑") << false << u"编辑"_s << false << QString();
    QTest::newRow("按钮_删除") << false << u"删除"_s << false << QString();
    QTest::newRow("分组框1") << false << u"显示"_s << false << QString();
    QTest::newRow("编辑框1") << true << u"任务名称"_s << false << u"标签1"_s;
    QTest::newRow("按钮_确定") << true << u"确定"_s << false << QString();
    QTest::newRow("按钮_取消") << true << u"取消"_s << false << QString();
}

void TestDesktop::accessibleNames()
{
    QFETCH(bool, taskNameWindow);
    QFETCH(QString, name);
    QFETCH(bool, toolTip);
    QFETCH(QString, labelledBy);
    QVERIFY(f->start());

    QString heard, tip, label;
    const auto listen = [&](QWidget *window) {
        auto *control = window->findChild<QWidget *>(QString::fromUtf8(QTest::currentDataTag()));
        QAccessibleInterface *iface = control ? QAccessible::queryAccessibleInterface(control) : nullptr;
        if (!iface)
            return;
        heard = iface->text(QAccessible::Name);
        tip = control->toolTip();
        for (const auto &[other, relation] : iface->relations(QAccessible::Label))
            label = other->object()->objectName();
    };
    if (taskNameWindow)
        QVERIFY(WithTaskNameWindow(listen));
    else
        listen(platform::WindowWidget(Window::Main));
    QCOMPARE(heard, name);
    QCOMPARE(tip, toolTip ? name : QString());
    QCOMPARE(label, labelledBy);
}

void TestDesktop::conflictWindowNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("labelledBy");
    QTest::newRow("列表_冲突") << u"改得不一样的项目"_s << QString();
    QTest::newRow("文本_这台电脑") << u"这台电脑上的内容"_s << u"标签_这台电脑"_s;
    QTest::newRow("文本_另一台电脑") << u"另一台电脑上的内容"_s << u"标签_另一台电脑"_s;
    QTest::newRow("单选框_这台电脑") << u"保留这台电脑的(M)"_s << QString();
    QTest::newRow("单选框_另一台电脑") << u"保留另一台电脑的(O)"_s << QString();
    QTest::newRow("单选框_两者") << u"两者都保留(B)"_s << QString();
    QTest::newRow("编辑框_合并") << u"合在一起的事务"_s << u"标签_合并"_s;
    QTest::newRow("按钮_确定") << u"确定"_s << QString();
    QTest::newRow("按钮_取消") << u"取消"_s << QString();
}

void TestDesktop::conflictWindowNames()
{
    QFETCH(QString, name);
    QFETCH(QString, labelledBy);
    QVERIFY(f->start());
    QString heard, label, title;
    QVERIFY(WithConflictWindow([&](QDialog *window) {
        ShowTheEditBox(window);
        title = QAccessible::queryAccessibleInterface(window)->text(QAccessible::Name);
        auto *control = window->findChild<QWidget *>(QString::fromUtf8(QTest::currentDataTag()));
        QAccessibleInterface *iface = control ? QAccessible::queryAccessibleInterface(control) : nullptr;
        if (!iface)
            return;
        heard = iface->text(QAccessible::Name);
        for (const auto &[other, relation] : iface->relations(QAccessible::Label))
            label = other->object()->objectName();
    }));
    QCOMPARE(title, u"两台电脑上的改动不同"_s);
    QCOMPARE(heard, name);
    QCOMPARE(label, labelledBy);
}

// The keyboard alone: the focus starts on the list and Tab goes down the
// window and round; the choices' letters with Alt from anywhere, the edit
// box with Alt+E; "确定" only once every question has an answer that fits;
// Ctrl+Enter confirms.
void TestDesktop::conflictWindowKeyboard()
{
    QVERIFY(f->start());
    QString first;
    QStringList order;
    QString afterAltE;
    bool editAtOnce = false;   // Alt+B chose at once, not a moment later
    bool okTooLong = true;
    bool okShortened = true;
    bool okAll = false;
    QTimer::singleShot(0, qApp, [&] {
        QDialog *window = nullptr;
        if (!QTest::qWaitFor([&] { return (window = OpenConflictWindow()) != nullptr; }))
            return;
        // The offscreen platform has no window manager to activate a new window.
        window->activateWindow();
        if (QTest::qWaitFor([&] {
                return QApplication::focusWidget() && QApplication::focusWidget()->window() == window;
            })) {
            auto *list = window->findChild<QListWidget *>(u"列表_冲突"_s);
            auto *ok = window->findChild<QWidget *>(u"按钮_确定"_s);
            first = QApplication::focusWidget()->objectName();
            // Both notes of the long day: the box to shorten them in.
            QTest::keyClick(list, Qt::Key_Down);
            QTest::keyClick(list, Qt::Key_B, Qt::AltModifier);
            editAtOnce = window->findChild<QWidget *>(u"编辑框_合并"_s)->isVisible();
            okTooLong = ok->isEnabled();
            list->setFocus();
            for (int i = 0; i < 8; ++i) {
                order << QApplication::focusWidget()->objectName();
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            }
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_E, Qt::AltModifier);
            afterAltE = QApplication::focusWidget()->objectName();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
            TypeText(QApplication::focusWidget(), u"合在一起"_s);
            okShortened = ok->isEnabled();   // the other two not answered yet
            list->setFocus();
            QTest::keyClick(list, Qt::Key_Up);
            QTest::keyClick(list, Qt::Key_M, Qt::AltModifier);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ShiftModifier);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_O, Qt::AltModifier);
            okAll = ok->isEnabled();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return, Qt::ControlModifier);
        }
        // Left open, the test would wait for ever: closed, it fails below.
        if (OpenConflictWindow())
            window->reject();
    });
    std::vector<platform::ConflictQuestion> questions = ConflictQuestions();
    QVERIFY(platform::AskConflicts(questions));
    QCOMPARE(first, u"列表_冲突"_s);
    // "确定", not yet to be pressed, is no stop; the edit box lets Tab go on.
    QCOMPARE(order,
             (QStringList{u"列表_冲突"_s, u"单选框_两者"_s, u"编辑框_合并"_s, u"按钮_取消"_s,
                          u"文本_这台电脑"_s, u"文本_另一台电脑"_s, u"列表_冲突"_s, u"单选框_两者"_s}));
    QVERIFY(editAtOnce);
    QCOMPARE(afterAltE, u"编辑框_合并"_s);
    QVERIFY(!okTooLong);
    QVERIFY(!okShortened);
    QVERIFY(okAll);
    QCOMPARE(questions[0].answer, platform::ConflictQuestion::Answer::Mine);
    QCOMPARE(questions[1].answer, platform::ConflictQuestion::Answer::Edited);
    QCOMPARE(questions[1].edited, platform::ToCp936(u"合在一起"_s));
    QCOMPARE(questions[2].answer, platform::ConflictQuestion::Answer::Theirs);
}

void TestDesktop::everyTabStopHasAName()
{
    // Whatever control the definitions gain, a listener hears words, not
    // the names of symbols. The definitions' controls sit on the window or
    // in its group box (the conflict window's buttons in their button box);
    // what lies deeper is a control's own inside.
    QVERIFY(f->start());
    QStringList mute;
    int stops = 0;
    const auto sweep = [&](QWidget *window) {
        const QList<QWidget *> controls = window->findChildren<QWidget *>();
        for (QWidget *control : controls) {
            const QWidget *parent = control->parentWidget();
            if (!(control->focusPolicy() & Qt::TabFocus)
                || (parent != window && !qobject_cast<const QGroupBox *>(parent)
                    && !qobject_cast<const QDialogButtonBox *>(parent)))
                continue;
            ++stops;
            QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(control);
            const QString heard = iface ? iface->text(QAccessible::Name) : QString();
            if (std::none_of(heard.begin(), heard.end(), [](QChar c) { return c.isLetter(); }))
                mute.append(control->objectName() + u" is heard as «"_s + heard + u'»');
        }
    };
    sweep(platform::WindowWidget(Window::Main));
    QVERIFY(WithTaskNameWindow(sweep));
    QVERIFY(WithConflictWindow([&](QDialog *window) {
        ShowTheEditBox(window);
        sweep(window);
    }));
    QVERIFY2(mute.isEmpty(), qPrintable(Join(mute)));
    // The conflict window's three choices are one stop, the chosen one, as
    // radio buttons are; the arrow keys go among them.
    QCOMPARE(stops, 11 + 3 + 7);
}

// What kind of window each is, and a task's mark, as a screen reader asks
// them (the real bus hears the same in screenreader.sh).
void TestDesktop::windowsAndTasksHeard()
{
    QVERIFY(f->start());
    QCOMPARE(QAccessible::queryAccessibleInterface(platform::WindowWidget(Window::Main))->role(),
             QAccessible::Window);
    QAccessible::Role taskNameRole = QAccessible::NoRole;
    QVERIFY(WithTaskNameWindow(
        [&](QWidget *window) { taskNameRole = QAccessible::queryAccessibleInterface(window)->role(); }));
    QCOMPARE(taskNameRole, QAccessible::Dialog);

    platform::ListAddItem(Window::Main, "选择列表框_任务", platform::ToCp936(u"买菜"), 1);
    platform::ListAddItem(Window::Main, "选择列表框_任务", platform::ToCp936(u"打电话"), 2);
    platform::ListSetCheck(Window::Main, "选择列表框_任务", 1, true);
    QAccessibleInterface *list = QAccessible::queryAccessibleInterface(f->control("选择列表框_任务"));
    QCOMPARE(list->childCount(), 2);
    QCOMPARE(list->child(0)->text(QAccessible::Name), u"买菜"_s);
    QCOMPARE(list->child(0)->role(), QAccessible::CheckBox);
    QVERIFY(list->child(0)->state().checkable);
    QVERIFY(!list->child(0)->state().checked);
    QVERIFY(list->child(1)->state().checkable);
    QVERIFY(list->child(1)->state().checked);
    QCOMPARE(list->indexOfChild(list->child(1)), 1);
    // A screen reader's "toggle" ticks the task as a click does.
    list->child(0)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    QVERIFY(platform::ListIsChecked(Window::Main, "选择列表框_任务", 0));
    QCOMPARE(platform::ListSelectedIndex(Window::Main, "选择列表框_任务"), 0);
    // Items removed leave no stale item behind.
    platform::ListDeleteItem(Window::Main, "选择列表框_任务", 0);
    QCOMPARE(list->childCount(), 1);
    QCOMPARE(list->child(0)->text(QAccessible::Name), u"打电话"_s);
    QVERIFY(!list->child(1));
}

// Tab into the task list selects the task it frames; Tab onto the date
// picker starts on the day; F4 and Alt+Down drop the calendar down.
void TestDesktop::keyboardAlone()
{
    QVERIFY(f->start());
    QWidget *main = platform::WindowWidget(Window::Main);
    main->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(main));
    platform::ListAddItem(Window::Main, "选择列表框_任务", platform::ToCp936(u"买菜"), 1);
    platform::ListAddItem(Window::Main, "选择列表框_任务", platform::ToCp936(u"打电话"), 2);
    QWidget *notes = f->control("编辑框_事务");
    notes->setFocus(Qt::TabFocusReason);
    QTest::keyClick(notes, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), f->control("选择列表框_任务"));
    QCOMPARE(platform::ListSelectedIndex(Window::Main, "选择列表框_任务"), 0);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
    QCOMPARE(platform::ListSelectedIndex(Window::Main, "选择列表框_任务"), 1);

    for (int i = 0; i < 3; ++i)   // 删除, 编辑, the date picker
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QDateTimeEdit *picker = f->picker();
    QCOMPARE(QApplication::focusWidget(), picker);
    QCOMPARE(picker->currentSection(), QDateTimeEdit::DaySection);
    QTest::keyClick(picker, Qt::Key_Up);
    QCOMPARE(picker->date(), QDate(2026, 12, 12));
    QTest::keyClick(picker, Qt::Key_Down);
    QCOMPARE(picker->date(), QDate(2026, 12, 11));

    const QList<QPair<int, Qt::KeyboardModifiers>> drops{{Qt::Key_F4, Qt::NoModifier},
                                                         {Qt::Key_Down, Qt::AltModifier}};
    for (const auto &[key, modifiers] : drops) {
        QTest::keyClick(picker, Qt::Key(key), modifiers);
        auto *calendar = picker->findChild<QCalendarWidget *>();
        QVERIFY(calendar);
        QTRY_VERIFY(calendar->isVisible());
        QCOMPARE(calendar->selectedDate(), QDate(2026, 12, 11));
        QTest::keyClick(calendar, Qt::Key_Escape);
        QTRY_VERIFY(!calendar->isVisible());
        QCOMPARE(picker->date(), QDate(2026, 12, 11));   // Alt+Down no longer steps the year
        QVERIFY(platform::IsLoaded(Window::Main));
    }
}

void TestDesktop::icon()
{
    QVERIFY(f->start());
    // The task bar groups the windows under the program's desktop entry.
    QCOMPARE(QGuiApplication::desktopFileName(), u"quillmere"_s);
    // The title bar's size and a task bar's on a high-DPI screen.
    const QList<QSize> sizes{QSize(64, 64), QSize(256, 256)};
    QCOMPARE(QApplication::windowIcon().availableSizes(), sizes);
    QCOMPARE(platform::WindowWidget(Window::Main)->windowIcon().availableSizes(), sizes);
    QList<QSize> taskNameSizes;
    QVERIFY(
        WithTaskNameWindow([&](QWidget *window) { taskNameSizes = window->windowIcon().availableSizes(); }));
    QCOMPARE(taskNameSizes, sizes);
    QList<QSize> conflictSizes;
    QVERIFY(
        WithConflictWindow([&](QDialog *window) { conflictSizes = window->windowIcon().availableSizes(); }));
    QCOMPARE(conflictSizes, sizes);
}

QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
