// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The controls of the main window as the handlers see them: which events
// arrive, when, and what the boxes take in.

#include "windowfixture.h"

#include <QClipboard>
#include <QInputMethodEvent>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSessionManager>
#include <QWindow>

#include "core/calendar.h"

// Tests of the main window's controls as handlers see them, each run on a fresh WindowFixture.
// Handlers are bound through platform::Bind before the window loads. The controls are then driven
// with synthetic keys, input-method events, clipboard pastes and mouse clicks, and the results are
// read back through the platform getters.
class TestControls : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    // Closes every window before the fixture is dropped, and checks the result only after the
    // reset. A failed QVERIFY returns at once, so checking last still leaves no fixture behind for
    // the next test function.
    void cleanup()
    {
        const bool closed = m_fixture->closeAll();
        m_fixture.reset();
        QVERIFY(closed);
    }

    void setEditTextRaisesOnceAtOnce_data();
    void setEditTextRaisesOnceAtOnce();
    void typingRaisesPerChange();
    void refusesWhatCodePage936CannotHold_data();
    void refusesWhatCodePage936CannotHold();
    void notesByteLimit_data();
    void notesByteLimit();
    void notesShowAndKeepTheirBytes_data();
    void notesShowAndKeepTheirBytes();
    void compositionCommittedBeforeLostFocus_data();
    void compositionCommittedBeforeLostFocus();
    void sessionEndingStoresPending();

    void pickerValue_data();
    void pickerValue();
    void pickerInitialValueIsNow();
    void pickerUserChangeFromLoopOnly();

    void listProgramCallsRaiseNothing();
    void listClickOnCheckBoxSelectsThenReports();
    void listDoubleClicks();
    void listSpaceReportsFocusedItem();

    void messageBox_data();
    void messageBox();
    void fitsCp936_data();
    void fitsCp936();

private:
    // Gives the named main-window control keyboard focus as Tab would and returns it. Tests that
    // depend on the focus having arrived wait for hasFocus() afterwards.
    QWidget *focusControl(const char *name);
    // Returns a click target in a list row: either the check box itself, or a rectangle starting
    // 20 pixels past the box's right edge. Its centre lands on the item text without touching the
    // box.
    QRect itemRect(int row, bool checkBox) const;
    bool loadListRecordingChanges();

    // Created in init and destroyed in cleanup, so no window, binding or loaded state carries from
    // one test function to the next.
    std::unique_ptr<WindowFixture> m_fixture;
    // Filled by the check-change handler of loadListRecordingChanges, one line per event, as
    // "index selected n checked 0 or 1"; cleared in init.
    QStringList m_changes;
};

// Object names of the main-window controls most tests use. The name box of the task-name window,
// "编辑框1", is written out where it is needed.
static constexpr const char *kNotes = "编辑框_事务";
static constexpr const char *kPicker = "日期框1";
static constexpr const char *kList = "选择列表框_任务";

void TestControls::init()
{
    m_fixture = std::make_unique<WindowFixture>();
    m_changes.clear();
}

QWidget *TestControls::focusControl(const char *name)
{
    QWidget *widget = m_fixture->control(name);
    widget->setFocus(Qt::TabFocusReason);
    return widget;
}

QRect TestControls::itemRect(int row, bool checkBox) const
{
    auto *list = m_fixture->control<platform::CheckList>(kList);
    const QRect box = list->checkBoxRect(row);
    if (checkBox)
        return box;
    QRect text = list->itemRect(row);
    text.setLeft(box.right() + 20);
    return text;
}

// Each row first sets the box to before and then writes written; read is the text the handler must
// see. The equal-text row still expects exactly one event although nothing changes. The CR LF row
// expects the line break to come back as the same two characters.
void TestControls::setEditTextRaisesOnceAtOnce_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("read");
    QTest::newRow("new text") << u"旧"_s << u"新的文字"_s << u"新的文字"_s;
    QTest::newRow("equal text") << u"同"_s << u"同"_s << u"同"_s;
    QTest::newRow("emptied") << u"旧"_s << QString() << QString();
    QTest::newRow("line breaks kept as CR LF") << QString() << u"一\r\n二"_s << u"一\r\n二"_s;
}

