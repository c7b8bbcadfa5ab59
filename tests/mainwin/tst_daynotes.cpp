// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "fixture.h"

#include <QClipboard>
#include <QInputMethodEvent>
#include <QMessageBox>
#include <QSessionManager>

using namespace Qt::StringLiterals;

namespace {

// The day a plain f->start() opens on, as the checks against the picker show; Day(2026, 12, 11) is
// the same day as a stored day number.
const QDate kToday(2026, 12, 11);

// Plays `keys` into `box`: characters are typed as they stand, and {Name}
// presses a key: Enter, Back, Del, Home, End, Left, Right, Down, CtrlHome,
// CtrlEnd, SelectAll, Undo. False on a name it does not know.
bool PlayKeys(QWidget *box, const QString &keys)
{
    // Built once on the first call: each key name maps to the key and modifiers sent for it, so
    // "SelectAll" is Ctrl+A and "Undo" is Ctrl+Z.
    static const QMap<QString, QPair<Qt::Key, Qt::KeyboardModifiers>> named = {
        {u"Enter"_s, {Qt::Key_Return, Qt::NoModifier}},
        {u"Back"_s, {Qt::Key_Backspace, Qt::NoModifier}},
        {u"Del"_s, {Qt::Key_Delete, Qt::NoModifier}},
        {u"Home"_s, {Qt::Key_Home, Qt::NoModifier}},
        {u"End"_s, {Qt::Key_End, Qt::NoModifier}},
        {u"Left"_s, {Qt::Key_Left, Qt::NoModifier}},
        {u"Right"_s, {Qt::Key_Right, Qt::NoModifier}},
        {u"Down"_s, {Qt::Key_Down, Qt::NoModifier}},
        {u"CtrlHome"_s, {Qt::Key_Home, Qt::ControlModifier}},
        {u"CtrlEnd"_s, {Qt::Key_End, Qt::ControlModifier}},
        {u"SelectAll"_s, {Qt::Key_A, Qt::ControlModifier}},
        {u"Undo"_s, {Qt::Key_Z, Qt::ControlModifier}},
    };
    // The index moves inside the loop, by one for a typed character or past the closing brace for
    // a named key.
    for (qsizetype at = 0; at < keys.size();) {
        // Any character but '{' is typed alone, so "{End}x{Back}" sends End, types 'x', then sends
        // Backspace; a literal '{' cannot be typed this way.
        if (keys.at(at) != u'{') {
            TypeText(box, keys.at(at));
            ++at;
            continue;
        }
        // With no closing brace, close is -1 and the lookup's result does not matter, because the
        // check below returns false.
        const qsizetype close = keys.indexOf(u'}', at);
        // The name lies between the braces: for "{End}" at 0, close is 4 and mid(1, 3) gives
        // "End".
        const auto key = named.constFind(keys.mid(at + 1, close - at - 1));
        if (close < 0 || key == named.constEnd())
            return false;
        // Sends the press and the release with the modifiers, then resumes after the closing
        // brace.
        QTest::keyClick(box, key->first, key->second);
        at = close + 1;
    }
    return true;
}

// `count` copies of `line`, each followed by `lineBreak`: Lines("a", "\n", 256) is 512 bytes,
// exactly a full note field; a count of zero or less gives an empty array.
QByteArray Lines(const QByteArray &line, const QByteArray &lineBreak, int count)
{
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += line + lineBreak;
    return bytes;
}

}   // namespace

// Each test drives the main window through the fixture `f` inherited from WindowTest, then checks
// the records read back from "shiwu.edb" together with the globals noteDirty (whether the box
// holds an edit not yet stored) and currentDate (the shown day as a day number).
class TestDayNotes : public WindowTest<MainWindowFixture>
{
    Q_OBJECT

    ondisk::Checked<QList<ondisk::Note>> notes() const { return f->notes(); }

    // Stores notes as bytes, the way another program may have written them.
    bool seedBytes(double date, const QByteArray &bytes)
    {
        // The record is added with the store itself and not through the window, so the bytes skip
        // the code page 936 conversion and may hold line breaks or bytes the window would never
        // write.
        if (!store::CreateNotesTable(f->path("")).ok()
            || !store::OpenTable(f->path("shiwu.edb"), store::NotesTable()).ok())
            return false;
        const bool added = store::AddRecord({store::Value::ofDateTime(date), store::Value::ofText(bytes)})
                               .ok();
        // All tables are closed, even when the add failed, so the read below sees the file as
        // written and no table is left open for the window.
        store::CloseAllTables();
        const auto stored = ondisk::ReadNotes(f->path("shiwu.edb"));
        // The seed counts only if the add worked and the file reads back with its first record
        // holding exactly `bytes`, so a test never starts from bytes the store changed.
        return added && stored && stored->value(0).text == bytes;
    }

