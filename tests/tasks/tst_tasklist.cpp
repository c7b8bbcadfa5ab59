// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "taskfixture.h"

#include "sync/history.h"
#include "sys/fileio.h"

#include <memory>

namespace {

// X, Y and Z added in that order, Y done.
const QList<SeedTask> kXYZ = {{u"买菜"_s}, {u"写信"_s, true}, {u"修车"_s}};
const QStringList kXYZRecords = {u"1 买菜"_s, u"2 写信 √"_s, u"3 修车"_s};

}   // namespace

class TestTaskList : public WindowTest<TaskListFixture>
{
    Q_OBJECT

private Q_SLOTS:
    void filters_data()
    {
        QTest::addColumn<QByteArray>("radio");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("not done, clicked while checked")
            << QByteArray("单选框_未完成") << QStringList{u"1 买菜"_s, u"3 修车"_s};
        QTest::newRow("done") << QByteArray("单选框_已完成") << QStringList{u"2 写信 √"_s};
        QTest::newRow("all") << QByteArray("单选框_全部")
                             << QStringList{u"1 买菜"_s, u"2 写信 √"_s, u"3 修车"_s};
    }
    void filters()
    {
        QFETCH(QByteArray, radio);
        QFETCH(QStringList, expected);
        QVERIFY(f->start(kXYZ));
        QCOMPARE(f->shown(), (QStringList{u"1 买菜"_s, u"3 修车"_s}));

        f->clickText(1);
        QCOMPARE(f->selected(), 1);
        f->click(radio.constData());
        QCOMPARE(f->shown(), expected);
        QCOMPARE(f->selected(), -1);
        QCOMPARE(f->records(), kXYZRecords);
    }

    void emptyTableListsNothing()
    {
        QVERIFY(f->start({}));
        for (const char *radio : {"单选框_已完成", "单选框_全部", "单选框_未完成"}) {
            f->click(radio);
            QCOMPARE(f->shown(), QStringList());
        }
    }

    void tickUnderNotDoneKeepsTheItemUntilRebuilt()
    {
        QVERIFY(f->start(kXYZ));
        f->clickCheckBox(1);
        QCOMPARE(f->shown(), (QStringList{u"1 买菜"_s, u"3 修车 √"_s}));
        QCOMPARE(f->selected(), 1);
        QCOMPARE(f->records(), (QStringList{u"1 买菜"_s, u"2 写信 √"_s, u"3 修车 √"_s}));

        f->click("单选框_未完成");
        QCOMPARE(f->shown(), QStringList{u"1 买菜"_s});
    }

    // The space key toggles the focused item's box even when nothing is
    // selected; that mark must reach the file like any other.
    void spaceOnUnselectedItemStoresTheMark()
    {
        QVERIFY(f->start(kXYZ));
        f->clickText(1);
        f->clickText(1, Qt::ControlModifier);
        QCOMPARE(f->selected(), -1);
        QTest::keyClick(f->list(), Qt::Key_Space);
        QCOMPARE(f->shown(), (QStringList{u"1 买菜"_s, u"3 修车 √"_s}));
        QCOMPARE(f->records(), (QStringList{u"1 买菜"_s, u"2 写信 √"_s, u"3 修车 √"_s}));
    }

    void deleteRenumbersTheItemsAfterIt()
    {
        QVERIFY(f->start(kXYZ));
        f->click("单选框_全部");
        f->clickText(0);
        f->click("按钮_删除");
        QCOMPARE(f->records(), (QStringList{u"2 写信 √"_s, u"3 修车"_s}));
        QCOMPARE(f->shown(), (QStringList{u"1 写信 √"_s, u"2 修车"_s}));
        QCOMPARE(f->selected(), -1);

        // Each item must still name its own record: Z is now record 2, Y record 1.
        f->clickCheckBox(1);
        f->clickCheckBox(0);
        QCOMPARE(f->records(), (QStringList{u"2 写信"_s, u"3 修车 √"_s}));
        QCOMPARE(f->shown(), (QStringList{u"1 写信"_s, u"2 修车 √"_s}));
    }

