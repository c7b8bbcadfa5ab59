// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// Each computer's history file: what a power loss leaves of its tail, whose
// file a copied folder writes, and what a smaller file still tells.

#include "storetest.h"

#include "sync/history.h"
#include "sys/fileio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace store;
using namespace Qt::StringLiterals;

namespace {

QByteArray readBytes(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

std::vector<history::Entry> entriesOf(const QString &path, std::uint64_t &writer, std::int64_t &good)
{
    std::vector<history::Entry> entries;
    if (!history::DecodeFile(readBytes(path), writer, entries, good))
        entries.clear();
    return entries;
}

}   // namespace

class TestHistory : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void cleanup()
    {
        history::Stop();
        history::SetCompaction(512 * 1024, std::uint64_t(90) * 24 * 3600 * 1000);
        storetest::ResetSeam();
    }

    // Every entry written survives a start; a tail torn by a power loss is
    // read up to the last whole entry and written over by the next one.
    void tornTailIsCutAndWrittenOver()
    {
        const QString folder = m_dir.filePath(u"torn"_s);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(history::Start(folder).ok());
        const QString path = folder + u'/' + history::FileName(history::Self());
        QVERIFY(history::RecordDay(1, "a", "b").ok());
        QVERIFY(history::RecordTaskAdded(4, "x").ok());
        QVERIFY(history::RecordDay(2, {}, "long text").ok());
        history::Stop();

        std::uint64_t writer = 0;
        std::int64_t good = 0;
        QCOMPARE(entriesOf(path, writer, good).size(), size_t(4));   // the computer's entry, three changes
        const QByteArray whole = readBytes(path);
        QCOMPARE(good, whole.size());
        // Each cut inside the last entry loses it and nothing before it.
        for (const qsizetype cut : {1, 5, 12, 20}) {
            QVERIFY(writeBytes(path, whole.chopped(cut)));
            const auto entries = entriesOf(path, writer, good);
            QCOMPARE(entries.size(), size_t(3));
            QCOMPARE(entries.back().kind, history::Entry::Kind::Task);
        }
        // A byte flipped inside an entry ends the reading there.
        QByteArray flipped = whole;
        flipped[whole.size() - 3] = char(flipped[whole.size() - 3] ^ 0x40);
        QVERIFY(writeBytes(path, flipped));
        QCOMPARE(entriesOf(path, writer, good).size(), size_t(3));

        QVERIFY(history::Start(folder).ok());
        QVERIFY(history::RecordDay(3, "c", "d").ok());
        const auto entries = entriesOf(path, writer, good);
        QCOMPARE(entries.size(), size_t(4));
        QCOMPARE(good, readBytes(path).size());
        QCOMPARE(entries.back().now.text, QByteArray("d"));
        QCOMPARE(history::Known().day(1, "a", "b"), history::Knowledge::Verdict::Theirs);
        QCOMPARE(history::Known().day(2, {}, "long text"), history::Knowledge::Verdict::Unknown);
    }

    // A write the machine stops in the middle leaves the file readable up
    // to the entries before it, and the next start goes on after them.
    void stoppedWriteLeavesTheEntriesBefore()
    {
        const QString folder = m_dir.filePath(u"stopped"_s);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(history::Start(folder).ok());
        const QString path = folder + u'/' + history::FileName(history::Self());
        QVERIFY(history::RecordDay(1, "a", "b").ok());
        io::SetLimit(10);
        QVERIFY(!history::RecordDay(1, "b", "c").ok());
        io::SetLimit(std::nullopt);
        history::Stop();
        std::uint64_t writer = 0;
        std::int64_t good = 0;
        QCOMPARE(entriesOf(path, writer, good).size(), size_t(2));
        QVERIFY(history::Start(folder).ok());
        QVERIFY(history::RecordDay(1, "b", "c").ok());
        QCOMPARE(entriesOf(path, writer, good).size(), size_t(3));
        QCOMPARE(history::Known().day(1, "a", "c"), history::Knowledge::Verdict::Theirs);
    }