void TestControls::setEditTextRaisesOnceAtOnce()
{
    QFETCH(QString, before);
    QFETCH(QString, written);
    QFETCH(QString, read);
    QStringList seen;
    // The handler reads the box itself, so the recorded text proves the new value is already in
    // place when the event fires.
    platform::Bind(Window::Main, kNotes, Event::TextChanged,
                   [&] { seen.append(U(platform::EditText(Window::Main, kNotes))); });
    QVERIFY(m_fixture->loadMain());
    platform::SetEditText(Window::Main, kNotes, B(before));
    // Drops the event raised by setting the starting text, so only the write under test is
    // counted.
    seen.clear();

    platform::SetEditText(Window::Main, kNotes, B(written));
    QCOMPARE(seen, QStringList{read});   // inside the call, with the new text in place
    // After posted events have run there is still one entry: the event is raised during the call
    // and is not queued again.
    QVERIFY(PostedEventsHandled());
    QCOMPARE(seen.size(), 1);
}

void TestControls::typingRaisesPerChange()
{
    int changes = 0;
    platform::Bind(Window::Main, kNotes, Event::TextChanged, [&] { ++changes; });
    QVERIFY(m_fixture->loadMain());
    QWidget *notes = focusControl(kNotes);
    // Two typed characters and one Backspace are three edits, so three events; only the first
    // character is left.
    TypeText(notes, u"日程"_s);
    QTest::keyClick(notes, Qt::Key_Backspace);
    QCOMPARE(changes, 3);
    QCOMPARE(U(platform::EditText(Window::Main, kNotes)), u"日"_s);

    // A composition in progress is not yet a change of the text.
    QInputMethodEvent preedit(u"ri"_s, {});
    // A pre-edit string with no commit leaves both the count and the text unchanged.
    QApplication::sendEvent(notes, &preedit);
    QCOMPARE(changes, 3);
}

// Each of the three ways of entering text is tried with characters that code page 936 cannot hold,
// which must be dropped, and with the euro sign, which it can. The replacement character is
// refused as well. The two mixed rows show that only the characters that do not fit are dropped,
// and the rest go in, in order.
void TestControls::refusesWhatCodePage936CannotHold_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("kept");
    for (const QString &how : {u"key"_s, u"input method"_s, u"paste"_s}) {
        QTest::addRow("%s: emoji", qPrintable(how)) << how << u"😀"_s << QString();
        QTest::addRow("%s: Thai letter", qPrintable(how)) << how << u"ก"_s << QString();
        QTest::addRow("%s: euro sign fits", qPrintable(how)) << how << u"€"_s << u"€"_s;
        // What stands in the notes box for an unreadable byte.
        QTest::addRow("%s: replacement character", qPrintable(how)) << how << u"\uFFFD"_s << QString();
    }
    QTest::newRow("paste: the rest goes in") << u"paste"_s << u"早😀上好"_s << u"早上好"_s;
    QTest::newRow("input method: the rest goes in") << u"input method"_s << u"早😀上"_s << u"早上"_s;
}

void TestControls::refusesWhatCodePage936CannotHold()
{
    QFETCH(QString, how);
    QFETCH(QString, input);
    QFETCH(QString, kept);
    QVERIFY(m_fixture->loadMain());
    platform::LoadWindow(Window::TaskName, false);   // not modal here, so both boxes can be driven
    // The notes box and the name box get the same input, so both must refuse the same characters.
    for (auto [window, box] : {std::pair(Window::Main, kNotes), std::pair(Window::TaskName, "编辑框1")}) {
        QWidget *widget = platform::Control(window, box);
        widget->activateWindow();
        widget->setFocus(Qt::TabFocusReason);
        // Input is sent only once the box's window is active, so the keys and the Ctrl+V shortcut
        // reach the focused box.
        QVERIFY(QTest::qWaitForWindowActive(widget->window()));
        if (how == u"key") {
            TypeText(widget, input);
        } else if (how == u"input method") {
            QInputMethodEvent commit;
            commit.setCommitString(input);
            QApplication::sendEvent(widget, &commit);
        } else {
            QApplication::clipboard()->setText(input);
            QTest::keyClick(widget, Qt::Key_V, Qt::ControlModifier);
        }
        QCOMPARE(U(platform::EditText(window, box)), kept);
    }
}

