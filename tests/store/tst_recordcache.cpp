// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// What an open table has read of its records, on a real file: reads across
// blocks, our own writes, what a change left pending, a file cut short.

#include "recordfile/recordcache.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <unistd.h>

using namespace store;

namespace {

// Records of a tag and one integer at offset 4, after a head of 100 bytes.
constexpr std::int64_t kStart = 100;
constexpr std::int32_t kLength = 8;
// More records than the blocks hold together (four of 16 KiB).
constexpr std::int32_t kCount = 10000;

const format::Field &NumberField()
{
    static const format::Field f{"n", std::int32_t(FieldType::Integer), 4, 4, 0};
    return f;
}

QByteArray Record(std::int32_t tag, std::int32_t number)
{
    QByteArray rec(kLength, '\0');
    format::PutI32(rec.data(), tag);
    format::PutI32(rec.data() + 4, number);
    return rec;
}

}   // namespace

class TestRecordCache : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    int m_fd = -1;
    QString path() const { return m_dir.filePath(QStringLiteral("records")); }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        QByteArray bytes(kStart, 'h');
        for (std::int32_t k = 1; k <= kCount; ++k)
            bytes += Record(k, k * 3);
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size());
        file.close();
        m_fd = ::open(QFile::encodeName(path()).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(m_fd >= 0);
    }
    void cleanup() { ::close(m_fd); }

    void readsWhatTheFileHolds();
    void ourWritesAreRead();
    void pendingChangeReadAsBefore();
    void fileCutShortIsAFailure();
};

// In order, backwards and scattered, through the blocks and the column kept
// of a small field.
void TestRecordCache::readsWhatTheFileHolds()
{
    RecordCache cache;
    cache.attach(m_fd, path(), kStart, kLength, nullptr);
    for (int pass = 0; pass < 2; ++pass) {   // the second from the column
        for (std::int32_t k = 1; k <= kCount; ++k)
            QCOMPARE(cache.read(NumberField(), k, kCount).integer, k * 3);
    }
    for (std::int32_t k = kCount; k >= 1; k -= 7) {
        const char *rec = cache.record(k, kCount);
        QVERIFY(rec);
        QCOMPARE(format::GetI32(rec), k);
    }
    QVERIFY(cache.holdsCountedOnly(kCount));
    QVERIFY(!cache.holdsCountedOnly(kCount - 1));   // it holds the last one
    QVERIFY(!cache.failed());
}

void TestRecordCache::ourWritesAreRead()
{
    RecordCache cache;
    cache.attach(m_fd, path(), kStart, kLength, nullptr);
    for (std::int32_t k = 1; k <= kCount; ++k)
        QCOMPARE(cache.read(NumberField(), k, kCount).integer, k * 3);
    // The file and the cache both get the write, as the table does it.
    const auto write = [&](std::int32_t k, const QByteArray &rec, std::int32_t count) {
        return ::pwrite(m_fd, rec.constData(), size_t(kLength), kStart + std::int64_t(k - 1) * kLength)
            == kLength
            && (cache.wrote(k, rec.constData(), count), true);
    };
    QVERIFY(write(5, Record(5, -1), kCount));                         // in a block read long before
    QVERIFY(write(kCount, Record(kCount, -2), kCount));               // in the block read last
    QVERIFY(write(kCount + 1, Record(kCount + 1, -3), kCount + 1));   // an append
    cache.wroteTag(kCount, -kCount);
    QCOMPARE(cache.read(NumberField(), 5, kCount + 1).integer, -1);
    QCOMPARE(cache.read(NumberField(), kCount, kCount + 1).integer, -2);
    QCOMPARE(cache.read(NumberField(), kCount + 1, kCount + 1).integer, -3);
    QCOMPARE(format::GetI32(cache.record(kCount, kCount + 1)), -kCount);
    QVERIFY(cache.holdsCountedOnly(kCount + 1));

    // Dropped, it reads the file again.
    cache.drop();
    QVERIFY(cache.holdsCountedOnly(0));
    QCOMPARE(cache.read(NumberField(), 5, kCount + 1).integer, -1);
    QCOMPARE(cache.read(NumberField(), kCount + 1, kCount + 1).integer, -3);
}

// The file holds part of a change that could not be undone yet: its records
// read as they were before it.
void TestRecordCache::pendingChangeReadAsBefore()
{
    journal::Contents pending;
    pending.originalSize = kStart + std::int64_t(kCount) * kLength;
    const std::int64_t at = kStart + 99 * kLength + 4;   // record 100's number and all of 101
    pending.regions.push_back({at, Record(0, 100 * 3).mid(4) + Record(101, 101 * 3)});
    QVERIFY(::pwrite(m_fd, QByteArray(12, 'x').constData(), 12, at) == 12);

    RecordCache cache;
    cache.attach(m_fd, path(), kStart, kLength, &pending);
    for (std::int32_t k = 99; k <= 102; ++k) {
        QCOMPARE(cache.read(NumberField(), k, kCount).integer, k * 3);
        QCOMPARE(format::GetI32(cache.record(k, kCount)), k);
    }
}

void TestRecordCache::fileCutShortIsAFailure()
{
    RecordCache cache;
    cache.attach(m_fd, path(), kStart, kLength, nullptr);
    QCOMPARE(cache.read(NumberField(), 1, kCount).integer, 3);
    QCOMPARE(::ftruncate(m_fd, kStart + 5000 * kLength), 0);
    QVERIFY(!cache.record(kCount, kCount));
    QVERIFY(cache.failed());
    QCOMPARE(cache.failure().code, Status::Code::Io);
    QVERIFY2(cache.failure().reason.contains(QStringLiteral("records")), qPrintable(cache.failure().reason));
    // Not tried again, even where the file would now give it, until cleared.
    QCOMPARE(cache.read(NumberField(), 4000, kCount).integer, 0);
    cache.clearFailure();
    QCOMPARE(cache.read(NumberField(), 4000, kCount).integer, 12000);
}

QTEST_GUILESS_MAIN(TestRecordCache)
#include "tst_recordcache.moc"