    // The identity is the folder's on this machine: a folder copied with
    // an identity made on another machine writes a history of its own, and
    // still reads the one it came with.
    void copiedFolderWritesItsOwnHistory()
    {
        const QString folder = m_dir.filePath(u"copied"_s);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(history::Start(folder).ok());
        const std::uint64_t first = history::Self();
        QVERIFY(history::RecordDay(1, "a", "b").ok());
        history::Stop();
        QVERIFY(history::Start(folder).ok());
        QCOMPARE(history::Self(), first);   // the same computer, started again
        history::Stop();

        const QString idPath = folder + u'/' + history::IdentityFileName();
        QByteArray id = readBytes(idPath);
        const QList<QByteArray> lines = id.split('\n');
        QVERIFY(lines.size() >= 3);
        QVERIFY(writeBytes(idPath, lines[0] + '\n' + lines[1] + "\nanother-machine\n"));
        QVERIFY(history::Start(folder).ok());
        QVERIFY(history::Self() != first);
        QVERIFY(history::RecordDay(1, "b", "c").ok());
        QCOMPARE(history::Known().day(1, "a", "c"), history::Knowledge::Verdict::Theirs);
        QVERIFY(QFile::exists(folder + u'/' + history::FileName(first)));
        QVERIFY(QFile::exists(folder + u'/' + history::FileName(history::Self())));
    }

    // A file grown past its bound is made smaller at the start, and tells
    // the merge what it told before: every run of changes of one item, its
    // tasks and their identities.
    void smallerFileTellsTheSame()
    {
        const QString folder = m_dir.filePath(u"compact"_s);
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(history::Start(folder).ok());
        const QString path = folder + u'/' + history::FileName(history::Self());
        QByteArray text = "a";
        for (int i = 0; i < 200; ++i) {
            const QByteArray next = QByteArray::number(i).repeated(20);
            QVERIFY(history::RecordDay(1, text, next).ok());
            text = next;
        }
        QVERIFY(history::RecordTaskAdded(3, "x").ok());
        QVERIFY(history::RecordTaskChanged(3, history::Version::task("x", false),
                                           history::Version::task("x", true))
                    .ok());
        const std::optional<history::TaskId> task = history::Known().taskOf(3, "x", true);
        QVERIFY(task);
        const qint64 before = QFileInfo(path).size();
        history::Stop();

        history::SetCompaction(1024, 0);
        QVERIFY(history::Start(folder).ok());
        const qint64 after = QFileInfo(path).size();
        QVERIFY2(after < before / 10, qPrintable(u"%1 -> %2"_s.arg(before).arg(after)));
        const history::Knowledge &known = history::Known();
        QCOMPARE(known.day(1, "a", text), history::Knowledge::Verdict::Theirs);
        QCOMPARE(known.day(1, text, "elsewhere"), history::Knowledge::Verdict::Unknown);
        QCOMPARE(known.taskOf(3, "x", true), task);
        QCOMPARE(known.taskDone(*task, true, false), history::Knowledge::Verdict::Mine);
        // The texts go; the versions stay known by their hashes.
        QVERIFY(!readBytes(path).contains(text));
        QVERIFY(history::RecordDay(1, text, "z").ok());
        QCOMPARE(history::Known().day(1, "a", "z"), history::Knowledge::Verdict::Theirs);
    }

    // A file of a later format, or not a history at all, is read as none.
    void laterFormatIsNotGuessedAt()
    {
        QByteArray head = history::EncodeHead(42);
        std::uint64_t writer = 0;
        std::vector<history::Entry> entries;
        std::int64_t good = 0;
        QVERIFY(history::DecodeFile(head, writer, entries, good));
        QCOMPARE(writer, std::uint64_t(42));
        head[8] = 2;   // the version
        QVERIFY(!history::DecodeFile(head, writer, entries, good));
        QVERIFY(!history::DecodeFile("not a history at all, not a history at all", writer, entries, good));
    }
};

QTEST_GUILESS_MAIN(TestHistory)
#include "tst_history.moc"