// The notes box holds 512 bytes and the name box 50, counted in code page 936. In that code page
// ASCII takes one byte and these Chinese characters two. Input is cut at the first character that
// does not fit, and nothing after it goes in. With 508 held, 日程安排 (8 bytes) keeps 日程 and reaches
// 512. With 511 held, 中a keeps nothing, because 中 would need 513 even though a alone would fit.
void TestControls::notesByteLimit_data()
{
    QTest::addColumn<QString>("window");
    QTest::addColumn<int>("heldBytes");   // ASCII already in the box
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("added");

    QTest::newRow("notes: paste cut before a double-byte character")
        << u"main"_s << 511 << u"paste"_s << u"中a"_s << QString();
    QTest::newRow("notes: paste cut at the limit")
        << u"main"_s << 508 << u"paste"_s << u"日程安排"_s << u"日程"_s;
    QTest::newRow("notes: paste fills exactly") << u"main"_s << 510 << u"paste"_s << u"a中"_s << u"a"_s;
    QTest::newRow("notes: typing stops at the limit") << u"main"_s << 510 << u"key"_s << u"abc"_s << u"ab"_s;
    QTest::newRow("notes: no room for a double-byte character")
        << u"main"_s << 511 << u"key"_s << u"中"_s << QString();
    // A lone LF is counted as CR LF, two bytes. At 511 it does not fit, so the b after it is lost
    // too; at 510 a CR LF fills the box exactly.
    QTest::newRow("notes: a line break costs two bytes")
        << u"main"_s << 511 << u"paste"_s << u"\nb"_s << QString();
    QTest::newRow("notes: line break fits") << u"main"_s << 510 << u"paste"_s << u"\r\nb"_s << u"\r\n"_s;
    // 47 plus 任 makes 49; 务 would make 51, so it and everything after it are refused.
    QTest::newRow("name: 50 bytes") << u"name"_s << 47 << u"paste"_s << u"任务名称"_s << u"任"_s;
    QTest::newRow("name: typing stops at 50") << u"name"_s << 49 << u"key"_s << u"ab"_s << u"a"_s;
    QTest::newRow("name: input method cut")
        << u"name"_s << 46 << u"input method"_s << u"一二三"_s << u"一二"_s;
}

void TestControls::notesByteLimit()
{
    QFETCH(QString, window);
    QFETCH(int, heldBytes);
    QFETCH(QString, how);
    QFETCH(QString, input);
    QFETCH(QString, added);
    QVERIFY(m_fixture->loadMain());
    Window target = Window::Main;
    const char *box = kNotes;
    if (window == u"name") {
        platform::LoadWindow(Window::TaskName, false);
        target = Window::TaskName;
        box = "编辑框1";
    }
    QWidget *widget = platform::Control(target, box);
    QVERIFY(QTest::qWaitForWindowActive(widget->window()));
    widget->setFocus(Qt::TabFocusReason);
    // The held text is all ASCII x, one byte each, so heldBytes is also the byte count already
    // used.
    const QString held(heldBytes, QLatin1Char('x'));
    platform::SetEditText(target, box, B(held));
    // Puts the cursor at the end, so the input is appended and the expected text is simply held
    // followed by added. The notes box is a QPlainTextEdit and the name box a QLineEdit.
    if (auto *notes = qobject_cast<QPlainTextEdit *>(widget))
        notes->moveCursor(QTextCursor::End);
    else
        qobject_cast<QLineEdit *>(widget)->end(false);

    if (how == u"key") {
        TypeText(widget, input);
    } else if (how == u"input method") {
        QInputMethodEvent commit;
        commit.setCommitString(input);
        QApplication::sendEvent(widget, &commit);
    } else {
        QApplication::clipboard()->setText(input);
        QTest::keyClick(widget, Qt::Key_V, Qt::ControlModifier);
    }
    QCOMPARE(U(platform::EditText(target, box)), held + added);
}

