// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The main window's ways back to a day: the date picker's calendar shows the
// days that have a note in bold, and Ctrl+T turns to today.

#include "fixture.h"

#include <QCalendarWidget>
#include <QTextCharFormat>

using namespace Qt::StringLiterals;

namespace {

const QDate kToday(2026, 12, 11);

}   // namespace

class TestCalendarMarks : public WindowTest<MainWindowFixture>
{
    Q_OBJECT

private Q_SLOTS:
    // Only a day whose shown note (its first record's) is not empty is bold.
    void daysWithANoteAreBold()
    {
        QVERIFY(f->seedNotes({{Day(2026, 12, 1), u"有事"_s},
                              {Day(2026, 12, 2), QString()},
                              {Day(2026, 12, 3), QString()},
                              {Day(2026, 12, 3), u"第二条，不显示"_s},
                              {Day(2026, 11, 30), u"上个月的最后一天"_s},
                              {Day(2027, 1, 20) + 0.5, u"中午记的"_s}}));
        QVERIFY(f->start());
        QCalendarWidget *calendar = MainWindowFixture::openCalendar();
        QVERIFY(calendar);
        QVERIFY(MainWindowFixture::isBold(calendar, QDate(2026, 12, 1)));
        QVERIFY(!MainWindowFixture::isBold(calendar, QDate(2026, 12, 2)));
        QVERIFY(!MainWindowFixture::isBold(calendar, QDate(2026, 12, 3)));
        QVERIFY(!MainWindowFixture::isBold(calendar, kToday));
        QVERIFY(MainWindowFixture::isBold(calendar, QDate(2026, 11, 30)));   // shown on December's page too

        calendar->setCurrentPage(2027, 1);
        QVERIFY(MainWindowFixture::isBold(calendar, QDate(2027, 1, 20)));
        QVERIFY(!MainWindowFixture::isBold(calendar, QDate(2026, 12, 1)));   // no longer on the page
        calendar->setCurrentPage(2026, 12);
        QVERIFY(MainWindowFixture::isBold(calendar, QDate(2026, 12, 1)));
        calendar->window()->hide();
    }

    // A day gains its mark when its first note is stored and loses it when
    // its note is emptied, before or after the calendar first drops down.
    void marksFollowStoredNotes()
    {
        QVERIFY(f->seedNotes({{Day(2026, 12, 10), u"昨天"_s}}));
        QVERIFY(f->start());
        QVERIFY(f->typeNote(u"今天"_s));
        QVERIFY(f->leaveNotes());

        QCalendarWidget *calendar = MainWindowFixture::openCalendar();
        QVERIFY(calendar);
        QVERIFY(MainWindowFixture::isBold(calendar, kToday));
        QVERIFY(MainWindowFixture::isBold(calendar, QDate(2026, 12, 10)));
        calendar->window()->hide();

        f->click("按钮_后一天");
        QVERIFY(f->typeNote(u"明天"_s));
        f->click("按钮_前一天");   // stores tomorrow's note on the way
        QVERIFY(MainWindowFixture::isBold(calendar, QDate(2026, 12, 12)));

        QVERIFY(f->enterNotes());
        QTest::keyClick(f->control(MainWindowFixture::kNotesBox), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(f->control(MainWindowFixture::kNotesBox), Qt::Key_Delete);
        QVERIFY(MainWindowFixture::isBold(calendar, kToday));   // not stored yet
        QVERIFY(f->leaveNotes());
        QVERIFY(!MainWindowFixture::isBold(calendar, kToday));
        QVERIFY(MainWindowFixture::isBold(calendar, QDate(2026, 12, 12)));
        READ_OR_FAIL(stored, f->notes());
        QCOMPARE(stored.size(), 3);

        QVERIFY(MainWindowFixture::openCalendar() == calendar);
        QVERIFY(!MainWindowFixture::isBold(calendar, kToday));
        QVERIFY(MainWindowFixture::isBold(calendar, QDate(2026, 12, 12)));
        calendar->window()->hide();
    }

    void ctrlTTurnsToToday_data()
    {
        QTest::addColumn<bool>("storable");
        QTest::newRow("the pending note is stored first") << true;
        QTest::newRow("not storable: no turn") << false;
    }
    void ctrlTTurnsToToday()
    {
        QFETCH(bool, storable);
        QVERIFY(f->start());
        f->click("按钮_后一天");
        f->click("按钮_后一天");
        QCOMPARE(currentDate, Day(2026, 12, 13));
        QVERIFY(f->typeNote(u"后天"_s));
        READ_OR_FAIL(before, f->fileBytes("shiwu.edb"));

        MessageCatcher messages;
        FileSizeLimit limit(storable ? RLIM_INFINITY : rlim_t(before.size()));
        QVERIFY(limit.isSet());
        QTest::keyClick(f->control(MainWindowFixture::kNotesBox), Qt::Key_T, Qt::ControlModifier);

        if (storable) {
            QCOMPARE(currentDate, Day(2026, 12, 11));
            QCOMPARE(f->picker()->date(), kToday);
            QCOMPARE(f->shownNote(), QString());
            READ_OR_FAIL(stored, f->notes());
            QCOMPARE(stored.size(), 1);
            QCOMPARE(stored[0].date, Day(2026, 12, 13));
            QCOMPARE(stored[0].text, platform::ToCp936(u"后天"));
            QVERIFY(PostedEventsHandled());
            QCOMPARE(messages.texts, QStringList());
        } else {
            QTRY_COMPARE(messages.texts.size(), 1);
            QCOMPARE(messages.titles.first(), u"事务未保存"_s);
            QCOMPARE(currentDate, Day(2026, 12, 13));
            QCOMPARE(f->picker()->date(), QDate(2026, 12, 13));
            QCOMPARE(f->shownNote(), u"后天"_s);
            QCOMPARE(f->fileBytes("shiwu.edb"), before);
        }
    }
};

QTEST_MAIN(TestCalendarMarks)
#include "tst_calendarmarks.moc"
