// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "taskfixture.h"

#include <QClipboard>
#include <QInputMethodEvent>

#include <memory>

namespace {

// Tests the window that names a task, opened from the list to add a task or rename the selected
// one, against a table that init seeds with one task, 旧名. Each outcomes row picks an edit and a
// way to close the window. It then checks what the window handed back in taskText and
// taskNameChanged, and what the file and the list hold afterwards. nameLimit checks the 50-byte
// CP936 cap on typed and pasted names. unfinishedCompositionIsKept checks that input-method text
// still being composed is stored when OK is clicked.
enum class Edit { None, Type, TypeAndUndo, TypeAndEmpty };
enum class Close { Ok, Cancel, CloseBox, Esc, EnterThenOk, EnterThenEsc };

// The one seeded task's name, which the rename box starts with and which the file keeps whenever
// no new name is accepted.
const QString kOld = u"旧名"_s;

}   // namespace

// These declarations let QTest::addColumn and QFETCH carry the two enums as row data.
Q_DECLARE_METATYPE(Edit)
Q_DECLARE_METATYPE(Close)

class TestTaskNameWindow : public WindowTest<TaskListFixture>
{
    Q_OBJECT

    static QWidget *box() { return TaskListFixture::nameControl(TaskListFixture::kNameBox); }
    static void clickOk() { QTest::mouseClick(TaskListFixture::nameControl("按钮_确定"), Qt::LeftButton); }

    // Opens the window to add (添加) or to rename the one task (编辑); true
    // when it opened and went again with every check in `drive` passed.
    [[nodiscard]] bool open(bool rename, const std::function<void()> &drive)
    {
        // Rename needs a selected line, because the edit button with nothing selected shows a
        // message instead of the window.
        if (rename)
            f->clickText(0);
        return f->withNameWindow([rename] { TaskListFixture::click(rename ? "按钮_编辑" : "按钮_添加"); },
                                 drive);
    }

private Q_SLOTS:
    void init()
    {
        WindowTest::init();
        // The base init runs first, so every row starts from a fresh file holding just "1 旧名".
        QVERIFY(f->start({{kOld}}));
    }

    void outcomes_data()
    {
        QTest::addColumn<bool>("rename");
        QTest::addColumn<Edit>("edit");
        QTest::addColumn<Close>("close");
        QTest::addColumn<QString>("handedBack");   // taskText once the window is gone
        // Set whenever the box was edited, even if the text ends as it began, is emptied or is
        // thrown away.
        QTest::addColumn<bool>("changed");
        QTest::addColumn<QStringList>("after");   // the file and the list

        const QStringList kept{u"1 旧名"_s};
        const QStringList renamed{u"1 旧名新"_s};
        const QStringList added{u"1 旧名"_s, u"2 新"_s};

        QTest::newRow("rename, OK untouched")
            << true << Edit::None << Close::Ok << QString() << false << kept;
        // Typing appends to the box, so renaming gives 旧名 + 新 = 旧名新. Adding starts from an empty
        // box and gives just 新.
        QTest::newRow("rename, OK after typing")
            << true << Edit::Type << Close::Ok << u"旧名新"_s << true << renamed;
        QTest::newRow("rename, OK after typing and undoing")
            << true << Edit::TypeAndUndo << Close::Ok << kOld << true << kept;
        QTest::newRow("rename, OK emptied")
            << true << Edit::TypeAndEmpty << Close::Ok << QString() << true << kept;
        QTest::newRow("rename, Cancel untouched")
            << true << Edit::None << Close::Cancel << QString() << false << kept;
        QTest::newRow("rename, Cancel after typing")
            << true << Edit::Type << Close::Cancel << QString() << true << kept;
        QTest::newRow("rename, close box untouched")
            << true << Edit::None << Close::CloseBox << QString() << false << kept;
        // After typing, the close box and Esc hand back the old name while Cancel hands back
        // nothing. The file is kept either way.
        QTest::newRow("rename, close box after typing")
            << true << Edit::Type << Close::CloseBox << kOld << true << kept;
        QTest::newRow("rename, Esc untouched")
            << true << Edit::None << Close::Esc << QString() << false << kept;
        QTest::newRow("rename, Esc after typing") << true << Edit::Type << Close::Esc << kOld << true << kept;
        QTest::newRow("rename, Enter then OK")
            << true << Edit::Type << Close::EnterThenOk << u"旧名新"_s << true << renamed;

        QTest::newRow("add, OK untouched") << false << Edit::None << Close::Ok << QString() << false << kept;
        QTest::newRow("add, OK after typing") << false << Edit::Type << Close::Ok << u"新"_s << true << added;
        QTest::newRow("add, OK emptied")
            << false << Edit::TypeAndEmpty << Close::Ok << QString() << true << kept;
        QTest::newRow("add, Cancel after typing")
            << false << Edit::Type << Close::Cancel << QString() << true << kept;
        QTest::newRow("add, close box after typing")
            << false << Edit::Type << Close::CloseBox << QString() << true << kept;
        QTest::newRow("add, Esc after typing")
            << false << Edit::Type << Close::Esc << QString() << true << kept;
        QTest::newRow("add, Enter then Esc")
            << false << Edit::Type << Close::EnterThenEsc << QString() << true << kept;
        QTest::newRow("add, Enter then OK")
            << false << Edit::Type << Close::EnterThenOk << u"新"_s << true << added;
    }
    void outcomes()
    {
        QFETCH(bool, rename);
        QFETCH(Edit, edit);
        QFETCH(Close, close);
        QFETCH(QString, handedBack);
        QFETCH(bool, changed);
        QFETCH(QStringList, after);

        QVERIFY(open(rename, [&] {
            QCOMPARE(f->nameBoxText(), rename ? kOld : QString());
            // Focus reaches the box only once the window is shown, so this waits for it.
            QTRY_COMPARE(QApplication::focusWidget(), box());
            if (edit != Edit::None)
                f->type(box(), u"新"_s);
            if (edit == Edit::TypeAndUndo)
                QTest::keyClick(box(), Qt::Key_Backspace);
            if (edit == Edit::TypeAndEmpty) {
                // Select-all then Delete empties the box. Accepting an empty name stores nothing,
                // for both adding and renaming.
                QTest::keyClick(box(), Qt::Key_A, Qt::ControlModifier);
                QTest::keyClick(box(), Qt::Key_Delete);
                QCOMPARE(f->nameBoxText(), QString());
            }
            if (close == Close::EnterThenOk || close == Close::EnterThenEsc) {
                QTest::keyClick(box(), Qt::Key_Return);
                // A close asked for from a handler would be done by now.
                QVERIFY(PostedEventsHandled());
                // Enter alone must leave the window open, so the OK or Esc that follows decides
                // the outcome.
                QVERIFY(platform::IsLoaded(Window::TaskName));
            }
            switch (close) {
            case Close::Ok:
            case Close::EnterThenOk:
                clickOk();
                break;
            case Close::Cancel:
                QTest::mouseClick(f->nameControl("按钮_取消"), Qt::LeftButton);
                break;
            case Close::CloseBox:
                // Closing the window directly acts as the title bar's close box would.
                f->nameWindow()->close();
                break;
            case Close::Esc:
            case Close::EnterThenEsc:
                QTest::keyClick(box(), Qt::Key_Escape);
                break;
            }
        }));

        // The window leaves the name as CP936 bytes in taskText, so it is decoded before it is
        // compared.
        QCOMPARE(platform::FromCp936(taskText), handedBack);
        QCOMPARE(taskNameChanged, changed);
        QCOMPARE(f->records(), after);
        // The one seeded task is not done and new tasks are unchecked, so the not-done list
        // matches the records line for line.
        QCOMPARE(f->shown(), after);
    }