// The notes box keeps the exact bytes it was given, not their decoded text. shown is what the box
// displays, typed is added at the end, and read is the byte string expected afterwards.
void TestControls::notesShowAndKeepTheirBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("typed");   // at the end
    QTest::addColumn<QByteArray>("read");
    // The box displays one such placeholder character for each byte it cannot read.
    const QString unread(1, platform::NoteEdit::Placeholder);
    // 256 pairs, each an unreadable byte and a space, fill the 512-byte limit, so the typed x in
    // the last row must be refused.
    QByteArray full;   // 512 bytes, half of them unreadable
    for (int i = 0; i < 256; ++i)
        full += "\x81 ";

    QTest::newRow("CR LF, LF and CR: one line each")
        << QByteArray("a\r\nb\nc\rd") << u"a\nb\nc\nd"_s << QString() << QByteArray("a\r\nb\nc\rd");
    // Here the lone CR gives one line break and the CR LF another. Typing c after b leaves both
    // endings exactly as they were.
    QTest::newRow("CR before CR LF") << QByteArray("a\r\r\nb") << u"a\n\nb"_s << u"c"_s
                                     << QByteArray("a\r\r\nbc");
    // The unreadable byte shows as the placeholder. Typing 中 after it appends that character's
    // bytes and leaves the earlier byte untouched.
    QTest::newRow("a byte that is not code page 936")
        << QByteArray("a\x81 b") << u"a"_s + unread + u" b"_s << u"中"_s << "a\x81 b" + B(u"中"_s);
    // A lead byte with no byte after it shows as the placeholder and is kept as it is.
    QTest::newRow("a lead byte cut off at the end")
        << QByteArray("ab\xb0") << u"ab"_s + unread << QString() << QByteArray("ab\xb0");
    QTest::newRow("0x80 is the euro sign")
        << QByteArray("\x80") << u"€"_s << u"€"_s << QByteArray("\x80\x80");
    QTest::newRow("full of unreadable bytes: nothing more goes in")
        << full << (unread + u" "_s).repeated(256) << u"x"_s << full;
}

void TestControls::notesShowAndKeepTheirBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, shown);
    QFETCH(QString, typed);
    QFETCH(QByteArray, read);
    QVERIFY(m_fixture->loadMain());
    platform::SetEditText(Window::Main, kNotes, bytes);
    auto *box = m_fixture->control<platform::NoteEdit>(kNotes);
    // Before any edit, the display follows the rows' rules and the bytes read back are the ones
    // written.
    QCOMPARE(box->toPlainText(), shown);
    QCOMPARE(platform::EditText(Window::Main, kNotes), bytes);

    focusControl(kNotes);
    QTRY_VERIFY(box->hasFocus());
    box->moveCursor(QTextCursor::End);
    TypeText(box, typed);
    QCOMPARE(platform::EditText(Window::Main, kNotes), read);
    // The box's own byte count must agree with the bytes read back, which the byte limit relies
    // on.
    QCOMPARE(box->noteByteCount(), read.size());
}

// Covers both boxes and both ways a pending composition gets committed.
void TestControls::compositionCommittedBeforeLostFocus_data()
{
    QTest::addColumn<bool>("nameBox");
    QTest::addColumn<bool>("byFocusMove");
    QTest::newRow("notes box, focus moves") << false << true;
    QTest::newRow("notes box, commit on demand") << false << false;
    QTest::newRow("name box, focus moves") << true << true;
    QTest::newRow("name box, commit on demand") << true << false;
}

void TestControls::compositionCommittedBeforeLostFocus()
{
    QFETCH(bool, nameBox);
    QFETCH(bool, byFocusMove);
    const Window window = nameBox ? Window::TaskName : Window::Main;
    const char *box = nameBox ? "编辑框1" : kNotes;
    QStringList lost;
    platform::Bind(window, box, Event::LostFocus, [&] { lost.append(U(platform::EditText(window, box))); });
    QVERIFY(m_fixture->loadMain());
    if (nameBox)
        platform::LoadWindow(Window::TaskName, false);
    QWidget *widget = platform::Control(window, box);
    QVERIFY(QTest::qWaitForWindowActive(widget->window()));
    widget->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(widget->hasFocus());
    TypeText(widget, u"今天"_s);
    // The pre-edit 开会 is displayed but not yet part of the text, as the next check shows.
    QInputMethodEvent preedit(u"开会"_s, {});
    QApplication::sendEvent(widget, &preedit);
    QCOMPARE(U(platform::EditText(window, box)), u"今天"_s);   // still composing

    if (byFocusMove) {
        // Moving focus with Tab commits the composition before the LostFocus handler runs, so the
        // handler sees 今天开会.
        QTest::keyClick(widget, Qt::Key_Tab);
        QCOMPARE(lost, QStringList{u"今天开会"_s});
    } else {
        // CommitInputMethod commits without moving focus, so no LostFocus is raised and the box
        // keeps the focus.
        platform::CommitInputMethod();
        QVERIFY(lost.isEmpty());
        QVERIFY(widget->hasFocus());
    }
    QCOMPARE(U(platform::EditText(window, box)), u"今天开会"_s);
}

