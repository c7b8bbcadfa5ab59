// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "core/calendar.h"

#include <QTest>

using namespace core;

class TestCalendar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void datePart_data();
    void datePart();
    void addDays_data();
    void addDays();
    void localDateTime_data();
    void localDateTime();
};

// Values count days, so one second is 1/86400 of a day; for example, 86399.5 * kSecond is
// 23:59:59.5 into a day.
static constexpr double kSecond = 1.0 / 86400.0;

// DatePart rounds to the nearest second first, then keeps the whole days toward zero, then clamps
// to the range from kFirstDay to kLastDay.
void TestCalendar::datePart_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("expected");
    QTest::newRow("noon") << 45000.5 << 45000.0;
    QTest::newRow("midnight") << 45000.0 << 45000.0;
    QTest::newRow("negative: day toward zero") << -1.25 << -1.0;
    QTest::newRow("negative below one day") << -0.75 << 0.0;
    // 86399.5 seconds rounds up to 86400, which is a whole day, so day 45000 becomes 45001.
    QTest::newRow("23:59:59.5 is the next day") << 45000.0 + 86399.5 * kSecond << 45001.0;
    QTest::newRow("23:59:59.4 stays") << 45000.0 + 86399.4 * kSecond << 45000.0;
    // This value is day -2 at 23:59:59.7, which rounds up to the next day, -1.
    QTest::newRow("negative 23:59:59.7 is the next day") << -(2.0 + 86399.7 * kSecond) << -1.0;
    // Day -1 plus 86399.6 seconds rounds to a full day, which lands on day 0.
    QTest::newRow("negative day -1 late turns to day 0") << -(1.0 + 86399.6 * kSecond) << 0.0;
    QTest::newRow("first day") << kFirstDay << kFirstDay;
    QTest::newRow("last day") << kLastDay << kLastDay;
    QTest::newRow("before the first day") << kFirstDay - 10.5 << kFirstDay;
    QTest::newRow("after the last day") << kLastDay + 10.5 << kLastDay;
    // Clamping gives kLastDay's own midnight, so the value never rounds past the last day.
    QTest::newRow("last day, late: clamped to its midnight") << kLastDay + 0.9 << kLastDay;
}

void TestCalendar::datePart()
{
    QFETCH(double, value);
    QFETCH(double, expected);
    QCOMPARE(DatePart(value), expected);
}

// AddDays clamps the value it is given but not the day count it adds, so a result may leave the
// range.
void TestCalendar::addDays_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("days");
    QTest::addColumn<double>("expected");
    QTest::newRow("forward") << 45000.0 << 1 << 45001.0;
    QTest::newRow("back") << 45000.0 << -1 << 44999.0;
    QTest::newRow("across day 0") << 0.0 << -1 << -1.0;
    QTest::newRow("result not clamped") << kLastDay << 1 << kLastDay + 1.0;
    QTest::newRow("below the range clamped first") << kFirstDay - 100.0 << 1 << kFirstDay + 1.0;
    QTest::newRow("above the range clamped first") << kLastDay + 100.0 << -1 << kLastDay - 1.0;
    // -1.25 is day -1 at 06:00, as the localDateTime rows show; two days on is day 1 at 06:00,
    // which is 1.25.
    QTest::newRow("negative keeps its time of day") << -1.25 << 2 << 1.25;
}

void TestCalendar::addDays()
{
    QFETCH(double, value);
    QFETCH(int, days);
    QFETCH(double, expected);
    QCOMPARE(AddDays(value, days), expected);
}

void TestCalendar::localDateTime_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QDateTime>("local");
    QTest::newRow("day 0") << 0.0 << QDateTime(QDate(1899, 12, 30), QTime(0, 0));
    // The fraction counts forward from the day's midnight even on negative days, so -1.25 is 06:00
    // and not 18:00.
    QTest::newRow("-1.25") << -1.25 << QDateTime(QDate(1899, 12, 29), QTime(6, 0));
    QTest::newRow("2.75") << 2.75 << QDateTime(QDate(1900, 1, 1), QTime(18, 0));
    QTest::newRow("milliseconds") << 45000.0 + 0.5 + 0.345 / 86400.0
                                  << QDateTime(QDate(2023, 3, 15), QTime(12, 0, 0, 345));
    QTest::newRow("first day") << kFirstDay << QDateTime(QDate(100, 1, 1), QTime(0, 0));
    QTest::newRow("last day") << kLastDay << QDateTime(QDate(9999, 12, 31), QTime(0, 0));
}

void TestCalendar::localDateTime()
{
    QFETCH(double, value);
    QFETCH(QDateTime, local);
    QCOMPARE(ToLocalDateTime(value), local);
    QCOMPARE(DateOf(value), local.date());
    // The round trip through a QDateTime must land within half a millisecond, which is 0.0005 /
    // 86400 of a day.
    QVERIFY(qAbs(FromLocalDateTime(local) - value) < 0.0005 / 86400.0);
}

QTEST_GUILESS_MAIN(TestCalendar)
#include "tst_calendar.moc"
