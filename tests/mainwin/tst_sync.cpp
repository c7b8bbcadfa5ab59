// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// A sync tool changes the data files while the window is open: what it
// wrote shows up with no action of the user, and a note being typed stays.

#include "fixture.h"

#include "platform/controls.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QDialog>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QTextCharFormat>

#include <cstdio>

using namespace Qt::StringLiterals;
using platform::Window;

namespace {

using Notes = QList<QPair<double, QString>>;
struct Task {
    QString name;
    bool done = false;
};
using Tasks = QList<Task>;

constexpr const char *kList = "选择列表框_任务";

// Fills the table open as `name` at `path`, as another program could have.
bool Fill(const QString &path, const store::Text &name, const Notes &notes, const Tasks &tasks)
{
    if (!store::OpenTable(path, name).ok())
        return false;
    bool ok = true;
    for (const auto &[date, text] : notes)
        ok = ok
            && store::AddRecord(
                   {store::Value::ofDateTime(date), store::Value::ofText(platform::ToCp936(text))})
                   .ok();
    std::int32_t number = 0;
    for (const Task &t : tasks)
        ok = ok
            && store::AddRecord({store::Value::ofInteger(++number),
                                 store::Value::ofText(platform::ToCp936(t.name)),
                                 store::Value::ofLogical(t.done)})
                   .ok();
    store::CloseTable(name);
    return ok;
}

// The bytes of a notes or tasks file made in a folder of its own.
ondisk::Checked<QByteArray> FileOf(const Notes &notes, const Tasks &tasks)
{
    QTemporaryDir elsewhere;
    const bool isNotes = tasks.isEmpty();
    const QString path = elsewhere.filePath(isNotes ? u"shiwu.edb"_s : u"renwu.edb"_s);
    const store::Status made = isNotes ? store::CreateNotesTable(elsewhere.path())
                                       : store::CreateTasksTable(elsewhere.path());
    if (!made.ok() || !Fill(path, "elsewhere", notes, tasks))
        return ondisk::Failure{u"cannot make %1"_s.arg(path)};
    return ondisk::ReadBytes(path);
}

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// As a sync tool puts a new copy in place: renamed over the file, or
// written into it.
bool PutInPlace(const QString &how, const QString &path, const QByteArray &bytes)
{
    if (how == u"rewrite"_s)
        return WriteFile(path, bytes);
    const QFileInfo info(path);
    const QString temporary = info.dir().filePath(u".syncthing."_s + info.fileName() + u".tmp"_s);
    return WriteFile(temporary, bytes)
        && std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) == 0;
}

QStringList ShownTasks()
{
    QStringList lines;
    for (int i = 0; i < platform::ListCount(Window::Main, kList); ++i)
        lines << platform::FromCp936(platform::ListItemText(Window::Main, kList, i))
                + (platform::ListIsChecked(Window::Main, kList, i) ? u" √"_s : QString());
    return lines;
}

QString TaskAt(int index)
{
    return index < 0 ? QString() : platform::FromCp936(platform::ListItemText(Window::Main, kList, index));
}

}   // namespace

class TestSync : public WindowTest<MainWindowFixture>
{
    Q_OBJECT

