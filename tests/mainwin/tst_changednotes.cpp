// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The notes file changed by another program (a sync tool, an editor) while
// the window is open with a note still to be stored.

#include "fixture.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFile>
#include <QPlainTextEdit>
#include <QTimer>

#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

using Notes = QList<QPair<double, QString>>;

// A notes file holding `notes`, written with the store in a folder of its
// own, as another program on another machine could have.
ondisk::Checked<QByteArray> NotesFileOf(const Notes &notes)
{
    QTemporaryDir elsewhere;
    const QString path = elsewhere.filePath(u"shiwu.edb"_s);
    const store::Text name("elsewhere");
    if (!store::CreateNotesTable(elsewhere.path()).ok() || !store::OpenTable(path, name).ok())
        return ondisk::Failure{u"cannot make a notes file in %1"_s.arg(elsewhere.path())};
    for (const auto &[date, text] : notes) {
        if (!store::AddRecord({store::Value::ofDateTime(date), store::Value::ofText(platform::ToCp936(text))})
                 .ok())
            return ondisk::Failure{u"cannot add %1 to %2"_s.arg(text, path)};
    }
    store::CloseTable(name);
    return ondisk::ReadBytes(path);
}

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Written whole under another name, then renamed over the file.
bool ReplaceByRename(const QString &path, const QByteArray &bytes)
{
    const QString temporary = path + u".sync"_s;
    return !bytes.isEmpty() && WriteFile(temporary, bytes)
        && std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(path).constData()) == 0;
}

// Day and text of each record the file holds.
ondisk::Checked<QList<QPair<double, QByteArray>>> Contents(const ondisk::Checked<QList<ondisk::Note>> &notes)
{
    if (!notes)
        return notes.failure();
    QList<QPair<double, QByteArray>> out;
    for (const ondisk::Note &n : *notes)
        out.append({n.date, n.text});
    return out;
}

}   // namespace

class TestChangedNotes : public QObject
{
    Q_OBJECT

    std::unique_ptr<MainWindowFixture> f;
    QString notesPath() const { return f->path("shiwu.edb"); }

private Q_SLOTS:
    void init() { f = std::make_unique<MainWindowFixture>(); }
    void cleanup()
    {
        const bool stopped = f->stop();
        f.reset();
        QVERIFY(stopped);
    }