    // The file keeps 50 bytes of a name; the box takes no more, and never
    // half a character, so the list shows exactly what is stored.
    void nameLimit_data()
    {
        QTest::addColumn<bool>("paste");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("kept");
        // In CP936 each 汉 takes 2 bytes, so 25 of them fill the 50. "a" plus 25 is 51 bytes, and
        // the last 汉 is dropped to leave 49. "ab" plus 24 is exactly 50 and kept whole. A paste of
        // 30, 60 bytes, is cut to 25.
        const QString han25 = QString(25, u'汉');
        QTest::newRow("typed, 51 bytes ending in a character")
            << false << u"a"_s + han25 << u"a"_s + QString(24, u'汉');
        QTest::newRow("typed, exactly 50 bytes")
            << false << u"ab"_s + QString(24, u'汉') << u"ab"_s + QString(24, u'汉');
        QTest::newRow("pasted, 60 bytes") << true << QString(30, u'汉') << han25;
    }
    void nameLimit()
    {
        QFETCH(bool, paste);
        QFETCH(QString, input);
        QFETCH(QString, kept);
        QVERIFY(open(false, [&] {
            if (paste) {
                QApplication::clipboard()->setText(input);
                QTest::keyClick(box(), Qt::Key_V, Qt::ControlModifier);
            } else {
                f->type(box(), input);
            }
            QCOMPARE(f->nameBoxText(), kept);
            clickOk();
        }));
        // Record 2 is the added task. Its stored bytes must equal the CP936 encoding of what the
        // box kept.
        QCOMPARE(f->storedName(2), platform::ToCp936(kept));
        QCOMPARE(f->shown().value(1), u"2 "_s + kept);
        // Choosing the filter rebuilds the list from the file, so this checks the name as read
        // back from storage.
        f->click("单选框_未完成");
        QCOMPARE(f->shown().value(1), u"2 "_s + kept);
    }

    void unfinishedCompositionIsKept()
    {
        QVERIFY(open(false, [&] {
            QTRY_COMPARE(QApplication::focusWidget(), box());
            f->type(box(), u"开"_s);
            // An input method event with preedit text 会 and no commit string leaves 会 still being
            // composed when OK is clicked. The record shows it stored after 开.
            QInputMethodEvent composing(u"会"_s, {});
            QCoreApplication::sendEvent(box(), &composing);
            clickOk();
        }));
        QCOMPARE(f->records(), (QStringList{u"1 旧名"_s, u"2 开会"_s}));
    }
};

// Builds the application object the windows need and runs every private slot, each preceded by
// init.
QTEST_MAIN(TestTaskNameWindow)
#include "tst_tasknamewindow.moc"