    // Every change the list stores goes into this computer's history, with
    // the version it replaced: what the merge of a conflict copy decides by.
    void everyChangeGoesIntoTheHistory()
    {
        namespace history = store::history;
        using Verdict = history::Knowledge::Verdict;
        QVERIFY(f->start(kXYZ));
        QVERIFY(history::Started());
        f->click("单选框_全部");
        QVERIFY(f->addTask(u"寄包裹"_s));
        f->clickText(1);
        QVERIFY(f->withNameWindow([this] { f->click("按钮_编辑"); },
                                  [this] {
                                      f->type(f->nameControl(TaskListFixture::kNameBox), u"给妈妈"_s);
                                      QTest::mouseClick(f->nameControl("按钮_确定"), Qt::LeftButton);
                                  }));
        f->clickCheckBox(0);
        f->clickText(2);
        f->click("按钮_删除");
        QCOMPARE(f->records(), (QStringList{u"1 买菜 √"_s, u"2 写信给妈妈 √"_s, u"4 寄包裹"_s}));

        const history::Knowledge &known = history::Known();
        const auto cp = [](const QString &t) {
            return platform::ToCp936(t);
        };
        const auto added = known.taskOf(4, cp(u"寄包裹"_s), false);
        QVERIFY(added);
        QCOMPARE(added->writer, history::Self());   // added here: known by this computer's serial
        QCOMPARE(known.taskPresence(*added, history::Version::task(cp(u"寄包裹"_s), false)), Verdict::Mine);
        const auto renamed = known.taskOf(2, cp(u"写信给妈妈"_s), true);
        QVERIFY(renamed);
        QCOMPARE(known.taskName(*renamed, cp(u"写信"_s), cp(u"写信给妈妈"_s)), Verdict::Theirs);
        const auto ticked = known.taskOf(1, cp(u"买菜"_s), true);
        QVERIFY(ticked);
        QCOMPARE(known.taskDone(*ticked, false, true), Verdict::Theirs);
        const auto deleted = known.taskOf(3, cp(u"修车"_s), false);
        QVERIFY(deleted);
        QCOMPARE(known.taskPresence(*deleted, history::Version::task(cp(u"修车"_s), false)), Verdict::Theirs);
        // Tasks from before the history: each its own, known by its tag then.
        QVERIFY(*renamed != *ticked && *ticked != *deleted && renamed->writer == 0);
    }

    void addAfterDeleteNumbersByCount()
    {
        QVERIFY(f->start(kXYZ));
        f->click("单选框_全部");
        f->clickText(1);
        f->click("按钮_删除");
        QVERIFY(f->addTask(u"寄包裹"_s));
        QCOMPARE(f->records(), (QStringList{u"1 买菜"_s, u"3 修车"_s, u"3 寄包裹"_s}));
        QCOMPARE(f->shown(), (QStringList{u"1 买菜"_s, u"2 修车"_s, u"3 寄包裹"_s}));
    }

    void nothingSelected_data()
    {
        QTest::addColumn<QByteArray>("button");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("delete") << QByteArray("按钮_删除") << u"信息："_s << u"你还未选择要删除的项目！"_s;
        QTest::newRow("rename") << QByteArray("按钮_编辑") << u"未选择任务"_s << u"请选择任务"_s;
    }
    void nothingSelected()
    {
        QFETCH(QByteArray, button);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QVERIFY(f->start(kXYZ));
        MessageCatcher messages;
        f->click(button.constData());
        QTRY_COMPARE(messages.texts, QStringList{text});
        QCOMPARE(messages.titles, QStringList{title});
        QVERIFY(!platform::IsLoaded(Window::TaskName));
        QCOMPARE(f->shown(), (QStringList{u"1 买菜"_s, u"3 修车"_s}));
        QCOMPARE(f->records(), kXYZRecords);
    }

    void addUnderDoneStandsLastUnchecked()
    {
        QVERIFY(f->start(kXYZ));
        f->click("单选框_已完成");
        QVERIFY(f->addTask(u"寄包裹"_s));
        QCOMPARE(f->shown(), (QStringList{u"2 写信 √"_s, u"4 寄包裹"_s}));
        QCOMPARE(f->records(), kXYZRecords + QStringList{u"4 寄包裹"_s});
        f->click("单选框_已完成");
        QCOMPARE(f->shown(), QStringList{u"2 写信 √"_s});
    }

