// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "fixture.h"
#include "testconfig.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QFileInfo>
#include <QProcess>

using namespace Qt::StringLiterals;

namespace {

// What the program folder holds when the program starts.
enum class Folder { Empty, NotesWithIntegerDate, NotesNotARecordFile, OpenInThisProcess };

}   // namespace

// Registering Folder as a metatype is what lets it serve as a QTest data column, in
// addColumn<Folder> and QFETCH below.
Q_DECLARE_METATYPE(Folder)

class TestStartup : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // File sizes equal to the header sizes show that both files were created with nothing after
    // their headers.
    void firstStartCreatesBothFilesAndShowsToday()
    {
        MainWindowFixture f;
        QVERIFY(f.start());
        QCOMPARE(QFileInfo(f.path("shiwu.edb")).size(), ondisk::kNotesHeaderSize);
        QCOMPARE(QFileInfo(f.path("renwu.edb")).size(), ondisk::kTasksHeaderSize);
        QCOMPARE(f.notes(), QList<ondisk::Note>());
        QCOMPARE(ondisk::ReadTasks(f.path("renwu.edb")), QList<ondisk::Task>());
        QCOMPARE(platform::WindowWidget(platform::Window::Main)->windowTitle(),
                 QString::fromUtf16(testconfig::kCaption));
        QCOMPARE(f.shownNote(), QString());
        QCOMPARE(qobject_cast<QAbstractItemView *>(f.control("选择列表框_任务"))->model()->rowCount(), 0);
        QVERIFY(qobject_cast<QAbstractButton *>(f.control("单选框_未完成"))->isChecked());
        QCOMPARE(f.picker()->date(), QDate(2026, 12, 11));
        QCOMPARE(QApplication::focusWidget(), f.control("按钮_添加"));
    }

    void everyStartShowsTodayAndKeepsTheOtherFile()
    {
        MainWindowFixture f;
        // Only notes are seeded, so the start must make "renwu.edb" with its header alone and
        // leave the note for 2026-12-11 as it is.
        QVERIFY(f.seedNotes({{Day(2026, 12, 11), u"今天"_s}}));
        QVERIFY(f.start());   // only "renwu.edb" is missing
        QCOMPARE(f.shownNote(), u"今天"_s);
        QCOMPARE(QFileInfo(f.path("renwu.edb")).size(), ondisk::kTasksHeaderSize);
        QCOMPARE(ondisk::ReadTasks(f.path("renwu.edb")), QList<ondisk::Task>());
        // The day is moved forward before stopping, so the restart showing 2026-12-11 again proves
        // the moved-to day is not carried over between starts.
        f.click("按钮_后一天");
        QVERIFY(f.stop());

        QVERIFY(f.start());
        QCOMPARE(currentDate, Day(2026, 12, 11));
        QCOMPARE(f.shownNote(), u"今天"_s);
    }

    void startInAChildProcess_data()
    {
        QTest::addColumn<Folder>("folder");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("says");
        QTest::addColumn<bool>("namesTheFile");   // the message names "shiwu.edb" with its path
        QTest::addColumn<bool>("shown");          // the main window came up

        // Each row gives what the folder holds, then the child's exit code, text its output must
        // contain, whether that output names the notes path, and whether it contains "shown".
        QTest::newRow("normal end") << Folder::Empty << 0 << u"shown"_s << false << true;
        QTest::newRow("wrong field type")
            << Folder::NotesWithIntegerDate << 255
            << u"错误\n运行时出错!\r\n\r\n错误代码：5\r\n\r\n错误信息：数据或数组类型不匹配\r\n"_s << false
            << false;
        QTest::newRow("not a record file") << Folder::NotesNotARecordFile << 255
                                           << u"错误\n运行时出错!\r\n\r\n错误信息："_s << true << false;
        // Titled as what it is, not as the main window, so it does not pass for the program itself.
        QTest::newRow("second copy")
            << Folder::OpenInThisProcess << 0
            << u"Quillmere 已在运行\nQuillmere 已在另一个窗口中打开日程，请切换到那个窗口。"_s << false
            << false;
    }

    void startInAChildProcess()
    {
        QFETCH(Folder, folder);
        QFETCH(int, exitCode);
        QFETCH(QString, says);
        QFETCH(bool, namesTheFile);
        QFETCH(bool, shown);

        MainWindowFixture f;
        const QString notes = f.path("shiwu.edb");
        switch (folder) {
        case Folder::Empty:
            break;
        case Folder::NotesWithIntegerDate: {
            store::FieldDescriptor date{platform::ToCp936(u"日期"), 3, 20};
            store::FieldDescriptor text{platform::ToCp936(u"事务"), 10, 512};
            QVERIFY(store::CreateRecordFile(platform::ToCp936(f.path("shiwu")), {date, text}).ok());
            QVERIFY(store::OpenTable(notes, store::NotesTable()).ok());
            // The one record stores an integer with Value::ofInteger where the notes hold a
            // date-time elsewhere in these tests.
            QVERIFY(store::AddRecord({store::Value::ofInteger(46000)}).ok());
            // Closed here, so this process keeps no table open once the child starts; only the
            // OpenInThisProcess row keeps the folder in use.
            store::CloseAllTables();
            break;
        }
        case Folder::NotesNotARecordFile: {
            QFile file(notes);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // The 21 bytes are the whole string, so the file holds that text and nothing else.
            QCOMPARE(file.write("not a schedule at all"), 21);
            break;
        }
        case Folder::OpenInThisProcess:
            // The program now runs in this process on the same folder, which makes the child the
            // second copy.
            QVERIFY(f.start());
            break;
        }
        // Taken before the child runs, so that 517 and 522 can tell whether the child created the
        // notes file or had to leave it untouched.
        READ_OR_FAIL(notesBefore, ondisk::ReadEntry(notes));

        QProcess child;
        // The child gets the folder as f.path("") and the word "close"; its standard output is
        // what the checks below read.
        child.start(QStringLiteral(MAINWIN_CHILD), {f.path(""), u"close"_s});
        // The child may take up to 60000 ms, one minute, before the test fails.
        QVERIFY(child.waitForFinished(60000));
        // The box shows its line breaks without the carriage returns.
        const QString out = QString::fromUtf8(child.readAllStandardOutput()).remove(u'\r');
        says.remove(u'\r');
        QVERIFY2(out.contains(says), qPrintable(out + QString::fromUtf8(child.readAllStandardError())));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), exitCode);

        // The comparison with == checks absence as strictly as presence: the path must appear only
        // in the rows that say so.
        QVERIFY2(out.contains(notes) == namesTheFile, qPrintable(out));
        QVERIFY2(out.contains(u"shown"_s) == shown, qPrintable(out));
        // Kind::None means no notes file existed before the child ran, which among these rows is
        // only the Empty folder.
        if (notesBefore.kind == ondisk::Entry::Kind::None) {
            // The files are made at the first start.
            QCOMPARE(f.notes(), QList<ondisk::Note>());
            QCOMPARE(ondisk::ReadTasks(f.path("renwu.edb")), QList<ondisk::Task>());
        } else {
            QCOMPARE(ondisk::ReadEntry(notes), notesBefore);   // never created over, never cut
        }
    }
};

// The moc include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TestStartup)
#include "tst_startup.moc"