void TestControls::sessionEndingStoresPending()
{
    QStringList seen;
    platform::Bind(Window::Main, nullptr, Event::SessionEnding,
                   [&] { seen.append(U(platform::EditText(Window::Main, kNotes))); });
    QVERIFY(m_fixture->loadMain());
    QWidget *notes = focusControl(kNotes);
    QTRY_VERIFY(notes->hasFocus());
    TypeText(notes, u"下午"_s);
    QInputMethodEvent preedit(u"散步"_s, {});
    QApplication::sendEvent(notes, &preedit);

    // What Qt does when the desktop session asks the program to save.
    auto *manager = qApp->findChild<QSessionManager *>();
    QVERIFY(manager);
    Q_EMIT qApp->commitDataRequest(*manager);
    // The SessionEnding handler sees 下午散步, so the pending composition was committed before the
    // handler ran.
    QCOMPARE(seen, QStringList{u"下午散步"_s});
}

void TestControls::pickerValue_data()
{
    QTest::addColumn<double>("written");
    QTest::addColumn<QDate>("shown");
    QTest::addColumn<double>("read");
    QTest::newRow("with time of day") << 45000.75 << QDate(2023, 3, 15) << 45000.75;
    QTest::newRow("23:59:59.5 shows the next day")
        << 45000.0 + 86399.5 / 86400.0 << QDate(2023, 3, 16) << 45001.0;
    QTest::newRow("0 is 1899-12-30, not now") << 0.0 << QDate(1899, 12, 30) << 0.0;
    QTest::newRow("negative") << -1.25 << QDate(1899, 12, 29) << -1.25;
    QTest::newRow("first day") << core::kFirstDay << QDate(100, 1, 1) << core::kFirstDay;
    QTest::newRow("last day") << core::kLastDay << QDate(9999, 12, 31) << core::kLastDay;
    QTest::newRow("past the last day") << core::kLastDay + 1 << QDate(9999, 12, 31) << core::kLastDay;
    QTest::newRow("before the first day") << core::kFirstDay - 1 << QDate(100, 1, 1) << core::kFirstDay;
}

void TestControls::pickerValue()
{
    QFETCH(double, written);
    QFETCH(QDate, shown);
    QFETCH(double, read);
    int changes = 0;
    platform::Bind(Window::Main, kPicker, Event::DateChanged, [&] { ++changes; });
    QVERIFY(m_fixture->loadMain());
    platform::SetPickerValue(Window::Main, kPicker, written);
    QCOMPARE(m_fixture->control<QDateEdit>(kPicker)->date(), shown);
    // 0.001 / 86400 of a day is one millisecond, the tolerance for the value read back.
    QVERIFY(qAbs(platform::PickerValue(Window::Main, kPicker) - read) < 0.001 / 86400.0);
    QVERIFY(PostedEventsHandled());
    // Setting the value from code raises no DateChanged, not even once posted events have run.
    QCOMPARE(changes, 0);
}

void TestControls::pickerInitialValueIsNow()
{
    // A fixed clock makes the initial value predictable; the value must carry the time of day down
    // to the 345 milliseconds.
    const QDateTime now(QDate(2026, 3, 4), QTime(10, 11, 12, 345));
    platform::SetClock([now] { return now; });
    QVERIFY(m_fixture->loadMain());
    QCOMPARE(m_fixture->control<QDateEdit>(kPicker)->date(), now.date());
    QCOMPARE(core::ToLocalDateTime(platform::PickerValue(Window::Main, kPicker)), now);
}