    // Lets the data-driven tests name the way out as "Esc", "close box" or "session".
    static void closeBy(const QString &how) { MainWindowFixture::closeBy(how); }

private Q_SLOTS:
    void untouchedDayStoresNothing()
    {
        QVERIFY(f->start());
        QCOMPARE(f->shownNote(), QString());
        READ_OR_FAIL(before, f->fileBytes("shiwu.edb"));
        // With no notes seeded, the file holds only its header and no record.
        QCOMPARE(before.size(), ondisk::kNotesHeaderSize);

        QVERIFY(f->enterNotes());
        QVERIFY(f->leaveNotes());
        // Entering and leaving the box without typing is not an edit: the file's bytes stay the
        // same.
        QCOMPARE(f->fileBytes("shiwu.edb"), before);

        // Typing and deleting everything is still an edit: the day gets an empty note.
        QVERIFY(f->typeNote(QStringLiteral("x")));
        // Backspace takes back the typed 'x', yet the box stays edited, so leaving it stores an
        // empty note for the day.
        QTest::keyClick(f->control(MainWindowFixture::kNotesBox), Qt::Key_Backspace);
        QVERIFY(f->leaveNotes());
        READ_OR_FAIL(records, notes());
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].date, Day(2026, 12, 11));
        QCOMPARE(records[0].text, QByteArray());
    }

    void showingANoteNeverMarksItEdited()
    {
        QVERIFY(f->seedNotes({{Day(2026, 12, 11), u"今天的事"_s}, {Day(2026, 12, 12), u"明天"_s}}));
        QVERIFY(f->start());
        QCOMPARE(f->shownNote(), u"今天的事"_s);
        READ_OR_FAIL(before, f->fileBytes("shiwu.edb"));

        QVERIFY(f->enterNotes());
        QVERIFY(f->leaveNotes());
        f->click("按钮_后一天");
        QCOMPARE(f->shownNote(), u"明天"_s);
        QVERIFY(f->enterNotes());
        f->click("按钮_前一天");
        QCOMPARE(f->shownNote(), u"今天的事"_s);
        // Loading notes into the box, by stepping or by entering it, must leave noteDirty at zero
        // and the file byte for byte as it was.
        QCOMPARE(noteDirty, 0);
        QCOMPARE(f->fileBytes("shiwu.edb"), before);
    }

    void editIsStoredUnderItsDayWhenStepping()
    {
        QVERIFY(f->start());
        QVERIFY(f->typeNote(u"周五开会"_s));
        f->click("按钮_后一天");
        QCOMPARE(f->shownNote(), QString());
        // Stepping adds one to the day number and moves the picker with it.
        QCOMPARE(currentDate, Day(2026, 12, 12));
        QCOMPARE(f->picker()->date(), kToday.addDays(1));

        f->click("按钮_前一天");
        // The text comes back only if it was stored under 2026-12-11 before the step.
        QCOMPARE(f->shownNote(), u"周五开会"_s);
        QCOMPARE(f->picker()->date(), kToday);
        READ_OR_FAIL(records, notes());
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].date, Day(2026, 12, 11));
        QCOMPARE(records[0].text, platform::ToCp936(u"周五开会"));
    }

    void pickingAnotherDayStoresTheEditUnderTheOldDay()
    {
        QVERIFY(f->seedNotes({{Day(2026, 12, 20), u"旧事"_s}}));
        QVERIFY(f->start());
        QVERIFY(f->typeNote(u"今天"_s));
        f->picker()->setDate(QDate(2026, 12, 20));   // as the calendar popup does
        // QTRY_COMPARE waits because the window takes up the picker's change later, from the event
        // loop.
        QTRY_COMPARE(f->shownNote(), u"旧事"_s);
        QCOMPARE(currentDate, Day(2026, 12, 20));

        READ_OR_FAIL(records, notes());
        QCOMPARE(records.size(), 2);
        // Records are read in file order: the seeded day comes first, and the edit stored on
        // leaving the day is appended after it.
        QCOMPARE(records[1].date, Day(2026, 12, 11));
        QCOMPARE(records[1].text, platform::ToCp936(u"今天"));
    }

    void quickPickerChangesEndOnTheLastDay()
    {
        QVERIFY(f->seedNotes({{Day(2026, 12, 13), u"十三"_s}, {Day(2026, 12, 14), u"十四"_s}}));
        QVERIFY(f->start());
        f->picker()->setDate(QDate(2026, 12, 13));
        f->picker()->setDate(QDate(2026, 12, 14));
        // Two changes made back to back must leave the window on the second day, not on the first.
        QTRY_COMPARE(currentDate, Day(2026, 12, 14));
        QTRY_COMPARE(f->shownNote(), u"十四"_s);
        QCOMPARE(f->picker()->date(), QDate(2026, 12, 14));
    }

    void onlyTheDatePartCounts_data()
    {
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<double>("day");
        // The rows show that the time is rounded to the second before its date is kept:
        // 23:59:59.500 becomes the next day and .499 does not. Day numbers count from 1899-12-30
        // as zero, so 1899-12-29 is -1.
        QTest::newRow("morning") << QDateTime(kToday, QTime(10, 0)) << Day(2026, 12, 11);
        QTest::newRow("half a second before midnight")
            << QDateTime(kToday, QTime(23, 59, 59, 500)) << Day(2026, 12, 12);
        QTest::newRow("just under half a second before midnight")
            << QDateTime(kToday, QTime(23, 59, 59, 499)) << Day(2026, 12, 11);
        QTest::newRow("before 1899-12-30") << QDateTime(QDate(1899, 12, 29), QTime(6, 0)) << -1.0;
    }

    void onlyTheDatePartCounts()
    {
        QFETCH(QDateTime, now);
        QFETCH(double, day);
        QVERIFY(f->start(now));
        QCOMPARE(currentDate, day);
        // The picker shows the day number converted back to a local date.
        QCOMPARE(f->picker()->date(), core::ToLocalDateTime(day).date());

        QVERIFY(f->typeNote(QStringLiteral("x")));
        QVERIFY(f->leaveNotes());
        READ_OR_FAIL(records, notes());
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].date, day);
    }

    void noteOfExactly512Bytes()
    {
        QVERIFY(f->start());
        // 256 characters at two bytes each give 512 bytes, the size of the note field.
        const QString full(256, QChar(u'字'));   // two bytes each in code page 936
        QVERIFY(f->typeNote(full));
        // Neither character fits once the box is full, not even the one-byte 'a'.
        TypeText(f->control(MainWindowFixture::kNotesBox), u"a字"_s);
        QCOMPARE(f->shownNote(), full);   // the box is full: nothing more goes in
        QVERIFY(f->leaveNotes());

        READ_OR_FAIL(file, ondisk::ReadFile(f->path("shiwu.edb")));
        READ_OR_FAIL(records, ondisk::NotesOf(file));
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].text.size(), 512);
        // The 512 bytes taken from the raw record hold no zero byte, so a full field is stored
        // with no terminator inside it.
        QVERIFY(!file.records[0].mid(12, 512).contains('\0'));   // no zero byte ends it inside the field

        QVERIFY(f->stop());
        // A restart reads all 256 characters back, so the full field is read to its end.
        QVERIFY(f->start());
        QCOMPARE(f->shownNote(), full);
    }

    void pasteIsCutAtACharacterBoundary()
    {
        QVERIFY(f->start());
        QVERIFY(f->typeNote(QStringLiteral("a")));
        QGuiApplication::clipboard()->setText(QString(300, QChar(u'字')));
        QTest::keyClick(f->control(MainWindowFixture::kNotesBox), Qt::Key_V, Qt::ControlModifier);
        // One byte plus 255 whole characters; the 256th would split across the limit.
        QCOMPARE(f->shownNote(), QStringLiteral("a") + QString(255, QChar(u'字')));
        QVERIFY(f->leaveNotes());
        READ_OR_FAIL(stored, notes());
        // One byte for 'a' plus 255 characters at two bytes each makes 511; a 256th character
        // would make 513.
        QCOMPARE(stored.value(0).text.size(), 511);
    }

    void steppingPastTheLastDay()
    {
        QVERIFY(f->start());
        f->picker()->setDate(QDate(9999, 12, 31));
        // core::kLastDay is the day number of 9999-12-31, the last date the picker can take.
        QTRY_COMPARE(currentDate, core::kLastDay);
        f->click("按钮_后一天");
        // Stepping forward still raises the day number past the last day, while the picker stays
        // on 9999-12-31.
        QCOMPARE(currentDate, core::kLastDay + 1);
        QCOMPARE(f->picker()->date(), QDate(9999, 12, 31));

        // Look-ups clamp, so the box goes on showing and storing 9999-12-31.
        QVERIFY(f->typeNote(QStringLiteral("end")));
        QVERIFY(f->leaveNotes());
        f->click("按钮_前一天");
        f->click("按钮_后一天");
        QCOMPARE(f->shownNote(), QStringLiteral("end"));
        READ_OR_FAIL(records, notes());
        QCOMPARE(records.size(), 1);
        // The record carries the stepped day number, kLastDay + 1, not the clamped date shown by
        // the picker.
        QCOMPARE(records[0].date, core::kLastDay + 1);
    }

    void steppingOntoDayZeroShowsThatDay()
    {
        // A day number of 0.0 is a real day, 1899-12-30, and its note must be found like any
        // other.
        QVERIFY(f->seedNotes({{0.0, u"零日"_s}}));
        QVERIFY(f->start());
        f->picker()->setDate(QDate(1899, 12, 31));
        QTRY_COMPARE(currentDate, 1.0);
        f->click("按钮_前一天");
        QCOMPARE(currentDate, 0.0);
        QCOMPARE(f->shownNote(), u"零日"_s);
        QCOMPARE(f->picker()->date(), QDate(1899, 12, 30));
        f->click("按钮_前一天");
        // Stepping below day zero is allowed; the day number goes negative.
        QCOMPARE(currentDate, -1.0);
    }

    void firstOfTwoRecordsOfADayIsUsed()
    {
        QVERIFY(f->seedNotes({{Day(2026, 12, 11), u"甲"_s}, {Day(2026, 12, 11), u"乙"_s}}));
        QVERIFY(f->start());
        // When a day has two records, the first one is shown and edited in place; the second is
        // never touched.
        QCOMPARE(f->shownNote(), u"甲"_s);
        QVERIFY(f->typeNote(u"丙"_s));
        QVERIFY(f->leaveNotes());
        READ_OR_FAIL(records, notes());
        QCOMPARE(records.size(), 2);
        // The typed text lands after 甲, and 乙 keeps its place as the second record.
        QCOMPARE(records[0].text, platform::ToCp936(u"甲丙"));
        QCOMPARE(records[1].text, platform::ToCp936(u"乙"));
    }

    void pendingEditIsStoredWhenTheWindowCloses_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("Esc") << true;
        QTest::newRow("close box") << false;
    }

    void pendingEditIsStoredWhenTheWindowCloses()
    {
        QFETCH(bool, escape);
        QVERIFY(f->start());
        QVERIFY(f->typeNote(u"晚安"_s));
        // Esc in the notes box closes the window; the other row closes it through the close box.
        if (escape)
            QTest::keyClick(f->control(MainWindowFixture::kNotesBox), Qt::Key_Escape);
        else
            platform::WindowWidget(platform::Window::Main)->close();
        // The close finishes later, from the event loop, so the test waits for it.
        QTRY_VERIFY(!platform::IsLoaded(platform::Window::Main));
        READ_OR_FAIL(records, notes());
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].text, platform::ToCp936(u"晚安"));
    }

    void unfinishedCompositionIsStored()
    {
        QVERIFY(f->start());
        QVERIFY(f->typeNote(u"今天"_s));
        // A pre-edit string with no commit: text still being composed by an input method.
        QInputMethodEvent composing(u"开会"_s, {});
        QCoreApplication::sendEvent(f->control(MainWindowFixture::kNotesBox), &composing);
        f->click("按钮_后一天");
        READ_OR_FAIL(stored, notes());
        // Stepping away stores the composed text as if it had been committed.
        QCOMPARE(stored.value(0).text, platform::ToCp936(u"今天开会"));
    }

    void pendingEditIsStoredWhenTheSessionEnds()
    {
        QVERIFY(f->start());
        QVERIFY(f->typeNote(u"关机前"_s));
        // Log-off may end the process without closing the window; Qt asks
        // the program to save through its session manager first.
        auto *manager = qApp->findChild<QSessionManager *>();
        QVERIFY(manager);
        // Sent the way Qt sends it when the session ends, without any window being closed.
        Q_EMIT qApp->commitDataRequest(*manager);
        READ_OR_FAIL(stored, notes());
        QCOMPARE(stored.value(0).text, platform::ToCp936(u"关机前"));
        // After the store, noteDirty drops to zero, so a later close has nothing left to do.
        QCOMPARE(noteDirty, 0);
    }

    void noteThatCannotBeStoredStaysInTheBox()
    {
        QVERIFY(f->start());
        MessageCatcher messages;
        // The notes file cannot grow, so any record added to it fails.
        FileSizeLimit limit(ondisk::kNotesHeaderSize);   // "shiwu.edb" cannot grow past its header
        QVERIFY(limit.isSet());
        QVERIFY(f->typeNote(u"留住"_s));
        f->click("按钮_后一天");

        // A synthetic click delivers its release after the message box has
        // closed, so the button's own retry may report a second time.
        QTRY_VERIFY(!messages.texts.isEmpty());
        QVERIFY(messages.texts.first().contains(u"没有保存"_s));
        QCOMPARE(f->shownNote(), u"留住"_s);
        // A failed store refuses the step: the day, the picker and noteDirty all stay as they
        // were.
        QCOMPARE(currentDate, Day(2026, 12, 11));
        QCOMPARE(f->picker()->date(), kToday);
        QCOMPARE(noteDirty, 1);
        // The file still holds no records at all.
        QCOMPARE(notes(), QList<ondisk::Note>());

        QVERIFY(limit.lift());
        // The count is taken after the limit is lifted, so an equal count at the end shows that a
        // store that works says nothing.
        const qsizetype reported = messages.texts.size();
        QVERIFY(f->enterNotes());
        QVERIFY(f->leaveNotes());
        READ_OR_FAIL(records, notes());
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].text, platform::ToCp936(u"留住"));
        QCOMPARE(messages.texts.size(), reported);
    }

    void closingStoresThePendingNoteWhereverTheFocusIs_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Esc") << u"Esc"_s;
        QTest::newRow("close box") << u"close box"_s;
        QTest::newRow("end of the session") << u"session"_s;
    }

    void closingStoresThePendingNoteWhereverTheFocusIs()
    {
        QFETCH(QString, how);
        // The "session" row needs a session manager to send the end-of-session request.
        QVERIFY(qApp->findChild<QSessionManager *>());
        QVERIFY(f->start());
        MessageCatcher messages;
        FileSizeLimit limit(ondisk::kNotesHeaderSize);   // a full disk for "shiwu.edb"
        QVERIFY(limit.isSet());
        QVERIFY(f->typeNote(u"别丢下我"_s));
        closeBy(how);
        QTRY_COMPARE(messages.texts.size(), 1);
        QVERIFY(PostedEventsHandled());
        // No message box is left open once the first report has been handled.
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(messages.titles.first(), u"事务未保存"_s);
        QVERIFY(platform::IsLoaded(platform::Window::Main));
        QCOMPARE(f->shownNote(), u"别丢下我"_s);
        QCOMPARE(noteDirty, 1);
        QCOMPARE(notes(), QList<ondisk::Note>());

        // The window is as the user left it, the focus in the notes box.
        QWidget *window = platform::WindowWidget(platform::Window::Main);
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTRY_VERIFY(f->control(MainWindowFixture::kNotesBox)->hasFocus());

        // The focus goes to a task button; leaving the box tries again and
        // tells again. Then space comes back: no focus-out of the notes box
        // is left to store the note.
        QWidget *button = f->control("按钮_删除");
        // Moving the focus out of the notes box tries the store again, and the full disk makes it
        // report a second time.
        button->setFocus(Qt::TabFocusReason);
        QTRY_COMPARE(messages.texts.size(), 2);
        QVERIFY(PostedEventsHandled());
        QVERIFY(!QApplication::activeModalWidget());
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTRY_VERIFY(button->hasFocus());
        QCOMPARE(noteDirty, 1);
        QVERIFY(limit.lift());
        // With space back, this close alone stores the note; no focus change is left to do it.
        closeBy(how);
        // After a session ends, the window stays loaded and the process is left to the session to
        // end.
        if (how != u"session")   // the session, not the program, ends the process
            QTRY_VERIFY(!platform::IsLoaded(platform::Window::Main));
        QVERIFY(PostedEventsHandled());
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(messages.texts.size(), 2);
        QCOMPARE(noteDirty, 0);
        READ_OR_FAIL(records, notes());
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].text, platform::ToCp936(u"别丢下我"));

        QVERIFY(f->stop());
        QVERIFY(f->start());
        // A fresh start shows the note, so it went to disk and not only into memory.
        QCOMPARE(f->shownNote(), u"别丢下我"_s);
    }

    void aNoteKeepsTheBytesTheUserDidNotTouch_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QByteArray>("expected");

        // Made with the code page 936 conversion, so each row's bytes are what the window itself
        // would write.
        const QByteArray yi = platform::ToCp936(u"一"), er = platform::ToCp936(u"二"),
                         san = platform::ToCp936(u"三");
        // Typing a character and taking it back is an edit that changes nothing.
        const QString noChange = u"{End}x{Back}"_s;
        // With noChange the box sees an edit, yet the stored bytes must keep each note's own line
        // breaks.
        QTest::newRow("bare LF, unchanged") << yi + "\n" + er + "\n" << noChange << yi + "\n" + er + "\n";
        QTest::newRow("bare CR, unchanged")
            << yi + "\r" + er + "\r" + san << noChange << yi + "\r" + er + "\r" + san;
        // Full: the box takes a character back only where one went.
        QTest::newRow("512 bytes of 256 short lines, unchanged")
            << Lines("a", "\n", 256) << u"{CtrlEnd}x{CtrlHome}{Del}a"_s << Lines("a", "\n", 256);
        QTest::newRow("mixed line breaks, an edit on the second line") << yi + "\r\n" + er + "\n" + san + "\r"
                + yi << u"{CtrlHome}{Down}{End}x"_s << yi + "\r\n" + er + "x\n" + san + "\r" + yi;
        // End leaves the cursor before the CR LF, and Del removes that pair as one line break,
        // leaving "a\nb".
        QTest::newRow("the first of two line breaks deleted")
            << QByteArray("a\r\n\nb") << u"{CtrlHome}{End}{Del}"_s << QByteArray("a\nb");
        QTest::newRow("a typed line break takes the note's style")
            << QByteArray("a\nb") << u"{CtrlEnd}{Enter}c"_s << QByteArray("a\nb\nc");
        // A note with no line break has no style to follow, so CR LF is used.
        QTest::newRow("a note without line breaks gets CR LF")
            << QByteArray("ab") << u"{CtrlEnd}{Enter}c"_s << QByteArray("ab\r\nc");
        // 255 lines of "a\n" plus "a" make 511 bytes; an LF break costs one byte, giving 512,
        // exactly Lines("a", "\n", 256).
        QTest::newRow("a full LF note takes a line break for one byte")
            << Lines("a", "\n", 255) + "a" << u"{CtrlEnd}{Enter}"_s << Lines("a", "\n", 256);
        // 0x81 before a space or before 0x7f is not a character; those bytes are kept as they
        // stand while edits go in before and after them.
        QTest::newRow("bytes that are not code page 936, edits beside them")
            << "x\x81 y" + yi + "\x81\x7f" << u"{CtrlHome}a{CtrlEnd}z"_s << "ax\x81 y" + yi + "\x81\x7fz";
        // A lead byte with nothing after it is kept at the end of the note.
        QTest::newRow("a lead byte cut off at the end")
            << QByteArray("abc\xb0") << u"{CtrlHome}x"_s << QByteArray("xabc\xb0");
        // Right moves past 'a', and Del removes the unreadable byte as one character, giving "a
        // b".
        QTest::newRow("an unreadable byte deleted")
            << QByteArray("a\x81 b") << u"{CtrlHome}{Right}{Del}"_s << QByteArray("a b");
        // 0x81 followed by 'b' would read as one character no one wrote.
        QTest::newRow("an edit across an unreadable byte")
            << QByteArray("a\x81 b") << u"{CtrlHome}{Right}{Right}{Del}"_s << QByteArray("ab");
    }

    void aNoteKeepsTheBytesTheUserDidNotTouch()
    {
        QFETCH(QByteArray, stored);
        QFETCH(QString, keys);
        QFETCH(QByteArray, expected);
        QVERIFY(seedBytes(Day(2026, 12, 11), stored));
        QVERIFY(f->start());
        QVERIFY(f->enterNotes());
        QVERIFY(PlayKeys(f->control(MainWindowFixture::kNotesBox), keys));
        // Every row counts as an edit, even the ones whose bytes end up unchanged.
        QCOMPARE(noteDirty, 1);
        QVERIFY(f->leaveNotes());
        READ_OR_FAIL(records, notes());
        QCOMPARE(records.size(), 1);
        QCOMPARE(records[0].text, expected);

        // And shown again, it is still the same bytes.
        QVERIFY(f->stop());
        QVERIFY(f->start());
        // After a restart, the box's raw bytes equal the stored bytes, so showing a note loses
        // nothing.
        QCOMPARE(platform::EditText(platform::Window::Main, MainWindowFixture::kNotesBox), expected);
    }

    void aNoteThatDoesNotFitIsNeverCut()
    {
        // Undo puts the lines back as typed text, and typed line breaks take
        // the note's first style, CR LF: 765 bytes for a field of 512.
        const QByteArray stored = "a\r\n" + Lines("b", "\n", 254);
        QCOMPARE(stored.size(), 511);
        QVERIFY(seedBytes(Day(2026, 12, 11), stored));
        READ_OR_FAIL(fileBefore, f->fileBytes("shiwu.edb"));
        QVERIFY(f->start());
        MessageCatcher messages;
        QVERIFY(f->enterNotes());
        QWidget *box = f->control(MainWindowFixture::kNotesBox);
        // Undo restores all 255 lines as typed text, so every line break becomes CR LF.
        QVERIFY(PlayKeys(box, u"{SelectAll}{Del}{Undo}"_s));
        const QString shown = f->shownNote();
        QCOMPARE(shown, platform::FromCp936(stored).replace(u"\r\n"_s, u"\n"_s).replace(u'\n', u"\r\n"_s));
        // 255 lines of three bytes each ("a\r\n" and 254 of "b\r\n") come to 765.
        QCOMPARE(platform::EditText(platform::Window::Main, MainWindowFixture::kNotesBox).size(), 765);

        QVERIFY(f->leaveNotes());
        QTRY_COMPARE(messages.texts.size(), 1);
        QVERIFY(PostedEventsHandled());
        QVERIFY(!QApplication::activeModalWidget());
        // The message gives the note's size and the field's size, and nothing is cut to fit.
        QVERIFY2(messages.texts.first().contains(u"765 字节"_s) && messages.texts.first().contains(u"512"_s),
                 qPrintable(messages.texts.first()));
        QCOMPARE(f->shownNote(), shown);
        QCOMPARE(noteDirty, 1);
        READ_OR_FAIL(fileAfter, f->fileBytes("shiwu.edb"));
        // A note that does not fit leaves the file exactly as it was.
        QCOMPARE(fileAfter, fileBefore);

        // Shortened, it goes in.
        QVERIFY(f->enterNotes());
        // Typing over the selection replaces all 765 bytes with one character.
        QVERIFY(PlayKeys(box, u"{SelectAll}短"_s));
        QVERIFY(f->leaveNotes());
        READ_OR_FAIL(records, notes());
        QCOMPARE(records.value(0).text, platform::ToCp936(u"短"));
        // The store that works adds no second message.
        QCOMPARE(messages.texts.size(), 1);
    }

    void windowStaysOpenWhileItsNoteCannotBeStored()
    {
        QVERIFY(f->start());
        MessageCatcher messages;
        FileSizeLimit limit(ondisk::kNotesHeaderSize);
        QVERIFY(limit.isSet());
        QVERIFY(f->typeNote(u"别丢"_s));
        // With the disk full, Esc reports the failure and keeps the window and its note.
        QTest::keyClick(f->control(MainWindowFixture::kNotesBox), Qt::Key_Escape);
        QTRY_COMPARE(messages.texts.size(), 1);
        QVERIFY(platform::IsLoaded(platform::Window::Main));
        QCOMPARE(f->shownNote(), u"别丢"_s);

        QVERIFY(limit.lift());
        QVERIFY(f->enterNotes());
        // With the limit lifted, Esc stores the note and closes the window, and no further message
        // is shown.
        QTest::keyClick(f->control(MainWindowFixture::kNotesBox), Qt::Key_Escape);
        QTRY_VERIFY(!platform::IsLoaded(platform::Window::Main));
        READ_OR_FAIL(stored, notes());
        QCOMPARE(stored.value(0).text, platform::ToCp936(u"别丢"));
        QCOMPARE(messages.texts.size(), 1);
    }
};

QTEST_MAIN(TestDayNotes)
#include "tst_daynotes.moc"