    void renameChangesOnlyTheName()
    {
        QVERIFY(f->start(kXYZ));
        f->click("单选框_全部");
        f->clickText(1);
        QVERIFY(f->withNameWindow([this] { f->click("按钮_编辑"); },
                                  [this] {
                                      QCOMPARE(f->nameBoxText(), u"写信"_s);
                                      f->type(f->nameControl(TaskListFixture::kNameBox), u"给妈妈"_s);
                                      QTest::mouseClick(f->nameControl("按钮_确定"), Qt::LeftButton);
                                  }));
        QCOMPARE(f->shown(), (QStringList{u"1 买菜"_s, u"2 写信给妈妈 √"_s, u"3 修车"_s}));
        QCOMPARE(f->selected(), 1);
        QCOMPARE(f->records(), (QStringList{u"1 买菜"_s, u"2 写信给妈妈 √"_s, u"3 修车"_s}));
    }

    void doubleClick_data()
    {
        QTest::addColumn<bool>("onCheckBox");
        QTest::newRow("on the check box") << true;
        QTest::newRow("on the name") << false;
    }
    void doubleClick()
    {
        QFETCH(bool, onCheckBox);
        QVERIFY(f->start(kXYZ));
        const QRect box = f->checkBoxRect(1);
        const QPoint at = onCheckBox ? box.center() : f->textPoint(1);

        bool fired = false;
        bool opened = false;
        QString openedWith;
        QTimer::singleShot(0, [&] {
            fired = true;
            opened = platform::IsLoaded(Window::TaskName);
            if (opened) {
                openedWith = f->nameBoxText();
                QTest::mouseClick(f->nameControl("按钮_取消"), Qt::LeftButton);
            }
        });
        QTest::mouseDClick(f->list()->viewport(), Qt::LeftButton, {}, at);
        QTRY_VERIFY(fired);   // also when no window opened: the timer holds references to these locals
        QVERIFY(!platform::IsLoaded(Window::TaskName));

        QCOMPARE(opened, !onCheckBox);
        if (!onCheckBox)
            QCOMPARE(openedWith, u"修车"_s);
        // Toggled twice on screen and stored twice: the mark is as before in both.
        QCOMPARE(f->shown(), (QStringList{u"1 买菜"_s, u"3 修车"_s}));
        QCOMPARE(f->records(), kXYZRecords);
    }

    void storeFailure_data()
    {
        QTest::addColumn<bool>("adding");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QStringList>("shownAfter");
        QTest::newRow("adding beyond the file size limit")
            << true << u"新任务没有添加："_s << QStringList{u"1 买菜"_s, u"3 修车"_s};
        QTest::newRow("ticking with the table closed")
            << false << u"任务的完成标记没有保存："_s << QStringList();
    }
    void storeFailure()
    {
        QFETCH(bool, adding);
        QFETCH(QString, message);
        QFETCH(QStringList, shownAfter);
        QVERIFY(f->start(kXYZ));
        MessageCatcher messages;
        {
            FileSizeLimit limit(ondisk::kTasksHeaderSize + 3 * ondisk::kTaskSize);
            QVERIFY(limit.isSet());
            if (adding) {
                QVERIFY(f->addTask(u"寄包裹"_s));
            } else {
                store::CloseAllTables();
                f->clickCheckBox(0);
            }
            QTRY_COMPARE(messages.texts.size(), 1);
            QVERIFY(limit.lift());
        }
        QVERIFY2(messages.texts[0].startsWith(message), qPrintable(messages.texts[0]));
        QVERIFY(messages.texts[0].size() > message.size());   // and why
        QCOMPARE(messages.titles, QStringList{u"任务未保存"_s});
        QCOMPARE(f->shown(), shownAfter);
        QCOMPARE(f->records(), kXYZRecords);
    }

    void startCompletesAnInterruptedDelete();
    void taskWhosePurgeFailedIsNoTask();
    void changedByAnotherProgram_data();
    void changedByAnotherProgram();
    void deletedByAnotherProgram_data();
    void deletedByAnotherProgram();
};