void TestControls::pickerUserChangeFromLoopOnly()
{
    // A day change made while another handler runs, even one waiting in a
    // message box, reaches the picker's handler only after that one returns.
    bool inHandler = false;
    QList<QDate> delivered;
    QList<bool> nested;
    // Holds the flag WhenModal returns; the test expects it to be true after the click, showing
    // the message box was shown and driven.
    std::shared_ptr<const bool> boxDriven;
    platform::Bind(Window::Main, kPicker, Event::DateChanged, [&] {
        // Records whether the delivery came while the click handler was still running; both
        // entries must be false.
        nested.append(inHandler);
        delivered.append(core::ToLocalDateTime(platform::PickerValue(Window::Main, kPicker)).date());
    });
    platform::Bind(Window::Main, "按钮_添加", Event::Click, [&] {
        inHandler = true;
        auto *picker = m_fixture->control<QDateEdit>(kPicker);
        picker->setFocus(Qt::TabFocusReason);
        picker->setCurrentSection(QDateTimeEdit::DaySection);
        // Up in the day section moves the date forward one day, here from the 5th to the 6th.
        QTest::keyClick(picker, Qt::Key_Up);
        // The box's own loop runs whatever was posted before the box closes.
        boxDriven = WhenModal([](QWidget *) { QVERIFY(PostedEventsHandled()); });
        platform::ShowMessage(B(u"等一下"_s));
        inHandler = false;
    });
    const QDateTime now(QDate(2026, 3, 4), QTime(9, 0));
    platform::SetClock([now] { return now; });
    QVERIFY(m_fixture->loadMain());

    auto *picker = m_fixture->control<QDateEdit>(kPicker);
    picker->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(picker->hasFocus());
    picker->setCurrentSection(QDateTimeEdit::DaySection);
    QTest::keyClick(picker, Qt::Key_Up);
    // The Up press moved 4 March to 5 March, but the handler has not run when keyClick returns.
    // QTRY_COMPARE lets the event loop deliver it.
    QCOMPARE(delivered.size(), 0);   // not inside the change
    QTRY_COMPARE(delivered, QList<QDate>{QDate(2026, 3, 5)});

    qobject_cast<QAbstractButton *>(m_fixture->control("按钮_添加"))->click();
    QVERIFY(boxDriven && *boxDriven);
    // The second change arrives only after the click handler has come back from ShowMessage,
    // although the box's own loop already ran the posted events.
    QTRY_COMPARE(delivered.size(), 2);
    QCOMPARE(delivered.last(), QDate(2026, 3, 6));
    QCOMPARE(nested, (QList<bool>{false, false}));
    // The time of day stays with the value.
    QCOMPARE(core::ToLocalDateTime(platform::PickerValue(Window::Main, kPicker)).time(), QTime(9, 0));
}

// Check-change and double-click handlers are logged first. None of the list calls below may raise
// either one, which the empty event list at the end of this block confirms.
void TestControls::listProgramCallsRaiseNothing()
{
    m_fixture->log(Window::Main, kList, Event::CheckChange, u"check"_s);
    m_fixture->log(Window::Main, kList, Event::DoubleClick, u"double"_s);
    QVERIFY(m_fixture->loadMain());
    for (int i = 0; i < 3; ++i)
        platform::ListAddItem(Window::Main, kList, B(u"任务%1"_s.arg(i)), 10 + i);
    platform::ListSetCheck(Window::Main, kList, 1, true);
    platform::ListSetItemText(Window::Main, kList, 2, B(u"改名"_s));
    platform::ListSetItemValue(Window::Main, kList, 0, 7);
    QCOMPARE(platform::ListCount(Window::Main, kList), 3);
    QCOMPARE(platform::ListSelectedIndex(Window::Main, kList), -1);   // adding selects nothing
    QVERIFY(platform::ListIsChecked(Window::Main, kList, 1));
    QVERIFY(!platform::ListIsChecked(Window::Main, kList, 0));
    QCOMPARE(U(platform::ListItemText(Window::Main, kList, 2)), u"改名"_s);
    QCOMPARE(platform::ListItemValue(Window::Main, kList, 0), 7);
    QCOMPARE(platform::ListItemValue(Window::Main, kList, 1), 11);

    // Outside the items: empty, -1, false; setters change nothing.
    for (int outside : {-1, 3}) {
        QVERIFY(platform::ListItemText(Window::Main, kList, outside).isEmpty());
        QCOMPARE(platform::ListItemValue(Window::Main, kList, outside), -1);
        QVERIFY(!platform::ListIsChecked(Window::Main, kList, outside));
        platform::ListSetCheck(Window::Main, kList, outside, true);
        platform::ListSetItemText(Window::Main, kList, outside, B(u"x"_s));
        platform::ListSetItemValue(Window::Main, kList, outside, 99);
        // Each call with index -1 or 3 must leave the list alone, as the unchanged count of 3
        // shows.
        platform::ListDeleteItem(Window::Main, kList, outside);
    }
    QCOMPARE(platform::ListCount(Window::Main, kList), 3);

    auto *list = m_fixture->control<platform::CheckList>(kList);
    list->setCurrentIndex(list->model()->index(1, 0));
    QCOMPARE(platform::ListSelectedIndex(Window::Main, kList), 1);
    // Deleting the selected row clears the selection rather than moving it, and the former row 2
    // moves up to index 1.
    platform::ListDeleteItem(Window::Main, kList, 1);
    QCOMPARE(platform::ListCount(Window::Main, kList), 2);
    QCOMPARE(platform::ListSelectedIndex(Window::Main, kList), -1);
    QCOMPARE(U(platform::ListItemText(Window::Main, kList, 1)), u"改名"_s);
    list->setCurrentIndex(list->model()->index(0, 0));
    platform::ListClear(Window::Main, kList);
    QCOMPARE(platform::ListSelectedIndex(Window::Main, kList), -1);
    QVERIFY(PostedEventsHandled());
    QCOMPARE(m_fixture->events, QStringList());

    // The line height: the standard one plus 2 pixels.
    platform::ListAddItem(Window::Main, kList, B(u"行"_s), 1);
    // A plain QListWidget with the same font and one checkable, unchecked item gives the standard
    // row height to compare with.
    QListWidget plain;
    plain.setFont(list->font());
    auto *reference = new QListWidgetItem(u"行"_s, &plain);
    reference->setFlags(reference->flags() | Qt::ItemIsUserCheckable);
    reference->setCheckState(Qt::Unchecked);
    QCOMPARE(list->sizeHintForRow(0), plain.sizeHintForRow(0) + 2);
}

