// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The notes file changed by another program (a sync tool, an editor) while
// the window is open with a note still to be stored.

#include "fixture.h"

#include "mainwin/keptwords.h"
#include "sys/posixio.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDirIterator>
#include <QFile>
#include <QScopeGuard>

#include <cstdio>
#include <map>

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

// A record file of `fields` holding two records, every field given a value
// of its type, made with the store in a folder of its own: another program's
// file of another layout.
ondisk::Checked<QByteArray> RecordFileOf(const std::vector<store::FieldDescriptor> &fields)
{
    QTemporaryDir elsewhere;
    const QString path = elsewhere.filePath(u"other.edb"_s);
    const store::Text name("elsewhere");
    if (!store::CreateRecordFileAt(path, fields, false).ok() || !store::OpenTable(path, name).ok())
        return ondisk::Failure{u"cannot make a record file in %1"_s.arg(elsewhere.path())};
    for (int k = 0; k < 2; ++k) {
        store::Values values;
        for (const store::FieldDescriptor &field : fields) {
            switch (store::FieldType(field.type)) {
            case store::FieldType::Integer:
                values.push_back(store::Value::ofInteger(k + 1));
                break;
            case store::FieldType::Logical:
                values.push_back(store::Value::ofLogical(k == 0));
                break;
            case store::FieldType::DateTime:
                values.push_back(store::Value::ofDateTime(Day(2026, 12, 11) + k));
                break;
            default:
                values.push_back(store::Value::ofText(platform::ToCp936(u"别处的")));
                break;
            }
        }
        if (!store::AddRecord(values).ok())
            return ondisk::Failure{u"cannot add a record to %1"_s.arg(path)};
    }
    store::CloseTable(name);
    return ondisk::ReadBytes(path);
}

// Every file and folder under `root`, by its path under it, with the bytes
// of each file: what a test compares to see that nothing else changed.
QMap<QString, QByteArray> Tree(const QString &root)
{
    QMap<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry = it.nextFileInfo();
        QFile file(entry.filePath());
        out.insert(QDir(root).relativeFilePath(entry.filePath()),
                   entry.isDir()                        ? QByteArray("<folder>")
                       : file.open(QIODevice::ReadOnly) ? file.readAll()
                                                        : QByteArray("<unread>"));
    }
    return out;
}