// A task record left marked deleted is what a delete that stopped half way
// leaves; the start completes it, and every line names its own record.
void TestTaskList::startCompletesAnInterruptedDelete()
{
    QVERIFY(f->start({{u"买菜"_s}, {u"写信"_s}, {u"修车"_s}, {u"寄包裹"_s}}, {2}));
    f->click("单选框_全部");
    QCOMPARE(f->records(), (QStringList{u"1 买菜"_s, u"3 修车"_s, u"4 寄包裹"_s}));
    QCOMPARE(f->shown(), (QStringList{u"1 买菜"_s, u"2 修车"_s, u"3 寄包裹"_s}));
    f->clickCheckBox(1);
    QCOMPARE(f->records(), (QStringList{u"1 买菜"_s, u"3 修车 √"_s, u"4 寄包裹"_s}));
}

// A delete whose purge failed leaves its task marked: listed no more, the
// lines after it still naming their own records, and taken along by the
// next purge, which renumbers every line from what it removed.
void TestTaskList::taskWhosePurgeFailedIsNoTask()
{
    const QList<SeedTask> tasks = {{u"买菜"_s}, {u"写信"_s}, {u"修车"_s}, {u"寄包裹"_s}};
    // What marking 写信 costs the store, measured on a table made alike.
    std::int64_t markUnits = 0;
    {
        QTemporaryDir scratch;
        QVERIFY(store::CreateTasksTable(scratch.path()).ok());
        QVERIFY(store::OpenTable(scratch.filePath(u"renwu.edb"_s), store::TasksTable()).ok());
        for (int i = 1; i <= 4; ++i)
            QVERIFY(store::AddRecord({store::Value::ofInteger(i), store::Value::ofText("x")}).ok());
        store::GoTo(2);
        store::io::ResetUnitsUsed();
        QVERIFY(store::DeleteRecord().ok());
        markUnits = store::io::UnitsUsed();
        store::CloseAllTables();
    }

    QVERIFY(f->start(tasks));
    f->click("单选框_全部");
    MessageCatcher messages;
    f->clickText(1);
    store::io::SetLimit(markUnits);   // the mark is made, its purge fails
    f->click("按钮_删除");
    store::io::SetLimit(std::nullopt);
    QTRY_COMPARE(messages.texts.size(), 1);
    QVERIFY2(messages.texts[0].startsWith(u"任务没有删除："_s), qPrintable(messages.texts[0]));
    QCOMPARE(f->records(), (QStringList{u"1 买菜"_s, u"2 写信 -"_s, u"3 修车"_s, u"4 寄包裹"_s}));
    QCOMPARE(f->shown(), (QStringList{u"1 买菜"_s, u"3 修车"_s, u"4 寄包裹"_s}));

    f->clickCheckBox(1);
    QCOMPARE(f->records(), (QStringList{u"1 买菜"_s, u"2 写信 -"_s, u"3 修车 √"_s, u"4 寄包裹"_s}));

    // Deleting 买菜 purges both.
    f->clickText(0);
    f->click("按钮_删除");
    QCOMPARE(f->records(), (QStringList{u"3 修车 √"_s, u"4 寄包裹"_s}));
    QCOMPARE(f->shown(), (QStringList{u"1 修车 √"_s, u"2 寄包裹"_s}));
    f->clickCheckBox(1);
    QCOMPARE(f->records(), (QStringList{u"3 修车 √"_s, u"4 寄包裹 √"_s}));
    QCOMPARE(messages.texts.size(), 1);
}

void TestTaskList::changedByAnotherProgram_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("tick") << u"tick"_s;
    QTest::newRow("rename") << u"rename"_s;
    QTest::newRow("delete") << u"delete"_s;
    QTest::newRow("add") << u"add"_s;
}