// The main window with three tasks in its list; every check change is noted
// in m_changes with the item it names, the selection and the item's mark.
bool TestControls::loadListRecordingChanges()
{
    platform::Bind(Window::Main, kList, Event::CheckChange, [this] {
        // CheckChangedIndex names the item whose mark changed. The selection and the mark are read
        // inside the handler, so each line shows the state at the moment of the event.
        const int index = platform::CheckChangedIndex();
        m_changes.append(u"%1 selected %2 checked %3"_s.arg(index)
                             .arg(platform::ListSelectedIndex(Window::Main, kList))
                             .arg(platform::ListIsChecked(Window::Main, kList, index)));
    });
    if (!m_fixture->loadMain())
        return false;
    for (int i = 0; i < 3; ++i)
        platform::ListAddItem(Window::Main, kList, B(u"任务%1"_s.arg(i)), i + 1);
    return true;
}

void TestControls::listClickOnCheckBoxSelectsThenReports()
{
    QVERIFY(loadListRecordingChanges());
    auto *list = m_fixture->control<platform::CheckList>(kList);

    // A click on row 2's box selects row 2 before the handler runs and ticks it, giving "2
    // selected 2 checked 1".
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, itemRect(2, true).center());
    QCOMPARE(m_changes, QStringList{u"2 selected 2 checked 1"_s});
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, itemRect(0, true).center());
    QCOMPARE(m_changes.last(), u"0 selected 0 checked 1"_s);
    // A click on the text selects without ticking.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, itemRect(1, false).center());
    // The text click added no line, so m_changes still has two entries.
    QCOMPARE(m_changes.size(), 2);
    QCOMPARE(platform::ListSelectedIndex(Window::Main, kList), 1);
    QVERIFY(!platform::ListIsChecked(Window::Main, kList, 1));
}

void TestControls::listDoubleClicks()
{
    m_fixture->log(Window::Main, kList, Event::DoubleClick, u"double"_s);
    // Check changes are written into the same list as the logged double clicks, so the test sees
    // both kinds in one order.
    platform::Bind(Window::Main, kList, Event::CheckChange,
                   [&] { m_fixture->events.append(u"check %1"_s.arg(platform::CheckChangedIndex())); });
    QVERIFY(m_fixture->loadMain());
    for (int i = 0; i < 2; ++i)
        platform::ListAddItem(Window::Main, kList, B(u"任务%1"_s.arg(i)), i + 1);
    auto *list = m_fixture->control<platform::CheckList>(kList);

    // Through the window, so Qt makes the double-click out of two clicks as
    // it does for the real mouse.
    QWindow *window = list->window()->windowHandle();
    const auto at = [&](const QRect &rect) {
        return list->viewport()->mapTo(list->window(), rect.center());
    };
    // A double click on row 1's box counts as two check changes and no double click, leaving the
    // item unticked.
    QTest::mouseDClick(window, Qt::LeftButton, {}, at(itemRect(1, true)));
    QCOMPARE(m_fixture->events, (QStringList{u"check 1"_s, u"check 1"_s}));
    QVERIFY(!platform::ListIsChecked(Window::Main, kList, 1));   // toggled twice

    m_fixture->events.clear();
    // A double click on row 0's text raises one double-click event, selects row 0 and leaves it
    // unticked.
    QTest::mouseDClick(window, Qt::LeftButton, {}, at(itemRect(0, false)));
    QCOMPARE(m_fixture->events, QStringList{u"double"_s});
    QCOMPARE(platform::ListSelectedIndex(Window::Main, kList), 0);
    QVERIFY(!platform::ListIsChecked(Window::Main, kList, 0));
}

