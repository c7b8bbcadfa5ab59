// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// Finding days by words: which notes match a query, the day notes as read
// from a real notes file (first record of a day only), and the index kept in
// step as notes are stored.

#include "storetest.h"

#include "core/cp936.h"
#include "diary/schedule.h"
#include "diary/search.h"
#include "sys/fileio.h"

#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

using namespace store;
using namespace Qt::StringLiterals;
using storetest::Cp936;

namespace {

double WholeDay(double value)
{
    return std::floor(value);
}

}   // namespace

class TestSearch : public QObject, protected storetest::FolderFixture
{
    Q_OBJECT

    // A notes file holding these records, in this order, open as table 事务.
    bool openNotes(const QList<std::pair<double, QString>> &records)
    {
        if (!CreateNotesTable(dir()).ok())
            return false;
        if (!OpenTable(notesPath(), NotesTable()).ok())
            return false;
        for (const auto &[date, text] : records) {
            if (!AddRecord({Value::ofDateTime(date), Value::ofText(Cp936(text))}).ok())
                return false;
        }
        return true;
    }

private Q_SLOTS:
    void initTestCase()
    {
        SetFatalHandler(&storetest::ThrowFatal);
        SetSyncEnabled(false);
    }
    void init() { QVERIFY(newFolder()); }
    void cleanup() { dropFolder(); }

    void match_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("start");   // byte position of the earliest match; -1 none
        QTest::addColumn<int>("length");

