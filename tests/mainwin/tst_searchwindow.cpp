// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The search window on the real main window and real notes files: what a
// query finds, and the turn to a found day.

#include "fixture.h"

#include "sys/fileio.h"

#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTextCharFormat>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;
using platform::Window;

namespace {

// Notes of December 2026 that the cases below search.
const QList<QPair<double, QString>> kNotes = {
    {Day(2026, 12, 1), u"Call Bob about 报表"_s},
    {Day(2026, 12, 2), u"买菜\r\n上午开会，下午写周报\r\n晚上看书"_s},
    {Day(2026, 12, 3), u"癮"_s},   // B0 61: its second byte is the letter a
    {Day(2026, 12, 4), u"周一开会"_s},
    {Day(2026, 12, 5), QString()},
    {Day(2026, 12, 4), u"秘密：周报"_s},   // a second record of the 4th: never shown
};

QLineEdit *searchBox()
{
    return qobject_cast<QLineEdit *>(platform::Control(Window::Search, "编辑框_查找"));
}

QAbstractItemView *results()
{
    return qobject_cast<QAbstractItemView *>(platform::Control(Window::Search, "列表_结果"));
}

QString foundLabel()
{
    auto *label = qobject_cast<QLabel *>(platform::Control(Window::Search, "标签_找到"));
    return label ? label->text() : u"(no label)"_s;
}

// Each row as it reads: the date as the picker writes it, then the line.
QStringList resultRows()
{
    QStringList rows;
    const QAbstractItemModel *model = results()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        rows.append(model->index(row, 0).data().toString());
    return rows;
}

// Ctrl+F where the focus is in the main window; true once the search box has the focus.
[[nodiscard]] bool pressCtrlF()
{
    QWidget *main = platform::WindowWidget(Window::Main);
    QWidget *target = main->focusWidget() ? main->focusWidget() : main;
    QTest::keyClick(target, Qt::Key_F, Qt::ControlModifier);
    if (!platform::IsLoaded(Window::Search))
        return false;
    QWidget *search = platform::WindowWidget(Window::Search);
    return QTest::qWaitForWindowActive(search) && QTest::qWaitFor([] { return searchBox()->hasFocus(); });
}

// Replaces the search box's text by typing.
void typeQuery(const QString &query)
{
    QTest::keyClick(searchBox(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(searchBox(), Qt::Key_Backspace);
    TypeText(searchBox(), query);
}

[[nodiscard]] bool activateMain()
{
    QWidget *main = platform::WindowWidget(Window::Main);
    main->activateWindow();
    return QTest::qWaitForWindowActive(main);
}

QRect rowRect(int row)
{
    return results()->visualRect(results()->model()->index(row, 0));
}

}   // namespace

class TestSearchWindow : public WindowTest<MainWindowFixture>
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { store::SetSyncEnabled(false); }   // thousands of notes; syncs add nothing here
    void cleanup()
    {
        WindowTest::cleanup();
        QVERIFY(!platform::IsLoaded(Window::Search));
    }

    void queries_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QString>("label");

        QTest::newRow("Latin letters regardless of case")
            << u"bob CALL"_s << QStringList{u"2026年12月1日  Call Bob about 报表"_s} << u"找到 1 天"_s;
        QTest::newRow("several words, the matching line")
            << u"周报 开会"_s << QStringList{u"2026年12月2日  上午开会，下午写周报"_s} << u"找到 1 天"_s;
        QTest::newRow("newest day first")
            << u"开会"_s
            << QStringList{u"2026年12月4日  周一开会"_s, u"2026年12月2日  上午开会，下午写周报"_s}
            << u"找到 2 天"_s;
        QTest::newRow("a letter never matches a second byte")
            << u"a"_s << QStringList{u"2026年12月1日  Call Bob about 报表"_s} << u"找到 1 天"_s;
        QTest::newRow("no match") << u"晚饭"_s << QStringList() << u"找到 0 天"_s;
        QTest::newRow("empty box") << QString() << QStringList() << QString();
        QTest::newRow("spaces only") << u"  "_s << QStringList() << QString();
        QTest::newRow("only the first record of a day counts")
            << u"秘密"_s << QStringList() << u"找到 0 天"_s;
    }
    void queries()
    {
        QFETCH(QString, query);
        QFETCH(QStringList, rows);
        QFETCH(QString, label);
        QVERIFY(f->seedNotes(kNotes));
        QVERIFY(f->start());
        QVERIFY(pressCtrlF());
        QCOMPARE(platform::WindowWidget(Window::Search)->windowTitle(), u"查找事务"_s);
        TypeText(searchBox(), u"周"_s);   // something shown first, which the query replaces
        typeQuery(query);
        QCOMPARE(resultRows(), rows);
        QCOMPARE(foundLabel(), label);
    }

