// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// A disk that fails a read of the notes file, at each read in turn, while a
// typed note is stored: the store's error in a message, the text still in
// the notes box, and stored once the disk reads again.

#include "fixture.h"

#include "sys/fileio.h"
#include "sys/posixio.h"

#include <QStringEncoder>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

class TestReadFault : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Reads are what this test is about; the seeding needs no power-loss safety.
    void initTestCase() { store::SetSyncEnabled(false); }
    void cleanup() { store::io::SetReadFault(std::nullopt); }

    void failedReadKeepsTheText_data()
    {
        QTest::addColumn<bool>("shortRead");
        QTest::newRow("an I/O error") << false;
        QTest::newRow("a short read") << true;
    }

    void failedReadKeepsTheText()
    {
        QFETCH(bool, shortRead);
        // Notes over more blocks than the store keeps.
        QList<QPair<double, QString>> notes;
        for (int i = 0; i < 300; ++i)
            notes.append({Day(2026, 1, 1) + i, u"第%1天"_s.arg(i)});
        const QString typed = u"银行的事"_s;
        int faultsMet = 0;
        for (std::int64_t at = 0;; ++at) {
            MainWindowFixture f;
            QVERIFY(f.seedNotes(notes));
            QVERIFY(f.start(QDateTime(QDate(2026, 1, 1), QTime(10, 0))));
            QVERIFY(f.typeNote(typed));
            const QString shown = f.shownNote();
            // Another program touched the file meanwhile: the store reads it
            // again, head and blocks, before it stores the note.
            const struct timespec times[2] = {{0, UTIME_OMIT}, {1'900'000'000, 0}};
            QVERIFY(::utimensat(AT_FDCWD, QFile::encodeName(f.path("shiwu.edb")).constData(), times, 0) == 0);

            MessageCatcher catcher;
            store::io::SetReadFault(store::io::ReadFault{at, shortRead});
            QVERIFY(f.leaveNotes());
            QVERIFY(PostedEventsHandled());
            const bool met = store::io::ReadsMade() > at;
            store::io::SetReadFault(std::nullopt);
            const QString context = u"read %1: "_s.arg(at) + catcher.texts.join(u'\n');
            if (catcher.titles.isEmpty()) {
                // Past the last read, or a read the store made again
                // (the head, checked once more after a reload): stored.
                QCOMPARE(noteDirty, 0);
            } else {
                ++faultsMet;
                // The store's error, told once; the words stay in the box.
                QVERIFY2(catcher.titles == QStringList{u"事务未保存"_s}, qPrintable(context));
                QVERIFY2(catcher.texts[0].contains(u"shiwu.edb"_s), qPrintable(context));
                if (!shortRead)
                    QVERIFY2(catcher.texts[0].contains(QString::fromLocal8Bit(std::strerror(EIO))),
                             qPrintable(context));
                QCOMPARE(f.shownNote(), shown);
                QVERIFY(noteDirty != 0);

                // The disk reads again: the next way out of the box stores it.
                QVERIFY(f.enterNotes());
                QVERIFY(f.leaveNotes());
                QVERIFY(PostedEventsHandled());
                QVERIFY2(catcher.titles.size() == 1, qPrintable(context));
                QCOMPARE(noteDirty, 0);
            }
            QVERIFY(f.stop());
            const ondisk::Checked<QList<ondisk::Note>> stored = ondisk::ReadNotes(f.path("shiwu.edb"));
            QCOMPARE(stored->size(), notes.size());
            QCOMPARE(stored->first().text, QStringEncoder("GBK").encode(shown));
            if (!met)
                break;
        }
        // Some read failed where nothing could read it again: the note
        // waited in the box.
        QVERIFY(faultsMet > 0);
        qInfo("%d reads failed in turn", faultsMet);
    }
};

QTEST_MAIN(TestReadFault)
#include "tst_readfault.moc"