        QTest::newRow("Latin letters regardless of case") << u"Call Bob AT noon"_s << u"bob at"_s << 5 << 3;
        QTest::newRow("upper case query") << u"meeting notes"_s << u"NOTES"_s << 8 << 5;
        QTest::newRow("capitals found before small letters") << u"zzABC abc"_s << u"abc"_s << 2 << 3;
        QTest::newRow("a near miss, then the match") << u"abx ABC"_s << u"abc"_s << 4 << 3;
        QTest::newRow("Chinese word") << u"上午开会，下午写周报"_s << u"周报"_s << 16 << 4;
        QTest::newRow("every word, earliest shown") << u"上午开会，下午写周报"_s << u"周报 开会"_s << 4 << 4;
        QTest::newRow("ideographic space separates")
            << u"上午开会，下午写周报"_s << u"周报　开会"_s << 4 << 4;
        QTest::newRow("one word missing") << u"上午开会，下午写周报"_s << u"开会 电话"_s << -1 << 0;
        QTest::newRow("no match") << u"上午开会"_s << u"晚上"_s << -1 << 0;
        QTest::newRow("empty box") << u"上午开会"_s << QString() << -1 << 0;
        QTest::newRow("only spaces") << u"上午 开会"_s << u"  　 "_s << -1 << 0;
        // 癮 is B0 61: its second byte is the letter a.
        QTest::newRow("letter against a second byte") << u"癮"_s << u"a"_s << -1 << 0;
        QTest::newRow("capital against a second byte") << u"癮"_s << u"A"_s << -1 << 0;
        QTest::newRow("letter after a double-byte character") << u"癮a"_s << u"A"_s << 2 << 1;
        // 癆 is B0 41: folding case inside a character would make it 癮.
        QTest::newRow("second bytes never fold") << u"癮"_s << u"癆"_s << -1 << 0;
        // 的的 is B5 C4 B5 C4; 牡 is C4 B5, the middle of the two.
        QTest::newRow("no match across two characters") << u"的的"_s << u"牡"_s << -1 << 0;
        QTest::newRow("found past a straddling place") << u"的的牡"_s << u"牡"_s << 4 << 2;
        QTest::newRow("digits and punctuation") << u"3月5日 9:30 开会"_s << u"9:30"_s << 7 << 4;
        QTest::newRow("word longer than the note") << u"会"_s << u"开会"_s << -1 << 0;
    }
    void match()
    {
        QFETCH(QString, note);
        QFETCH(QString, query);
        QFETCH(int, start);
        QFETCH(int, length);
        const NoteQuery q(Cp936(query));
        const NoteQuery::Match m = q.match(Cp936(note));
        QCOMPARE(m.start, qsizetype(start));
        QCOMPARE(m.length, qsizetype(length));
        QCOMPARE(q.isEmpty(), query.trimmed().isEmpty());
    }

    void lineAroundAMatch_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("line");

        QTest::newRow("one line") << u"上午开会"_s << u"开会"_s << u"上午开会"_s;
        QTest::newRow("middle line") << u"买菜\r\n上午开会\r\n写周报"_s << u"开会"_s << u"上午开会"_s;
        QTest::newRow("first line") << u"买菜\r\n上午开会"_s << u"菜"_s << u"买菜"_s;
        QTest::newRow("last line, bare LF") << u"买菜\n写周报"_s << u"周报"_s << u"写周报"_s;
    }
    void lineAroundAMatch()
    {
        QFETCH(QString, note);
        QFETCH(QString, query);
        QFETCH(QString, line);
        const QByteArray bytes = Cp936(note);
        const NoteQuery::Match m = NoteQuery(Cp936(query)).match(bytes);
        QVERIFY(m);
        qsizetype start = -1;
        qsizetype length = -1;
        core::LineAround(bytes, m.start, start, length);
        QCOMPARE(bytes.mid(start, length), Cp936(line));
    }

    // Read from a real file: one entry per day, the first record's note,
    // newest day first; the table's current record is left where it stood.
    void dayNotesAreTheFirstRecordOfEachDay()
    {
        QVERIFY(openNotes({{45000, u"第一天"_s},
                           {45002, u"第三天"_s},
                           {45001.25, u"第二天，早上"_s},          // a time of day: still its day
                           {45000.5, u"第一天的第二条：周报"_s},   // never shown
                           {45003, QString()}}));
        GoTo(3);
        std::vector<DayNote> notes;
        QVERIFY(ReadDayNotes(&WholeDay, notes));
        QCOMPARE(CurrentRecordNumber(), 3);
        QCOMPARE(notes.size(), std::size_t(4));
        const double days[] = {45003, 45002, 45001, 45000};
        const QString texts[] = {QString(), u"第三天"_s, u"第二天，早上"_s, u"第一天"_s};
        for (std::size_t i = 0; i < notes.size(); ++i) {
            QCOMPARE(notes[i].day, days[i]);
            QCOMPARE(notes[i].note, Cp936(texts[i]));
        }

        std::vector<double> marked;
        QVERIFY(ReadNotedDays(&WholeDay, marked));
        QCOMPARE(marked, (std::vector<double>{45002, 45001, 45000}));

        // The later record of day 45000 holds the word; the day's note does not.
        DayNoteIndex index;
        QVERIFY(index.load(&WholeDay));
        QVERIFY(index.search(NoteQuery(Cp936(u"周报"))).empty());
        const std::vector<NoteHit> hits = index.search(NoteQuery(Cp936(u"天")));
        QCOMPARE(hits.size(), std::size_t(3));
        QCOMPARE(hits[0].day, 45002.0);
        QCOMPARE(hits[2].day, 45000.0);
    }

    void aTableThatIsNotOpenHasNoNotes()
    {
        std::vector<DayNote> notes{{1.0, "x"}};
        QVERIFY(ReadDayNotes(&WholeDay, notes));
        QVERIFY(notes.empty());
    }

    // A 日期 that is not a date-time: the caller raises the fatal error.
    void aRecordOfTheWrongTypeIsReported()
    {
        const QString path = notesPath();
        QVERIFY(CreateRecordFileAt(path, {{NoteDateField(), 3, 0}, {NoteTextField(), 10, 512}}, false).ok());
        QVERIFY(OpenTable(path, NotesTable()).ok());
        QVERIFY(AddRecord({Value::ofInteger(7), Value::ofText("a")}).ok());
        std::vector<DayNote> notes;
        QVERIFY(!ReadDayNotes(&WholeDay, notes));
        QVERIFY(notes.empty());
        std::vector<double> days;
        QVERIFY(!ReadNotedDays(&WholeDay, days));
    }

    // The day notes tell the index what they store; the index keeps its order
    // and a list built earlier can tell it is out of date.
    void theIndexFollowsStoredNotes()
    {
        QVERIFY(openNotes({{45000, u"周一开会"_s}, {45002, u"周三开会"_s}}));
        DayNoteIndex index;
        index.put(45001, "ignored");   // not loaded: the load reads the table
        QVERIFY(index.load(&WholeDay));
        QCOMPARE(index.size(), 2);
        const NoteQuery meeting(Cp936(u"开会"));
        QCOMPARE(index.search(meeting).size(), std::size_t(2));

        std::uint64_t generation = index.generation();
        index.put(45001, Cp936(u"周二也开会"));
        QVERIFY(index.generation() != generation);
        index.put(45000, Cp936(u"周一休息"));
        index.put(45005, Cp936(u"周六开会"));
        const std::vector<NoteHit> hits = index.search(meeting);
        QCOMPARE(hits.size(), std::size_t(3));
        QCOMPARE(hits[0].day, 45005.0);
        QCOMPARE(hits[1].day, 45002.0);
        QCOMPARE(hits[2].day, 45001.0);
        QCOMPARE(hits[2].note.mid(hits[2].matchStart, hits[2].matchLength), Cp936(u"开会"));
        QCOMPARE(index.noteOf(45000), Cp936(u"周一休息"));
        QCOMPARE(index.noteOf(45004), QByteArray());

        generation = index.generation();
        index.clear();
        QVERIFY(!index.isLoaded());
        QVERIFY(index.generation() != generation);
        QVERIFY(index.search(meeting).empty());
    }
};

QTEST_GUILESS_MAIN(TestSearch)
#include "tst_search.moc"