    [[nodiscard]] bool seedTasks(const Tasks &tasks) const
    {
        return store::CreateTasksTable(QFileInfo(f->path("renwu.edb")).path()).ok()
            && Fill(f->path("renwu.edb"), store::TasksTable(), {}, tasks);
    }

private Q_SLOTS:
    void changedNoteShownByItself_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("renamed over") << u"rename"_s;
        QTest::newRow("written in place") << u"rewrite"_s;
    }

    // The day's note, the calendar's marks and an open search all follow the
    // file; the window writes nothing back for it.
    void changedNoteShownByItself()
    {
        QFETCH(QString, how);
        QVERIFY(f->seedNotes({{Day(2026, 12, 11), u"今天原来的"_s}}));
        QVERIFY(f->start());
        MessageCatcher messages;
        QCOMPARE(f->shownNote(), u"今天原来的"_s);
        QCalendarWidget *calendar = MainWindowFixture::openCalendar();
        QVERIFY(calendar);
        QVERIFY(!MainWindowFixture::isBold(calendar, QDate(2026, 12, 9)));
        QTest::keyClick(calendar, Qt::Key_Escape);
        QTest::keyClick(f->control(MainWindowFixture::kNotesBox), Qt::Key_F, Qt::ControlModifier);
        QTRY_VERIFY(platform::IsLoaded(Window::Search));
        auto *query = qobject_cast<QLineEdit *>(platform::Control(Window::Search, "编辑框_查找"));
        TypeText(query, u"别处"_s);
        QCOMPARE(platform::ResultCount(Window::Search, "列表_结果"), 0);

        READ_OR_FAIL(theirs,
                     FileOf({{Day(2026, 12, 9), u"别处写的前天"_s}, {Day(2026, 12, 11), u"别处改的今天"_s}},
                            {}));
        QVERIFY(PutInPlace(how, f->path("shiwu.edb"), theirs));

        QTRY_COMPARE(f->shownNote(), u"别处改的今天"_s);
        QCOMPARE(noteDirty, 0);
        QTRY_COMPARE(platform::ResultCount(Window::Search, "列表_结果"), 2);
        QVERIFY(MainWindowFixture::isBold(calendar, QDate(2026, 12, 9)));
        QCOMPARE(f->fileBytes("shiwu.edb"), theirs);
        QCOMPARE(messages.texts, QStringList());
    }

    // What is being typed is the user's: the change waits for it to be
    // stored, which goes on top of the file as the other program left it.
    void noteBeingTypedStays()
    {
        QVERIFY(f->seedNotes({{Day(2026, 12, 11), u"今天"_s}}));
        QVERIFY(seedTasks({{u"旧任务"_s}}));
        QVERIFY(f->start());
        MessageCatcher messages;
        QVERIFY(f->typeNote(u"正在写"_s));
        const QString typed = f->shownNote();

        READ_OR_FAIL(notes,
                     FileOf({{Day(2026, 12, 10), u"昨天别处写的"_s}, {Day(2026, 12, 11), u"今天"_s}}, {}));
        READ_OR_FAIL(tasks, FileOf({}, {{u"旧任务"_s}, {u"别处加的"_s}}));
        QVERIFY(PutInPlace(u"rename"_s, f->path("shiwu.edb"), notes));
        QVERIFY(PutInPlace(u"rename"_s, f->path("renwu.edb"), tasks));
        // The tasks shown anew tell that the folder's change has been looked at.
        QTRY_COMPARE(ShownTasks(), (QStringList{u"旧任务"_s, u"别处加的"_s}));
        QVERIFY(PostedEventsHandled());
        QCOMPARE(f->shownNote(), typed);
        QCOMPARE(noteDirty, 1);
        QCOMPARE(f->fileBytes("shiwu.edb"), notes);

        QVERIFY(f->leaveNotes());
        READ_OR_FAIL(stored, f->notes());
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored[0].text, platform::ToCp936(u"昨天别处写的"));
        QCOMPARE(stored[1].text, platform::ToCp936(typed));
        QCOMPARE(messages.texts, QStringList());
    }

    void typedDayChangedElsewhere_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("expected");   // "typed", "there", "both", or "" for nothing stored
        QTest::newRow("this side's") << u"单选框_这台电脑"_s << u"typed"_s;
        QTest::newRow("the other side's") << u"单选框_另一台电脑"_s << u"there"_s;
        QTest::newRow("both") << u"单选框_两者"_s << u"both"_s;
        QTest::newRow("closed") << QString() << QString();
    }

    // The day being typed was changed elsewhere meanwhile: storing asks, in
    // the conflict window, and never drops the other text unseen.
    void typedDayChangedElsewhere()
    {
        QFETCH(QString, choice);
        QFETCH(QString, expected);
        QVERIFY(f->seedNotes({{Day(2026, 12, 11), u"今天"_s}}));
        QVERIFY(f->start());
        MessageCatcher messages;
        QVERIFY(f->typeNote(u"这边加的"_s));
        const QString typed = f->shownNote();
        READ_OR_FAIL(notes, FileOf({{Day(2026, 12, 11), u"今天那边改过"_s}}, {}));
        QVERIFY(PutInPlace(u"rename"_s, f->path("shiwu.edb"), notes));

        // The first time as the row says; later (the close at the end) this side's.
        QStringList shown;
        const ConflictAnswerer answerer([&](QDialog *window) {
            const bool first = shown.isEmpty();
            shown << SideTexts(window);
            if (!first) {
                QTest::mouseClick(window->findChild<QAbstractButton *>(u"单选框_这台电脑"_s), Qt::LeftButton);
                QTest::mouseClick(window->findChild<QAbstractButton *>(u"按钮_确定"_s), Qt::LeftButton);
                return;
            }
            if (choice.isEmpty()) {
                QTest::keyClick(window, Qt::Key_Escape);
                return;
            }
            QTest::mouseClick(window->findChild<QAbstractButton *>(choice), Qt::LeftButton);
            QTest::mouseClick(window->findChild<QAbstractButton *>(u"按钮_确定"_s), Qt::LeftButton);
        });
        const bool left = f->leaveNotes();
        QTRY_VERIFY(shown.size() >= 2);
        QCOMPARE(shown.mid(0, 2), (QStringList{typed, u"今天那边改过"_s}));
        READ_OR_FAIL(stored, f->notes());
        QCOMPARE(stored.size(), 1);
        const QString there = platform::FromCp936(stored[0].text);
        if (expected.isEmpty()) {
            // Nothing stored: the note waits in the box, and the user is told.
            QTRY_COMPARE(messages.texts.size(), 1);
            QCOMPARE(there, u"今天那边改过"_s);
            QCOMPARE(noteDirty, 1);
            QCOMPARE(f->shownNote(), typed);
            // Asked again at the next store; this side's text is chosen then.
            QVERIFY(f->enterNotes());
            QVERIFY(f->leaveNotes());
            QCOMPARE(shown.size(), 4);
            QCOMPARE(noteDirty, 0);
            READ_OR_FAIL(later, f->notes());
            QCOMPARE(later.size(), 1);
            QCOMPARE(platform::FromCp936(later[0].text), typed);
            return;
        }
        QVERIFY(left);
        QCOMPARE(noteDirty, 0);
        if (expected == u"typed"_s)
            QCOMPARE(there, typed);
        else if (expected == u"there"_s)
            QCOMPARE(there, u"今天那边改过"_s);
        else
            QVERIFY2(there.startsWith(typed) && there.endsWith(u"今天那边改过"_s)
                         && there.size() > typed.size() + 6,
                     qPrintable(there));
        QCOMPARE(f->shownNote(), there);
        QCOMPARE(messages.texts, QStringList());
    }

    void taskListKeepsItsPlace_data()
    {
        QTest::addColumn<bool>("deleteSelected");
        QTest::newRow("selected task still there") << false;
        QTest::newRow("selected task deleted elsewhere") << true;
    }

    // Filter, selection and scroll position stay where the tasks still are,
    // though every record after a deleted one has a new number.
    void taskListKeepsItsPlace()
    {
        QFETCH(bool, deleteSelected);
        Tasks tasks;
        for (int i = 1; i <= 60; ++i)
            tasks.append({u"任务%1"_s.arg(i), i % 7 == 0});
        QVERIFY(seedTasks(tasks));
        QVERIFY(f->start());
        MessageCatcher messages;
        f->click("单选框_全部");
        QTRY_COMPARE(platform::ListCount(Window::Main, kList), 60);
        platform::ListSelect(Window::Main, kList, 39);
        platform::ListScrollTo(Window::Main, kList, 30);
        QTRY_COMPARE(TaskAt(platform::ListTopIndex(Window::Main, kList)), u"任务31"_s);
        QCOMPARE(TaskAt(platform::ListSelectedIndex(Window::Main, kList)), u"任务40"_s);

        Tasks theirs = tasks;
        theirs.removeAt(2);   // 任务3: every later record moves up by one
        if (deleteSelected)
            theirs.removeAt(38);   // 任务40
        else
            theirs[38].done = true;
        theirs.append({u"别处加的"_s});
        READ_OR_FAIL(bytes, FileOf({}, theirs));
        QVERIFY(PutInPlace(u"rename"_s, f->path("renwu.edb"), bytes));

        QTRY_COMPARE(ShownTasks().last(), u"别处加的"_s);
        QCOMPARE(platform::ListCount(Window::Main, kList), int(theirs.size()));
        QVERIFY(qobject_cast<QRadioButton *>(f->control("单选框_全部"))->isChecked());
        QCOMPARE(TaskAt(platform::ListTopIndex(Window::Main, kList)), u"任务31"_s);
        const int selected = platform::ListSelectedIndex(Window::Main, kList);
        if (deleteSelected) {
            QCOMPARE(selected, -1);
        } else {
            QCOMPARE(TaskAt(selected), u"任务40"_s);
            QVERIFY2(platform::ListIsChecked(Window::Main, kList, selected),
                     qPrintable(ShownTasks().join(u',')));
        }
        QCOMPARE(f->fileBytes("renwu.edb"), bytes);
        QCOMPARE(messages.texts, QStringList());
    }
};

QTEST_MAIN(TestSync)
#include "tst_sync.moc"