    void pendingNoteStoredOnTopOfTheNewFile_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("replaced by rename") << u"rename"_s;
        QTest::newRow("rewritten in place") << u"rewrite"_s;
        QTest::newRow("cut short in place") << u"truncate"_s;
    }

    // The note belongs to its day: it is stored into the file as the other
    // program left it, which keeps everything else that program put there.
    void pendingNoteStoredOnTopOfTheNewFile()
    {
        QFETCH(QString, how);
        QVERIFY(f->seedNotes({{Day(2026, 12, 11), u"今天"_s}, {Day(2026, 12, 12), u"明天"_s}}));
        QVERIFY(f->start());
        MessageCatcher messages;
        QVERIFY(f->typeNote(u"加一句"_s));
        const QString typed = f->shownNote();
        QVERIFY(typed.contains(u"加一句"_s));

        READ_OR_FAIL(theirs,
                     NotesFileOf(
                         {{Day(2026, 12, 10), u"昨天在别处写的"_s}, {Day(2026, 12, 11), u"别处的今天"_s}}));
        QList<QPair<double, QByteArray>> expected{{Day(2026, 12, 10), platform::ToCp936(u"昨天在别处写的")},
                                                  {Day(2026, 12, 11), platform::ToCp936(typed)}};
        if (how == u"rename"_s) {
            QVERIFY(ReplaceByRename(notesPath(), theirs));
        } else if (how == u"rewrite"_s) {
            QVERIFY(WriteFile(notesPath(), theirs));
        } else {
            QCOMPARE(::truncate(QFile::encodeName(notesPath()).constData(), 260 + 524 + 100), 0);
            expected = {{Day(2026, 12, 11), platform::ToCp936(typed)}};
        }

        // The day itself was changed there too: the conflict window shows
        // both texts, and this side's is chosen.
        QStringList offered;
        QTimer answerer;
        connect(&answerer, &QTimer::timeout, this, [&] {
            auto *window = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!window || window->objectName() != u"窗口_合并冲突"_s || !window->isVisible())
                return;
            answerer.stop();
            offered << window->findChild<QPlainTextEdit *>(u"文本_这台电脑"_s)->toPlainText()
                    << window->findChild<QPlainTextEdit *>(u"文本_另一台电脑"_s)->toPlainText();
            QTest::mouseClick(window->findChild<QAbstractButton *>(u"单选框_这台电脑"_s), Qt::LeftButton);
            QTest::mouseClick(window->findChild<QAbstractButton *>(u"按钮_确定"_s), Qt::LeftButton);
        });
        answerer.start(20);
        QVERIFY(f->leaveNotes());
        QCOMPARE(offered, (how == u"truncate"_s ? QStringList() : QStringList{typed, u"别处的今天"_s}));
        QCOMPARE(Contents(f->notes()), expected);
        QCOMPARE(noteDirty, 0);
        QCOMPARE(f->shownNote(), typed);

        // The window now shows the file as it is.
        f->click("按钮_后一天");
        QCOMPARE(f->shownNote(), QString());
        f->click("按钮_前一天");
        f->click("按钮_前一天");
        QCOMPARE(f->shownNote(), how == u"truncate"_s ? QString() : u"昨天在别处写的"_s);
        QCOMPARE(messages.texts, QStringList());
    }

    // A file that fails the checks is left alone; the note waits in the box
    // until the path holds a file it can go into.
    void noteWaitsWhileTheNewFileCannotBeUsed()
    {
        QVERIFY(f->seedNotes({{Day(2026, 12, 11), u"今天"_s}}));
        QVERIFY(f->start());
        MessageCatcher messages;
        QVERIFY(f->typeNote(u"别丢"_s));
        const QString typed = f->shownNote();
        const QByteArray garbage(700, 'z');
        QVERIFY(ReplaceByRename(notesPath(), garbage));

        QVERIFY(f->leaveNotes());
        QTRY_COMPARE(messages.texts.size(), 1);
        QVERIFY2(messages.texts[0].startsWith(u"这一天的事务没有保存下来："_s),
                 qPrintable(messages.texts[0]));
        QVERIFY2(messages.texts[0].contains(u"不是记录文件"_s), qPrintable(messages.texts[0]));
        QCOMPARE(messages.titles, QStringList{u"事务未保存"_s});
        QCOMPARE(f->shownNote(), typed);
        QCOMPARE(noteDirty, 1);
        QCOMPARE(f->fileBytes("shiwu.edb"), garbage);

        READ_OR_FAIL(fixed, NotesFileOf({{Day(2026, 12, 9), u"前天"_s}}));
        QVERIFY(ReplaceByRename(notesPath(), fixed));
        QVERIFY(f->enterNotes());
        QVERIFY(f->leaveNotes());
        QCOMPARE(Contents(f->notes()),
                 (QList<QPair<double, QByteArray>>{{Day(2026, 12, 9), platform::ToCp936(u"前天")},
                                                   {Day(2026, 12, 11), platform::ToCp936(typed)}}));
        QCOMPARE(noteDirty, 0);
        QCOMPARE(messages.texts.size(), 1);
    }

    void noteStoredIntoTheFileMadeAnew_data()
    {
        QTest::addColumn<bool>("closing");
        QTest::newRow("leaving the box") << false;
        QTest::newRow("closing the window") << true;
    }

    // A sync tool passing on a delete from another machine: the notes come
    // back at the path with the one being typed, the user is told once, and
    // the window closes when asked.
    void noteStoredIntoTheFileMadeAnew()
    {
        QFETCH(bool, closing);
        QVERIFY(f->seedNotes({{Day(2026, 12, 10), u"昨天"_s}, {Day(2026, 12, 11), u"今天"_s}}));
        QVERIFY(f->start());
        MessageCatcher messages;
        QVERIFY(f->typeNote(u"加一句"_s));
        const QString typed = f->shownNote();
        QVERIFY(typed.contains(u"加一句"_s));
        QVERIFY(QFile::remove(notesPath()));

        if (closing)
            QVERIFY(f->stop());
        else
            QVERIFY(f->leaveNotes());
        QTRY_COMPARE(messages.titles, QStringList{u"文件已重新建立"_s});
        QVERIFY2(messages.texts[0].contains(u"shiwu.edb"_s), qPrintable(messages.texts[0]));
        QCOMPARE(Contents(f->notes()),
                 (QList<QPair<double, QByteArray>>{{Day(2026, 12, 10), platform::ToCp936(u"昨天")},
                                                   {Day(2026, 12, 11), platform::ToCp936(typed)}}));
        QCOMPARE(noteDirty, 0);
        if (closing)
            return;

        // Told once: the next note goes into the new file without a word.
        f->click("按钮_后一天");
        QVERIFY(f->typeNote(u"明天"_s));
        QVERIFY(f->leaveNotes());
        READ_OR_FAIL(notes, f->notes());
        QCOMPARE(notes.size(), 3);
        QVERIFY(PostedEventsHandled());
        QCOMPARE(messages.texts.size(), 1);
    }
};

QTEST_MAIN(TestChangedNotes)
#include "tst_changednotes.moc"