void TestControls::listSpaceReportsFocusedItem()
{
    QVERIFY(loadListRecordingChanges());
    auto *list = m_fixture->control<platform::CheckList>(kList);
    list->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(list->hasFocus());
    // The focused item is not selected (Tab selected the first; Ctrl+Space
    // would take that back): the change still names it.
    list->selectionModel()->clearSelection();
    // Makes row 1 the current item with NoUpdate, so it has the focus without being selected.
    list->selectionModel()->setCurrentIndex(list->model()->index(1, 0), QItemSelectionModel::NoUpdate);
    QCOMPARE(platform::ListSelectedIndex(Window::Main, kList), -1);

    // Space toggles the current item whether or not it is selected. The first press gives "1
    // selected -1 checked 1" and the second unticks it.
    QTest::keyClick(list, Qt::Key_Space);
    QCOMPARE(m_changes, QStringList{u"1 selected -1 checked 1"_s});
    QTest::keyClick(list, Qt::Key_Space);
    QCOMPARE(m_changes.last(), u"1 selected -1 checked 0"_s);
}

// An empty title makes the box use the default title 信息：.
void TestControls::messageBox_data()
{
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("shownTitle");
    QTest::newRow("default title") << QString() << u"信息："_s;
    QTest::newRow("own title") << u"未选择任务"_s << u"未选择任务"_s;
}

void TestControls::messageBox()
{
    QFETCH(QString, title);
    QFETCH(QString, shownTitle);
    m_fixture->log(Window::Main, "按钮_添加", Event::Click, u"click"_s);
    QVERIFY(m_fixture->loadMain());
    bool seen = false;
    // The callback runs while the box is modal; the flag it returns is checked once ShowMessage
    // comes back.
    const auto driven = WhenModal([&](QWidget *modal) {
        auto *box = qobject_cast<QMessageBox *>(modal);
        QVERIFY(box);
        QCOMPARE(box->windowTitle(), shownTitle);
        // The CR LF passed to ShowMessage is displayed as a single line break.
        QCOMPARE(box->text(), u"请选择任务\n第二行"_s);
        QCOMPARE(box->icon(), QMessageBox::NoIcon);
        QCOMPARE(box->buttons().size(), 1);
        QCOMPARE(box->standardButtons(), QMessageBox::Ok);
        // The windows take no input while it is up.
        QWidget *add = m_fixture->control("按钮_添加");
        // Clicks the add button through its window while the box is up. The empty event list
        // afterwards shows its click handler did not run.
        QTest::mouseClick(add->window()->windowHandle(), Qt::LeftButton, {},
                          add->mapTo(add->window(), add->rect().center()));
        seen = true;
    });
    platform::ShowMessage(B(u"请选择任务\r\n第二行"_s), B(title));
    QVERIFY(*driven);
    QVERIFY(seen);
    QCOMPARE(m_fixture->events, QStringList());
}

// A real question mark counts as fitting and converts to itself. Emoji and the replacement
// character do not fit and give no bytes to check.
void TestControls::fitsCp936_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("fits");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ASCII") << u"abc"_s << true << QByteArray("abc");
    QTest::newRow("question mark is itself") << u"?"_s << true << QByteArray("?");
    QTest::newRow("Chinese") << u"中"_s << true << QByteArray("\xd6\xd0");
    QTest::newRow("euro sign is 0x80") << u"€"_s << true << QByteArray("\x80");
    QTest::newRow("emoji") << u"a😀"_s << false << QByteArray();
    QTest::newRow("replacement character") << u"\uFFFD"_s << false << QByteArray();
}

void TestControls::fitsCp936()
{
    QFETCH(QString, text);
    QFETCH(bool, fits);
    QFETCH(QByteArray, bytes);
    QCOMPARE(platform::FitsCp936(text), fits);
    // The round trip through ToCp936 and FromCp936 is checked only for text that fits.
    if (fits) {
        QCOMPARE(platform::ToCp936(text), bytes);
        QCOMPARE(platform::FromCp936(bytes), text);
    }
}

QTEST_MAIN(TestControls)
#include "tst_controls.moc"
