// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// A diary that `make run` kept in ~/.local/opt/quillmere, met by a program
// that keeps its diary in the user's data folder: asked once, moved whole or
// left whole, and then opened wherever it is.

#include "fixture.h"

#include "mainwin/earlierdiary.h"
#include "sys/posixio.h"

#include <QAbstractButton>
#include <QDir>
#include <QDirIterator>
#include <QMessageBox>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Answers every message box that opens with the button `answer` ("是",
// "否", or the one button of a message), noting what each asked.
class Answerer
{
public:
    explicit Answerer(QString answer) : m_answer(std::move(answer)) {}
    QStringList asked;

private:
    QString m_answer;
    WindowAnswerer m_answerer{WindowsOf<QMessageBox>(), [this](QWidget *window) {
                                  auto *box = static_cast<QMessageBox *>(window);
                                  asked.append(box->windowTitle() + u": "_s + box->text());
                                  const QList<QAbstractButton *> buttons = box->buttons();
                                  for (QAbstractButton *button : buttons) {
                                      if (buttons.size() == 1 || button->text() == m_answer) {
                                          button->click();
                                          return;
                                      }
                                  }
                              }};
};

bool WriteFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return QDir().mkpath(QFileInfo(path).path()) && file.open(QIODevice::WriteOnly)
        && file.write(bytes) == bytes.size();
}

}   // namespace

class TestEarlierDiary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        m_home = std::make_unique<QTemporaryDir>();
        QVERIFY(m_home->isValid());
        m_savedHome = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(m_home->path()));
    }
    void cleanup()
    {
        store::io::SetCallFault(std::nullopt);
        qputenv("HOME", m_savedHome);
        m_home.reset();
    }

    void offered_data();
    void offered();

private:
    std::unique_ptr<QTemporaryDir> m_home;
    QByteArray m_savedHome;
};

void TestEarlierDiary::offered_data()
{
    QTest::addColumn<QString>("earlier");   // what the make-run folder holds
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("goesOn");
    QTest::addColumn<bool>("moved");
    QTest::addColumn<QString>("said");   // a part of what the user was asked or told; empty: nothing

    QTest::newRow("moved") << u"diary"_s << u"是"_s << true << true << u"以后就用这一份吗"_s;
    QTest::newRow("kept where it is") << u"diary"_s << u"否"_s << true << false << u"以后就用这一份吗"_s;
    QTest::newRow("the earlier program has it open")
        << u"open"_s << u"是"_s << false << false << u"请先关闭它"_s;
    QTest::newRow("the data folder on another file system")
        << u"diary elsewhere"_s << u"是"_s << false << false << u"不能跨文件系统"_s;
    // The third file's rename fails: the two moved before it go back.
    QTest::newRow("a file that cannot be moved")
        << u"diary, a rename fails"_s << u"是"_s << false << false << u"以前的日程原样留在"_s;
    QTest::newRow("no earlier diary") << u"program only"_s << u"是"_s << true << false << QString();
}

void TestEarlierDiary::offered()
{
    QFETCH(QString, earlier);
    QFETCH(QString, answer);
    QFETCH(bool, goesOn);
    QFETCH(bool, moved);
    QFETCH(QString, said);

    const QString before = mainwin::EarlierDiaryFolder();
    QCOMPARE(before, m_home->filePath(u".local/opt/quillmere"_s));
    QVERIFY(WriteFile(before + u"/quillmere"_s, "the program"));
    const QStringList diary{u"backups/2026-12-10/shiwu.edb"_s, u"renwu.edb"_s, u"shiwu.edb"_s,
                            u"shiwu.sync-conflict-20261212-211928-DVWUWSL.edb"_s};
    MainWindowFixture f;
    // A data folder on a file system of its own: nothing can be renamed into it.
    QTemporaryDir otherSystem(u"/dev/shm/tst_earlierdiary-XXXXXX"_s);
    if (earlier == u"diary elsewhere"_s) {
        struct stat a {
        }, b{};
        if (!otherSystem.isValid() || ::stat("/dev/shm", &a) != 0
            || ::stat(QFile::encodeName(before).constData(), &b) != 0 || a.st_dev == b.st_dev)
            QSKIP("no second file system at /dev/shm");
        platform::SetDataFolder(otherSystem.path());
    }
    const QString here = platform::DataFolder();
    if (earlier != u"program only"_s) {   // the earlier diary, made as the store makes it
        QVERIFY(store::CreateNotesTable(before).ok());
        QVERIFY(store::OpenTable(before + u"/shiwu.edb"_s, store::NotesTable()).ok());
        QVERIFY(store::AddRecord({store::Value::ofDateTime(Day(2026, 12, 11)),
                                  store::Value::ofText(platform::ToCp936(u"以前的事务"))})
                    .ok());
        store::CloseAllTables();
        QVERIFY(store::CreateTasksTable(before).ok());
        QVERIFY(WriteFile(before + u"/backups/2026-12-10/shiwu.edb"_s, "a backup"));
        QVERIFY(QFile::copy(before + u"/shiwu.edb"_s,
                            before + u"/shiwu.sync-conflict-20261212-211928-DVWUWSL.edb"_s));
    }
    // The earlier program's lock on its notes file.
    int held = -1;
    if (earlier == u"open"_s) {
        held = ::open(QFile::encodeName(before + u"/shiwu.edb"_s).constData(), O_RDONLY | O_CLOEXEC);
        QVERIFY(held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0);
    }
    const auto snapshot = [](const QString &folder) {
        QStringList found;
        QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            found.append(QDir(folder).relativeFilePath(it.next()));
        found.sort();
        return found;
    };
    const QStringList earlierFiles = snapshot(before);

    Answerer answerer(answer);
    if (earlier == u"diary, a rename fails"_s)
        store::io::SetCallFault(store::io::CallFault{store::io::Call::Rename, 2, EIO});
    QCOMPARE(mainwin::OfferEarlierDiary(), goesOn);
    if (earlier == u"diary, a rename fails"_s)   // three out, two back
        QCOMPARE(store::io::CallsMade(store::io::Call::Rename), 5);
    if (held >= 0)
        ::close(held);
    if (said.isEmpty())
        QCOMPARE(answerer.asked, QStringList());
    else
        QVERIFY2(!answerer.asked.isEmpty() && answerer.asked.last().contains(said),
                 qPrintable(answerer.asked.join(u'\n')));

    if (moved) {
        // Whole, here: the program there is all that is left, with the note
        // that sends it here.
        for (const QString &file : diary)
            QVERIFY2(QFileInfo::exists(here + u'/' + file), qPrintable(file));
        QCOMPARE(snapshot(before), (QStringList{u"quillmere"_s, u"quillmere.moved"_s}));
        QCOMPARE(platform::DataFolderFor(before), QDir::cleanPath(here));
        const bool started = f.start();
        QVERIFY2(started, qPrintable(answerer.asked.join(u'\n')));
        QCOMPARE(f.shownNote(), u"以前的事务"_s);
        QVERIFY(f.stop());
        // Asked once: the data folder holds a diary now.
        Answerer again(u"是"_s);
        QVERIFY(mainwin::OfferEarlierDiary());
        QCOMPARE(again.asked, QStringList());
    } else {
        // Not one file moved, none left half way.
        QCOMPARE(snapshot(before), earlierFiles);
        QCOMPARE(platform::DataFolderFor(before), before);
        for (const QString &file : diary)
            QVERIFY2(!QFileInfo::exists(here + u'/' + file), qPrintable(file));
    }
}

QTEST_MAIN(TestEarlierDiary)
#include "tst_earlierdiary.moc"
