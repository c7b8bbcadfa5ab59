// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// A found line cut to the row's width: the mark in the middle, whole, and
// what stands around it shortened from the far ends with "…".

#include "platform/searchcontrols.h"

#include <QApplication>
#include <QFontMetrics>
#include <QTest>

using namespace Qt::StringLiterals;

class TestResultList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void elideAroundMark_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("mark");
        QTest::addColumn<QString>("after");
        QTest::addColumn<int>("widthInMarks");   // the width, in widths of the mark
        QTest::addColumn<QString>("shape");      // "…" where a side is cut

        const QString longSide = u"上午开会下午写周报给客户回电话晚上买菜做饭"_s.repeated(3);
        QTest::newRow("fits: unchanged") << u"上午"_s << u"开会"_s << u"下午"_s << 10 << u"a m b"_s;
        QTest::newRow("both sides cut") << longSide << u"开会"_s << longSide << 8 << u"…a m b…"_s;
        QTest::newRow("short before: after takes the room")
            << u"上"_s << u"开会"_s << longSide << 8 << u"a m b…"_s;
        QTest::newRow("short after: before takes the room")
            << longSide << u"开会"_s << u"上"_s << 8 << u"…a m b"_s;
        QTest::newRow("mark wider than the row")
            << longSide << u"开会"_s.repeated(10) << longSide << 4 << u"m…"_s;
    }
    void elideAroundMark()
    {
        QFETCH(QString, before);
        QFETCH(QString, mark);
        QFETCH(QString, after);
        QFETCH(int, widthInMarks);
        QFETCH(QString, shape);

        QFont plainFont(u"WenQuanYi Micro Hei"_s);
        plainFont.setPixelSize(14);
        QFont boldFont = plainFont;
        boldFont.setBold(true);
        const QFontMetrics plain(plainFont);
        const QFontMetrics bold(boldFont);
        const int width = bold.horizontalAdvance(u"开会"_s) * widthInMarks;

        const platform::ElidedLine line = platform::ElideAroundMark(before, mark, after, plain, bold, width);
        const int used = plain.horizontalAdvance(line.before) + bold.horizontalAdvance(line.mark)
            + plain.horizontalAdvance(line.after);
        QVERIFY2(used <= width, qPrintable(u"%1 of %2 pixels"_s.arg(used).arg(width)));

        const QChar ellipsis(0x2026);
        if (shape == u"m…"_s) {
            QVERIFY(line.before.isEmpty() && line.after.isEmpty());
            QVERIFY(line.mark.endsWith(ellipsis));
            QVERIFY(mark.startsWith(line.mark.chopped(1)));
            return;
        }
        QCOMPARE(line.mark, mark);
        QCOMPARE(line.before.startsWith(ellipsis), shape.startsWith(ellipsis));
        QCOMPARE(line.after.endsWith(ellipsis), shape.endsWith(ellipsis));
        if (!shape.startsWith(ellipsis))
            QCOMPARE(line.before, before);
        if (!shape.endsWith(ellipsis))
            QCOMPARE(line.after, after);
        // What is kept is what stood next to the mark.
        QVERIFY(before.endsWith(line.before.startsWith(ellipsis) ? line.before.mid(1) : line.before));
        QVERIFY(after.startsWith(line.after.endsWith(ellipsis) ? line.after.chopped(1) : line.after));
        // Each cut side got at least half of the room the mark left.
        const int half = (width - bold.horizontalAdvance(mark)) / 2 - plain.horizontalAdvance(u"开"_s);
        if (line.before.startsWith(ellipsis))
            QVERIFY(plain.horizontalAdvance(line.before) >= half);
        if (line.after.endsWith(ellipsis))
            QVERIFY(plain.horizontalAdvance(line.after) >= half);
    }
};

QTEST_MAIN(TestResultList)
#include "tst_resultlist.moc"
