// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The index of records by day, on records made in memory: what it finds,
// and how our writes keep it in step.

#include "recordfile/dayindex.h"

#include <QTest>

#include <cmath>
#include <limits>
#include <vector>

using namespace store;

namespace {

// A record of a tag and one date-time at offset 4.
constexpr std::int32_t kLength = 12;

const format::Field &DateField()
{
    static const format::Field f{"d", std::int32_t(FieldType::DateTime), 4, 8, 0};
    return f;
}

double WholeDay(double dateTime)
{
    return std::floor(dateTime);
}

double HalfDay(double dateTime)
{
    return std::floor(dateTime * 2);
}

QByteArray Record(double dateTime)
{
    QByteArray rec(kLength, '\0');
    format::PutI32(rec.data(), 1);
    format::PutDouble(rec.data() + 4, dateTime);
    return rec;
}

struct Records {
    std::vector<QByteArray> bytes;
    const char *operator()(std::int32_t k) const { return bytes[size_t(k - 1)].constData(); }
    std::int32_t count() const { return std::int32_t(bytes.size()); }
};

Records Made(const QList<double> &dateTimes)
{
    Records r;
    for (const double d : dateTimes)
        r.bytes.push_back(Record(d));
    return r;
}

}   // namespace

class TestDayIndex : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void findsTheFirstOfADayFrom_data();
    void findsTheFirstOfADayFrom();
    void keptInStepByOurWrites();
    void aFailedReadLeavesItUnbuilt();
};

void TestDayIndex::findsTheFirstOfADayFrom_data()
{
    QTest::addColumn<QList<double>>("dateTimes");
    QTest::addColumn<double>("day");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("found");

    const QList<double> days{10.2, 12.5, 11.9, 12.1, 10.7};
    QTest::newRow("first of two") << days << 12.0 << 1 << 2;
    QTest::newRow("second of two, from after the first") << days << 12.0 << 3 << 4;
    QTest::newRow("none left from there") << days << 11.0 << 4 << 0;
    QTest::newRow("not there") << days << 13.0 << 1 << 0;
    QTest::newRow("from the last") << days << 10.0 << 5 << 5;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("a NaN day is no day") << QList<double>{nan, 3.5} << 3.0 << 1 << 2;
    QTest::newRow("no records") << QList<double>{} << 3.0 << 1 << 0;
}

void TestDayIndex::findsTheFirstOfADayFrom()
{
    QFETCH(QList<double>, dateTimes);
    QFETCH(double, day);
    QFETCH(int, from);
    QFETCH(int, found);

    const Records records = Made(dateTimes);
    DayIndex index;
    QVERIFY(!index.covers(DateField(), &WholeDay));
    QVERIFY(index.build(DateField(), &WholeDay, records.count(), records));
    QVERIFY(index.covers(DateField(), &WholeDay));
    QVERIFY(!index.covers(DateField(), &HalfDay));
    QVERIFY(index.coversExactly(records.count()));
    QCOMPARE(index.find(day, from), found);
    QCOMPARE(index.find(std::numeric_limits<double>::quiet_NaN(), 1), 0);
}

// Every answer after a write is what an index built anew over the records
// as they now are gives.
void TestDayIndex::keptInStepByOurWrites()
{
    Records records = Made({5.1, 7.3, 5.8, 6.0});
    DayIndex index;
    QVERIFY(index.build(DateField(), &WholeDay, records.count(), records));
    const auto write = [&](std::int32_t k, double dateTime) {
        const QByteArray rec = Record(dateTime);
        if (k == records.count() + 1)
            records.bytes.push_back(rec);
        else
            records.bytes[size_t(k - 1)] = rec;
        index.wrote(k, rec.constData());
    };
    const auto sameAsBuilt = [&]() {
        DayIndex fresh;
        if (!fresh.build(DateField(), &WholeDay, records.count(), records)
            || !index.coversExactly(records.count()))
            return false;
        for (double day = 3; day <= 9; ++day) {
            for (std::int32_t from = 1; from <= records.count() + 1; ++from) {
                if (index.find(day, from) != fresh.find(day, from))
                    return false;
            }
        }
        return true;
    };
    write(5, 5.5);   // an append on a day already there
    QVERIFY(sameAsBuilt());
    write(2, 4.2);   // a modify to an earlier day
    QVERIFY(sameAsBuilt());
    write(1, 5.9);   // a modify within the day
    QVERIFY(sameAsBuilt());
    write(3, std::numeric_limits<double>::quiet_NaN());
    QVERIFY(sameAsBuilt());
    write(3, 8.0);   // and back from no day
    QVERIFY(sameAsBuilt());
    QCOMPARE(index.find(5.0, 1), 1);
    QCOMPARE(index.find(5.0, 2), 5);

    // A record it does not know (past the next one) unbuilds it.
    index.wrote(9, Record(1.0).constData());
    QVERIFY(!index.covers(DateField(), &WholeDay));
    QCOMPARE(index.find(5.0, 1), 0);
    QVERIFY(index.coversExactly(0));
}

void TestDayIndex::aFailedReadLeavesItUnbuilt()
{
    const Records records = Made({1.0, 2.0, 3.0});
    DayIndex index;
    QVERIFY(!index.build(DateField(), &WholeDay, 3,
                         [&](std::int32_t k) { return k == 3 ? nullptr : records(k); }));
    QVERIFY(!index.covers(DateField(), &WholeDay));
    QCOMPARE(index.find(1.0, 1), 0);
}

QTEST_GUILESS_MAIN(TestDayIndex)
#include "tst_dayindex.moc"
