// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// A handler bound to a control name that its window lacks would never run. In
// a test build the name stops the program, named, when the window loads or,
// for a window already loaded, when it is bound.

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestBindings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void boundNameMustExist_data();
    void boundNameMustExist();
};

void TestBindings::boundNameMustExist_data()
{
    QTest::addColumn<QString>("when");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QStringList>("said");   // what the child says after its start
    QTest::newRow("a control of the window")
        << u"before"_s << u"按钮_添加"_s << true << QStringList{u"created"_s, u"bound"_s};
    QTest::newRow("misspelt, bound before the load: no creation handler runs")
        << u"before"_s << u"按钮_添家"_s << false << QStringList{};
    QTest::newRow("a control of the other window") << u"before"_s << u"编辑框1"_s << false << QStringList{};
    QTest::newRow("misspelt, bound while the window is loaded")
        << u"after"_s << u"单选框_末完成"_s << false << QStringList{u"created"_s};
}

void TestBindings::boundNameMustExist()
{
    QFETCH(QString, when);
    QFETCH(QString, name);
    QFETCH(bool, exists);
    QFETCH(QStringList, said);

    QTemporaryDir elsewhere;
    QProcess child;
    child.setWorkingDirectory(elsewhere.path());
    child.start(QString::fromUtf8(PLATFORM_CHILD), {u"bind"_s, when, name});
    QVERIFY2(child.waitForFinished(60000), "the child did not end");
    const QStringList lines = QString::fromUtf8(child.readAllStandardOutput())
                                  .split(u'\n', Qt::SkipEmptyParts);
    const QString errors = QString::fromUtf8(child.readAllStandardError());
    QCOMPARE(lines.mid(2), said);

    const QString report = u"no control named \"%1\""_s.arg(name);
    if (exists) {
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        QVERIFY2(!errors.contains(report), qPrintable(errors));
    } else {
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);
        QVERIFY2(errors.contains(report), qPrintable(errors));
    }
}

QTEST_GUILESS_MAIN(TestBindings)
#include "tst_bindings.moc"
