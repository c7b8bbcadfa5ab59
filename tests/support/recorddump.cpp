// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The scripts' reader of the record files: the tests' strict reader on the
// command line, so that a script sees what is on disk exactly as a QtTest
// does. A file that is malformed in any way is an error (exit code 1, the
// reason on standard error), never an empty answer.
//
//   recorddump notes FILE   one line per record: the note as hex bytes
//   recorddump tasks FILE   one line per record: 0 or 1 (done), the name as hex
//   recorddump count FILE   the number of records
//
// A text is read as a reader of the layout reads it: up to its first zero
// byte, or the whole field when there is none.

#include "support/recordreader.h"

#include <cstdio>

namespace {

QByteArray hex(const QByteArray &bytes)
{
    return bytes.toHex(' ');
}

int fail(const QString &why)
{
    std::fprintf(stderr, "recorddump: %s\n", qPrintable(why));
    return 1;
}

}   // namespace

int main(int argc, char **argv)
{
    if (argc != 3)
        return fail(QStringLiteral("usage: recorddump notes|tasks|count FILE"));
    const QByteArray what(argv[1]);
    const QString path = QString::fromLocal8Bit(argv[2]);

    const ondisk::Checked<ondisk::RecordFile> file = ondisk::ReadFile(path);
    if (!file)
        return fail(file.failure().why);
    if (what == "count") {
        std::printf("%lld\n", static_cast<long long>(file->records.size()));
        return 0;
    }
    if (what == "notes") {
        const ondisk::Checked<QList<ondisk::Note>> notes = ondisk::NotesOf(*file);
        if (!notes)
            return fail(notes.failure().why);
        for (const ondisk::Note &note : *notes)
            std::printf("%s\n", hex(note.text).constData());
        return 0;
    }
    if (what == "tasks") {
        const ondisk::Checked<QList<ondisk::Task>> tasks = ondisk::TasksOf(*file);
        if (!tasks)
            return fail(tasks.failure().why);
        for (const ondisk::Task &task : *tasks)
            std::printf("%d %s\n", task.done ? 1 : 0, hex(task.name).constData());
        return 0;
    }
    return fail(QStringLiteral("unknown request: %1").arg(QString::fromLocal8Bit(what)));
}