    // The window opens beside the main window, not over it, and leaves it
    // usable. (The test screen has no room beside a centred main window.)
    void opensBesideTheMainWindow()
    {
        QVERIFY(f->start());
        platform::WindowWidget(Window::Main)->move(10, 40);
        QVERIFY(pressCtrlF());
        const QRect main = platform::WindowWidget(Window::Main)->frameGeometry();
        const QRect search = platform::WindowWidget(Window::Search)->frameGeometry();
        QVERIFY2(!main.intersects(search), "the search window covers the main window");
        QCOMPARE(search.top(), main.top());
        QVERIFY(!platform::WindowWidget(Window::Search)->isModal());
        QVERIFY(activateMain());
        QVERIFY(f->typeNote(u"照样能写"_s));
        QVERIFY(f->leaveNotes());
        READ_OR_FAIL(stored, f->notes());
        QCOMPARE(stored.value(0).text, platform::ToCp936(u"照样能写"));
    }

    void choosingAResultTurnsToItsDay_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Enter in the box takes the newest") << u"enter in box"_s;
        QTest::newRow("Down, Down, Enter") << u"down"_s;
        QTest::newRow("double-click") << u"double-click"_s;
    }
    void choosingAResultTurnsToItsDay()
    {
        QFETCH(QString, how);
        QVERIFY(f->seedNotes(kNotes));
        QVERIFY(f->start());
        QVERIFY(pressCtrlF());
        TypeText(searchBox(), u"开会"_s);
        QCOMPARE(resultRows().size(), 2);

        QDate expected(2026, 12, 4);
        if (how == u"enter in box"_s) {
            QTest::keyClick(searchBox(), Qt::Key_Return);
        } else if (how == u"down"_s) {
            QTest::keyClick(searchBox(), Qt::Key_Down);   // into the list, on the first row
            QVERIFY(results()->hasFocus());
            QTest::keyClick(results(), Qt::Key_Down);
            QTest::keyClick(results(), Qt::Key_Return);
            expected = QDate(2026, 12, 2);
        } else {
            QTest::mouseDClick(results()->viewport(), Qt::LeftButton, {}, rowRect(1).center());
            expected = QDate(2026, 12, 2);
        }

        const double day = Day(expected.year(), expected.month(), expected.day());
        QCOMPARE(currentDate, day);
        QCOMPARE(f->picker()->date(), expected);
        QCOMPARE(f->shownNote(), expected.day() == 4 ? u"周一开会"_s : kNotes[1].second);
        QTRY_VERIFY(f->control(MainWindowFixture::kNotesBox)->hasFocus());
        QVERIFY(platform::WindowWidget(Window::Main)->isActiveWindow());
        QVERIFY(platform::IsLoaded(Window::Search));
        QCOMPARE(noteDirty, 0);
    }

    // An edit still in the notes box when a result is chosen is stored under
    // its own day first; the double-click does not take the focus from it.
    void pendingEditIsStoredBeforeTheTurn()
    {
        QVERIFY(f->seedNotes(kNotes));
        QVERIFY(f->start());
        QVERIFY(pressCtrlF());
        TypeText(searchBox(), u"开会"_s);
        QVERIFY(activateMain());
        QVERIFY(f->typeNote(u"今天也开会"_s));
        QCOMPARE(noteDirty, 1);

        QTest::mouseDClick(results()->viewport(), Qt::LeftButton, {}, rowRect(1).center());
        QCOMPARE(currentDate, Day(2026, 12, 2));
        QCOMPARE(f->shownNote(), kNotes[1].second);
        READ_OR_FAIL(stored, f->notes());
        QCOMPARE(stored.size(), kNotes.size() + 1);
        QCOMPARE(stored.last().date, Day(2026, 12, 11));
        QCOMPARE(stored.last().text, platform::ToCp936(u"今天也开会"));

        // The next keystroke searches the notes as they are now.
        TypeText(searchBox(), u" "_s);
        QCOMPARE(resultRows().first(), u"2026年12月11日  今天也开会"_s);
    }

    void noTurnWhileThePendingEditCannotBeStored()
    {
        QVERIFY(f->seedNotes(kNotes));
        QVERIFY(f->start());
        QVERIFY(pressCtrlF());
        TypeText(searchBox(), u"开会"_s);
        QVERIFY(activateMain());
        QVERIFY(f->typeNote(u"留在框里"_s));
        READ_OR_FAIL(before, f->fileBytes("shiwu.edb"));

        MessageCatcher messages;
        FileSizeLimit limit(before.size());
        QVERIFY(limit.isSet());
        QTest::mouseDClick(results()->viewport(), Qt::LeftButton, {}, rowRect(0).center());
        QTRY_COMPARE(messages.texts.size(), 1);
        QVERIFY(messages.texts.first().contains(u"没有保存"_s));
        QCOMPARE(messages.titles.first(), u"事务未保存"_s);
        QCOMPARE(currentDate, Day(2026, 12, 11));
        QCOMPARE(f->picker()->date(), QDate(2026, 12, 11));
        QCOMPARE(f->shownNote(), u"留在框里"_s);
        QCOMPARE(noteDirty, 1);
        QVERIFY(limit.lift());
        QCOMPARE(f->fileBytes("shiwu.edb"), before);
    }

    // A list made before a note changed never turns to a day that no longer
    // matches without saying so; a day that still matches is turned to.
    void aChangedNoteIsNotTurnedToSilently()
    {
        QVERIFY(f->seedNotes(kNotes));
        QVERIFY(f->start());
        QVERIFY(pressCtrlF());
        TypeText(searchBox(), u"开会"_s);
        QTest::keyClick(searchBox(), Qt::Key_Return);   // to the 4th
        QCOMPARE(currentDate, Day(2026, 12, 4));
        QTest::keyClick(f->control(MainWindowFixture::kNotesBox), Qt::Key_A, Qt::ControlModifier);
        TypeText(f->control(MainWindowFixture::kNotesBox), u"休息"_s);
        QVERIFY(f->leaveNotes());
        QCOMPARE(resultRows().size(), 2);   // as it was: no keystroke since

        QTest::mouseDClick(results()->viewport(), Qt::LeftButton, {}, rowRect(0).center());
        QCOMPARE(currentDate, Day(2026, 12, 4));
        QCOMPARE(foundLabel(), u"找到 1 天；所选那天已不再符合"_s);
        QCOMPARE(resultRows(), QStringList{u"2026年12月2日  上午开会，下午写周报"_s});

        QTest::mouseDClick(results()->viewport(), Qt::LeftButton, {}, rowRect(0).center());
        QCOMPARE(currentDate, Day(2026, 12, 2));
    }

    // Another program changes the notes file: the next keystroke searches
    // the notes as they are now, and the calendar marks them.
    void aFileChangedByAnotherProgramIsSearchedAgain()
    {
        QVERIFY(f->seedNotes(kNotes));
        QVERIFY(f->start());
        QVERIFY(pressCtrlF());
        TypeText(searchBox(), u"开会"_s);
        QCOMPARE(resultRows().size(), 2);

        // Written with the store elsewhere, then renamed over the file.
        QTemporaryDir elsewhere;
        const QString theirs = elsewhere.filePath(u"shiwu.edb"_s);
        QVERIFY(store::CreateNotesTable(elsewhere.path()).ok());
        QVERIFY(store::OpenTable(theirs, "elsewhere").ok());
        QVERIFY(store::AddRecord({store::Value::ofDateTime(Day(2026, 12, 7)),
                                  store::Value::ofText(platform::ToCp936(u"开会了"))})
                    .ok());
        store::CloseTable("elsewhere");
        QVERIFY(std::rename(QFile::encodeName(theirs).constData(),
                            QFile::encodeName(f->path("shiwu.edb")).constData())
                == 0);

        TypeText(searchBox(), u" "_s);
        QCOMPARE(resultRows(), QStringList{u"2026年12月7日  开会了"_s});

        QDateTimeEdit *picker = f->picker();
        QTest::mouseClick(picker, Qt::LeftButton, {}, QPoint(picker->width() - 6, picker->height() / 2));
        QCalendarWidget *calendar = picker->calendarWidget();
        QTRY_VERIFY(calendar->isVisible());
        QCOMPARE(calendar->dateTextFormat(QDate(2026, 12, 7)).fontWeight(), QFont::Bold);
        QCOMPARE(calendar->dateTextFormat(QDate(2026, 12, 1)).fontWeight(), QFont::Normal);
        calendar->window()->hide();
    }

    // Ctrl+F on an open search window brings it back with its text selected,
    // and shows what the notes say now; Esc closes it, and the main window stays.
    void ctrlFBringsTheWindowBack()
    {
        QVERIFY(f->seedNotes(kNotes));
        QVERIFY(f->start());
        QVERIFY(pressCtrlF());
        TypeText(searchBox(), u"开会"_s);
        QWidget *search = platform::WindowWidget(Window::Search);

        QVERIFY(activateMain());
        QVERIFY(f->typeNote(u"开会到很晚"_s));
        QVERIFY(pressCtrlF());   // the focus-out stores the note
        QCOMPARE(platform::WindowWidget(Window::Search), search);
        QCOMPARE(searchBox()->selectedText(), u"开会"_s);
        QCOMPARE(resultRows().size(), 3);
        QCOMPARE(foundLabel(), u"找到 3 天"_s);

        QTest::keyClick(searchBox(), Qt::Key_Escape);
        QTRY_VERIFY(!platform::IsLoaded(Window::Search));
        QVERIFY(platform::IsLoaded(Window::Main));
    }

    // The notes box's own menu, with "查找事务…" after Qt's items.
    void notesBoxMenuOpensTheSearch()
    {
        QVERIFY(f->start());
        QWidget *viewport = f->clickTarget(f->control(MainWindowFixture::kNotesBox));
        QStringList shown;
        bool answered = false;
        QTimer::singleShot(0, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (menu) {
                for (QAction *action : menu->actions())
                    shown.append(action->isSeparator() ? u"-"_s : action->text());
                QAction *find = menu->actions().last();
                QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(find).center());
            }
            answered = true;
        });
        const QPoint at(20, 20);
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, viewport->mapToGlobal(at));
        QApplication::sendEvent(viewport, &event);
        QTRY_VERIFY(answered);
        QVERIFY2(shown.size() > 2, qPrintable(shown.join(u'|')));
        QCOMPARE(shown.last(), u"查找事务…"_s);
        QCOMPARE(shown.at(shown.size() - 2), u"-"_s);
        QTRY_VERIFY(platform::IsLoaded(Window::Search));
    }

    // Tens of thousands of rows: the list holds them all and moves through them.
    void everyDayFound()
    {
        constexpr int kDays = 3000;
        QList<QPair<double, QString>> many;
        for (int i = 0; i < kDays; ++i)
            many.append({Day(2000, 1, 1) + i, u"第%1天的事务"_s.arg(i)});
        QVERIFY(f->seedNotes(many));
        QVERIFY(f->start());
        QVERIFY(pressCtrlF());
        TypeText(searchBox(), u"事务"_s);
        QCOMPARE(results()->model()->rowCount(), kDays);
        QCOMPARE(foundLabel(), u"找到 %1 天"_s.arg(kDays));
        QTest::keyClick(searchBox(), Qt::Key_Down);
        QTest::keyClick(results(), Qt::Key_End);
        QTest::keyClick(results(), Qt::Key_Return);
        QCOMPARE(currentDate, Day(2000, 1, 1));
        QCOMPARE(f->shownNote(), u"第0天的事务"_s);
    }
};

QTEST_MAIN(TestSearchWindow)
#include "tst_searchwindow.moc"