// Another program put another task file in place while the list showed the
// old one. A line of the old list may name another task in the new file, so
// an action aimed at a line is not made; a new task is added to the new file.
// Either way the list shows the file as it now is and the user is told.
void TestTaskList::changedByAnotherProgram()
{
    QFETCH(QString, action);
    READ_OR_FAIL(theirs, TaskListFixture::tasksFileOf({{u"洗衣服"_s}, {u"交电费"_s, true}}));
    QVERIFY(f->start(kXYZ));
    f->click("单选框_全部");
    f->clickText(0);
    QVERIFY(f->replaceFile(theirs));

    MessageCatcher messages;
    if (action == u"tick"_s) {
        f->clickCheckBox(2);
    } else if (action == u"rename"_s) {
        QVERIFY(f->withNameWindow([this] { f->click("按钮_编辑"); },
                                  [this] {
                                      f->type(f->nameControl(TaskListFixture::kNameBox), u"改"_s);
                                      QTest::mouseClick(f->nameControl("按钮_确定"), Qt::LeftButton);
                                  }));
    } else if (action == u"delete"_s) {
        f->click("按钮_删除");
    } else {
        QVERIFY(f->addTask(u"寄包裹"_s));
    }
    QTRY_COMPARE(messages.texts.size(), 1);
    QVERIFY2(messages.texts[0].startsWith(u"任务已被另一个程序修改"_s), qPrintable(messages.texts[0]));
    if (action == u"add"_s) {
        QCOMPARE(messages.titles, QStringList{u"任务已更新"_s});
        QCOMPARE(f->records(), (QStringList{u"1 洗衣服"_s, u"2 交电费 √"_s, u"3 寄包裹"_s}));
        QCOMPARE(f->shown(), (QStringList{u"1 洗衣服"_s, u"2 交电费 √"_s, u"3 寄包裹"_s}));
        return;
    }
    QVERIFY2(messages.texts[0].contains(u"没有执行"_s), qPrintable(messages.texts[0]));
    QCOMPARE(messages.titles, QStringList{u"任务未保存"_s});
    QCOMPARE(ondisk::ReadBytes(f->filePath()), theirs);
    QCOMPARE(f->shown(), (QStringList{u"1 洗衣服"_s, u"2 交电费 √"_s}));

    // The list is the new file's: its lines act on the right records.
    f->clickCheckBox(0);
    QCOMPARE(f->records(), (QStringList{u"1 洗衣服 √"_s, u"2 交电费 √"_s}));
    QCOMPARE(messages.texts.size(), 1);
}

void TestTaskList::deletedByAnotherProgram_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QStringList>("records");
    QTest::newRow("tick") << u"tick"_s << QStringList{u"1 买菜"_s, u"2 写信 √"_s, u"3 修车 √"_s};
    QTest::newRow("rename") << u"rename"_s << QStringList{u"1 买菜改"_s, u"2 写信 √"_s, u"3 修车"_s};
    QTest::newRow("delete") << u"delete"_s << QStringList{u"2 写信 √"_s, u"3 修车"_s};
    QTest::newRow("add") << u"add"_s << QStringList{u"1 买菜"_s, u"2 写信 √"_s, u"3 修车"_s, u"4 寄包裹"_s};
}

// Another program deleted the task file while the list showed it (a sync
// tool passing on a delete from another machine): the file comes back as
// the list shows it, the action is made into it, and the user is told once.
void TestTaskList::deletedByAnotherProgram()
{
    QFETCH(QString, action);
    QFETCH(QStringList, records);
    QVERIFY(f->start(kXYZ));
    f->click("单选框_全部");
    f->clickText(0);
    QVERIFY(QFile::remove(f->filePath()));

    MessageCatcher messages;
    if (action == u"tick"_s) {
        f->clickCheckBox(2);
    } else if (action == u"rename"_s) {
        QVERIFY(f->withNameWindow([this] { f->click("按钮_编辑"); },
                                  [this] {
                                      f->type(f->nameControl(TaskListFixture::kNameBox), u"改"_s);
                                      QTest::mouseClick(f->nameControl("按钮_确定"), Qt::LeftButton);
                                  }));
    } else if (action == u"delete"_s) {
        f->click("按钮_删除");
    } else {
        QVERIFY(f->addTask(u"寄包裹"_s));
    }
    QTRY_COMPARE(messages.titles, QStringList{u"文件已重新建立"_s});
    QVERIFY2(messages.texts[0].contains(u"renwu.edb"_s), qPrintable(messages.texts[0]));
    QCOMPARE(f->records(), records);

    // Told once: the list acts on the new file's records from then on.
    QStringList toggled = records;
    toggled[0] = toggled[0].endsWith(u" √"_s) ? toggled[0].chopped(2) : toggled[0] + u" √"_s;
    f->clickCheckBox(0);
    QCOMPARE(f->records(), toggled);
    QVERIFY(PostedEventsHandled());
    QCOMPARE(messages.texts.size(), 1);
}

QTEST_MAIN(TestTaskList)
#include "tst_tasklist.moc"