// The file a message names, between “ and ”.
QString NamedFile(const QString &message)
{
    const qsizetype from = message.indexOf(u'“');
    const qsizetype to = message.indexOf(u'”', from + 1);
    return from < 0 || to < 0 ? QString() : message.mid(from + 1, to - from - 1);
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

Q_DECLARE_METATYPE(std::vector<store::FieldDescriptor>)

class TestChangedNotes : public WindowTest<MainWindowFixture>
{
    Q_OBJECT

    QString notesPath() const { return f->path("shiwu.edb"); }

private Q_SLOTS:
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
            QCOMPARE(::truncate(QFile::encodeName(notesPath()).constData(),
                                ondisk::kNotesHeaderSize + ondisk::kNoteSize + 100),
                     0);
            expected = {{Day(2026, 12, 11), platform::ToCp936(typed)}};
        }

        // The day itself was changed there too: the conflict window shows
        // both texts, and this side's is chosen.
        QStringList offered;
        const ConflictAnswerer answerer([&](QDialog *window) {
            offered << SideTexts(window);
            QTest::mouseClick(window->findChild<QAbstractButton *>(u"单选框_这台电脑"_s), Qt::LeftButton);
            QTest::mouseClick(window->findChild<QAbstractButton *>(u"按钮_确定"_s), Qt::LeftButton);
        });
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
    void foreignRecordFileRefused_data()
    {
        QTest::addColumn<QString>("file");   // the data file it is renamed over
        QTest::addColumn<std::vector<store::FieldDescriptor>>("fields");
        const store::FieldDescriptor dateAsText{platform::ToCp936(u"日期"),
                                                std::int32_t(store::FieldType::Text), 20};
        const store::FieldDescriptor note{platform::ToCp936(u"事务"), std::int32_t(store::FieldType::Text),
                                          512};
        QTest::newRow("the tasks' layout over the notes")
            << u"shiwu.edb"_s << store::ScheduleFields(store::ScheduleFile::Tasks);
        QTest::newRow("the notes' layout over the tasks")
            << u"renwu.edb"_s << store::ScheduleFields(store::ScheduleFile::Notes);
        QTest::newRow("日期 a text") << u"shiwu.edb"_s
                                     << std::vector<store::FieldDescriptor>{dateAsText, note};
    }

    // A record file of other fields renamed over a data file while a note is
    // typed: refused as one that fails its checks, told once, never read nor
    // written; the window goes on, and the note is stored once the file is
    // right again.
    void foreignRecordFileRefused()
    {
        QFETCH(QString, file);
        QFETCH(std::vector<store::FieldDescriptor>, fields);
        QVERIFY(f->seedNotes({{Day(2026, 12, 11), u"今天"_s}}));
        QVERIFY(f->start());
        MessageCatcher messages;
        QVERIFY(f->typeNote(u"加一句"_s));
        READ_OR_FAIL(foreign, RecordFileOf(fields));
        const QString path = f->path(file.toUtf8().constData());
        READ_OR_FAIL(right, ondisk::ReadBytes(path));
        QVERIFY(ReplaceByRename(path, foreign));

        // Seen by the window itself, with nothing done.
        QTRY_VERIFY(!messages.titles.isEmpty());
        QVERIFY2(messages.titles == QStringList{u"文件未读入"_s}, qPrintable(messages.texts.join(u'\n')));
        QVERIFY2(messages.texts[0].contains(path) && messages.texts[0].contains(u"字段与原来的不同"_s),
                 qPrintable(messages.texts[0]));
        // The user goes on typing; the file stays as it came.
        QVERIFY(f->typeNote(u"再加"_s));
        const QString typed = f->shownNote();
        QVERIFY(typed.endsWith(u"加一句再加"_s));
        QCOMPARE(f->fileBytes(file.toUtf8().constData()), foreign);
        QCOMPARE(noteDirty, 1);

        QVERIFY(ReplaceByRename(path, right));
        QVERIFY(f->leaveNotes());
        QCOMPARE(Contents(f->notes()),
                 (QList<QPair<double, QByteArray>>{{Day(2026, 12, 11), platform::ToCp936(typed)}}));
        QCOMPARE(noteDirty, 0);
        QCOMPARE(ondisk::ReadTasks(f->path("renwu.edb")), QList<ondisk::Task>());
        QVERIFY(PostedEventsHandled());
        QVERIFY2(messages.titles == QStringList{u"文件未读入"_s}, qPrintable(messages.texts.join(u'\n')));
    }

    void wayOutKeepsTheWords_data()
    {
        QTest::addColumn<QString>("attack");
        QTest::addColumn<QString>("how");   // the close: Esc, close box or session
        // Whether the window's own look at the folder tells of it: the system
        // tells of a file renamed over or removed, not of the folder renamed.
        QTest::addColumn<bool>("seen");
        QTest::newRow("not a record file, Esc") << u"not a record file"_s << u"Esc"_s << true;
        QTest::newRow("folder renamed, close box") << u"folder renamed"_s << u"close box"_s << false;
        QTest::newRow("folder deleted, end of the session") << u"folder deleted"_s << u"session"_s << true;
        QTest::newRow("folder deleted, Esc") << u"folder deleted"_s << u"Esc"_s << true;
    }

    // Nothing can be stored: once the user has been told, the next close
    // offers to keep the words in a file of their own, named in the
    // question; "否" keeps the window and the box as they were, "是" keeps the
    // words and closes (the end of the session keeps them without asking,
    // and says where). Nothing the program did not make is changed.
    void wayOutKeepsTheWords()
    {
        QFETCH(QString, attack);
        QFETCH(QString, how);
        QFETCH(bool, seen);
        f = std::make_unique<MainWindowFixture>("data");
        const QString userData = f->outer() + u"/share"_s;
        QVERIFY(QDir().mkdir(userData));
        const QByteArray savedXdg = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(userData));
        const auto restoreXdg = qScopeGuard([&] { qputenv("XDG_DATA_HOME", savedXdg); });
        QVERIFY(f->seedNotes({{Day(2026, 12, 10), u"昨天"_s}}));
        QVERIFY(f->start());
        MessageCatcher messages;
        QVERIFY(f->typeNote(u"写到一半的事"_s));
        const QString typed = f->shownNote();
        const QString data = f->path("");
        if (attack == u"not a record file"_s)
            QVERIFY(ReplaceByRename(f->path("shiwu.edb"), QByteArray(700, 'z')));
        else if (attack == u"folder renamed"_s)
            QVERIFY(QDir().rename(data, f->outer() + u"/data-moved"_s));
        else
            QVERIFY(QDir(data).removeRecursively());
        const QMap<QString, QByteArray> attacked = Tree(f->outer());
        if (seen) {
            QTRY_COMPARE(messages.titles, QStringList{u"文件未读入"_s});
            messages.titles.clear();
            messages.texts.clear();
        }

        // The first close stores nothing, tells why, and the window stays.
        MainWindowFixture::closeBy(how);
        QTRY_COMPARE(messages.titles, QStringList{u"事务未保存"_s});
        QVERIFY(PostedEventsHandled());
        QVERIFY(platform::IsLoaded(platform::Window::Main));
        QCOMPARE(f->shownNote(), typed);
        QCOMPARE(noteDirty, 1);

        // The way out: the file is named before it is made.
        QString kept;
        if (how != u"session"_s) {
            MainWindowFixture::closeBy(how);
            QTRY_COMPARE(messages.titles.size(), 2);
            QCOMPARE(messages.titles[1], u"事务未保存"_s);
            kept = NamedFile(messages.texts[1]);
            QVERIFY2(!kept.isEmpty(), qPrintable(messages.texts[1]));
            QVERIFY(PostedEventsHandled());
            QVERIFY(platform::IsLoaded(platform::Window::Main));
            QCOMPARE(f->shownNote(), typed);   // "否": nothing emptied, nothing stored
            QCOMPARE(noteDirty, 1);
            QCOMPARE(Tree(f->outer()), attacked);
            messages.yes = true;
        }
        MainWindowFixture::closeBy(how);
        if (how == u"session"_s) {
            QTRY_COMPARE(messages.titles.size(), 2);
            QCOMPARE(messages.titles[1], u"事务已另存"_s);
            kept = NamedFile(messages.texts[1]);
            QVERIFY2(!kept.isEmpty(), qPrintable(messages.texts[1]));
            QVERIFY(f->stop());   // the process ends with the session; a close now needs no question
            QCOMPARE(messages.titles.size(), 2);
        } else {
            QTRY_VERIFY(!platform::IsLoaded(platform::Window::Main));
            QCOMPARE(messages.titles.size(), 3);
            QCOMPARE(NamedFile(messages.texts[2]), kept);
        }

        // Beside the data folder while it is there, else in the user's data folder.
        QCOMPARE(QFileInfo(kept).absolutePath(), attack == u"not a record file"_s ? f->outer() : userData);
        READ_OR_FAIL(words, ondisk::ReadBytes(kept));
        const QString text = QString::fromUtf8(words);
        QVERIFY2(text.contains(u"日期：2026-12-11"_s) && text.endsWith(u"\n\n"_s + typed + u'\n'),
                 qPrintable(text));
        QMap<QString, QByteArray> expected = attacked;
        expected.insert(QDir(f->outer()).relativeFilePath(kept), words);
        QVERIFY(f->stop());
        QCOMPARE(Tree(f->outer()), expected);
    }

    // Each call the keeping makes fails in turn: it says why and leaves
    // nothing where the words were to go, or it keeps them whole; never a
    // part of them, and never a failure called kept.
    void keptWholeOrNotAtAll()
    {
        using store::io::Call;
        const QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(u"kept.txt"_s);
        const auto keep = [&] {
            return mainwin::KeepWords(path, Day(2026, 12, 11), platform::ToCp936(u"写到一半的事"),
                                      u"/data/shiwu.edb"_s, u"数据文件夹已不在"_s);
        };
        const auto left = [&] {
            return QDir(folder.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        };
        store::io::SetCallFault(std::nullopt);
        QCOMPARE(keep(), QString());
        READ_OR_FAIL(whole, ondisk::ReadBytes(path));
        QVERIFY(QString::fromUtf8(whole).endsWith(u"\n\n写到一半的事\n"_s));
        std::map<Call, std::int64_t> made;
        for (int kind = 0; kind <= int(Call::ChangeMode); ++kind)
            made[Call(kind)] = store::io::CallsMade(Call(kind));
        QVERIFY(QFile::remove(path));

        int failures = 0;
        for (const auto &[kind, calls] : made) {
            for (std::int64_t at = 0; at < calls; ++at) {
                const QString where = u"call %1 of kind %2"_s.arg(at).arg(int(kind));
                store::io::SetCallFault(store::io::CallFault{kind, at, EIO});
                const QString failed = keep();
                store::io::SetCallFault(std::nullopt);
                if (failed.isEmpty()) {
                    QCOMPARE(left(), QStringList{u"kept.txt"_s});
                    READ_OR_FAIL(kept, ondisk::ReadBytes(path));
                    QVERIFY2(kept == whole, qPrintable(where));
                    QVERIFY(QFile::remove(path));
                } else {
                    QVERIFY2(left().isEmpty(), qPrintable(where + u": "_s + left().join(u", "_s)));
                    ++failures;
                }
            }
        }
        // The file's making, writing and sync each fail it; the folder's
        // sync, which some file systems cannot make, does not.
        QCOMPARE(failures, 3);
    }
};

QTEST_MAIN(TestChangedNotes)
#include "tst_changednotes.moc"
