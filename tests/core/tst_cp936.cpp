// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The one code page 936 converter: each call converts as a converter made
// for it alone would, whatever the calls before it left behind, on any thread.

#include "core/cp936.h"

#include <QStringDecoder>
#include <QStringEncoder>
#include <QTest>

#include <thread>

using namespace Qt::Literals::StringLiterals;

namespace {

// Each call builds a new GBK encoder, which gives the result that a converter with no earlier
// calls would give; fits says whether every character had an encoding.
QByteArray freshEncode(QStringView text, bool *fits = nullptr)
{
    QStringEncoder encoder("GBK");
    const QByteArray bytes = encoder(text);
    if (fits)
        *fits = !encoder.hasError();
    return bytes;
}

// Each call builds a new GBK decoder, so no bytes from an earlier call can join this one's.
QString freshDecode(QByteArrayView bytes)
{
    QStringDecoder decoder("GBK");
    return decoder(bytes);
}

}   // namespace

class TestCp936 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void callsStartClean_data();
    void callsStartClean();
    void eachThreadItsOwn();
};

void TestCp936::callsStartClean_data()
{
    // Each row is converted right after the one before it.
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("a text") << u"日期"_s << QByteArray("\xC8\xD5\xC6\xDA");
    // The bytes end on a lead byte; the next row decodes its trail byte, which must not complete
    // it.
    QTest::newRow("lead byte cut off at the end") << u"a"_s << QByteArray("a\xC8");
    QTest::newRow("its trail byte next") << QString() << QByteArray("\xD5\xC6\xDA");
    QTest::newRow("no encoding") << u"ꙮ"_s << QByteArray("\x81\x30");
    QTest::newRow("a text after one without encoding") << u"日期"_s << QByteArray("\xC8\xD5\xC6\xDA");
    // A lone high surrogate ends the text; the letter in the next row must not be paired with it.
    QTest::newRow("high surrogate at the end") << u"a\xD83D"_s << QByteArray("a");
    QTest::newRow("a letter next") << u"x"_s << QByteArray("x");
    // A literal question mark still counts as fitting, so FitsCp936 must not take it for a
    // replaced character.
    QTest::newRow("euro and a real question mark") << u"€?"_s << QByteArray("\x80?");
}

void TestCp936::callsStartClean()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);

    bool fits = false;
    // The expected bytes and fit come from a fresh converter, not from the bytes column, which
    // feeds only the decoding check.
    const QByteArray expected = freshEncode(text, &fits);
    QCOMPARE(core::ToCp936(text), expected);
    QCOMPARE(core::FitsCp936(text), fits);
    QCOMPARE(core::FromCp936(bytes), freshDecode(bytes));
}

void TestCp936::eachThreadItsOwn()
{
    const QByteArray task = freshEncode(u"任务完成");
    const QString note = freshDecode("\xCA\xC2\xCE\xF1");
    // Both threads run this loop at the same time, up to 2000 rounds each, and stop at the first
    // mismatch.
    const auto convert = [&](bool &same) {
        same = true;
        for (int i = 0; i < 2000 && same; ++i) {
            same = core::ToCp936(u"任务完成") == task && core::FromCp936("\xCA\xC2\xCE\xF1") == note
                && !core::FitsCp936(u"ꙮ") && core::FitsCp936(u"序号");
        }
    };
    bool inThread = false;
    bool here = false;
    // std::thread copies its arguments, so std::ref is needed for the thread to set inThread
    // itself.
    std::thread other(convert, std::ref(inThread));
    convert(here);
    other.join();
    QVERIFY(inThread);
    QVERIFY(here);
    // This confirms that the reference decode gives the expected text.
    QCOMPARE(note, u"事务"_s);
}

QTEST_GUILESS_MAIN(TestCp936)
#include "tst_cp936.moc"
