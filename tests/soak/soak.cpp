// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// The soak run: starts soak_child (the program's own window and handlers,
// making notes and task changes without end) on one folder, kills it with
// SIGKILL at a random moment, and checks the folder; again and again. After
// each kill both files must open as the program opens them, pass the tests'
// strict reader of the layout (support/recordreader.h), and hold every change
// that the child reported complete; the change in progress at the kill may be
// there or not, never half.
//   quillmere_soak [--kills N] [--seed S] [--keep]
// Exit code 0 when every kill passed; the first failure is described on
// stderr and its folder kept.

#include "support/recordreader.h"

#include "diary/schedule.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

struct Note {
    double date = 0.0;
    QByteArray text;
    bool operator==(const Note &) const = default;
};

struct Task {
    bool marked = false;
    qint32 number = 0;
    QByteArray name;
    bool done = false;
    bool operator==(const Task &) const = default;
};

struct State {
    QList<Note> notes;
    QList<Task> tasks;
    bool operator==(const State &) const = default;
};

// Tags in the order they were handed out, marked records included.
bool TagsInOrder(QList<qint32> tags)
{
    for (qint32 &tag : tags)
        tag = std::abs(tag);
    return std::is_sorted(tags.begin(), tags.end())
        && std::adjacent_find(tags.begin(), tags.end()) == tags.end();
}

// The folder as the strict reader sees it, or why it cannot be read.
std::optional<State> ReadFolder(const QString &folder, QString *error)
{
    const auto notes = ondisk::ReadNotes(folder + u"/shiwu.edb"_s);
    const auto tasks = ondisk::ReadTasks(folder + u"/renwu.edb"_s);
    if (!notes || !tasks) {
        *error = QString::fromUtf8(!notes ? notes.error() : tasks.error());
        return std::nullopt;
    }
    State state;
    QList<qint32> tags;
    for (const ondisk::Note &note : *notes) {
        if (note.tag < 0 || !std::isfinite(note.date) || note.date != std::trunc(note.date)) {
            *error = u"shiwu.edb: a note with tag %1 dated %2"_s.arg(note.tag).arg(note.date, 0, 'g', 17);
            return std::nullopt;
        }
        tags.append(note.tag);
        state.notes.append({note.date, note.text});
    }
    if (!TagsInOrder(std::exchange(tags, {}))) {
        *error = u"shiwu.edb: tags out of order"_s;
        return std::nullopt;
    }
    for (const ondisk::Task &task : *tasks) {
        tags.append(task.tag);
        state.tasks.append({task.tag < 0, task.number, task.name, task.done});
    }
    if (!TagsInOrder(tags)) {
        *error = u"renwu.edb: tags out of order"_s;
        return std::nullopt;
    }
    return state;
}

// A change as the child announced it, and what it makes of a state: the
// states the files may be in once it has run, the first being the whole change.
struct Change {
    QList<QByteArray> words;

    std::optional<QList<State>> after(const State &before) const
    {
        State changed = before;
        const QByteArray &kind = words.value(1);
        const auto record = [&](int at) -> Task * {
            const int n = words.value(at).toInt();
            return n >= 1 && n <= changed.tasks.size() ? &changed.tasks[n - 1] : nullptr;
        };
        if (kind == "note" && words.size() == 4) {
            const double day = words.at(2).toDouble();
            const QByteArray text = QByteArray::fromHex(words.at(3));
            const auto found = std::find_if(changed.notes.begin(), changed.notes.end(),
                                            [day](const Note &note) { return note.date == day; });
            if (found != changed.notes.end())
                found->text = text;
            else
                changed.notes.append({day, text});
            return QList<State>{changed};
        }
        if (kind == "add" && words.size() == 3) {
            changed.tasks.append(
                {false, qint32(changed.tasks.size() + 1), QByteArray::fromHex(words.at(2)), false});
            return QList<State>{changed};
        }
        if (kind == "rename" && words.size() == 4 && record(2)) {
            record(2)->name = QByteArray::fromHex(words.at(3));
            return QList<State>{changed};
        }
        if (kind == "tick" && words.size() == 4 && record(2)) {
            record(2)->done = words.at(3) == "1";
            return QList<State>{changed};
        }
        if (kind == "delete" && words.size() == 3 && record(2)) {
            // Marked first, then every marked record purged: a kill between
            // the two leaves the mark.
            record(2)->marked = true;
            State purged = changed;
            purged.tasks.removeIf([](const Task &task) { return task.marked; });
            return QList<State>{purged, changed};
        }
        return std::nullopt;
    }
};

QString Describe(const State &state)
{
    QString text = u"%1 notes, %2 tasks"_s.arg(state.notes.size()).arg(state.tasks.size());
    for (const Note &note : state.notes)
        text += u"\n  note %1: %2"_s.arg(note.date, 0, 'g', 17).arg(QString::fromLatin1(note.text.toHex()));
    for (const Task &task : state.tasks)
        text += u"\n  task %1%2 %3 %4"_s.arg(task.marked ? u"-"_s : QString())
                    .arg(task.number)
                    .arg(QString::fromLatin1(task.name.toHex()))
                    .arg(task.done);
    return text;
}

struct Tally {
    int kills = 0;
    int killedStarting = 0;    // before the window was up
    int killedMidChange = 0;   // between a change's announcement and its end
    int midChangeFound = 0;    // ... whose change was in the files all the same
    int changes = 0;           // completed, over all runs
};

class Soak
{
public:
    Soak(QString folder, QString child, quint64 seed)
        : m_folder(std::move(folder)), m_child(std::move(child)), m_random(seed)
    {
    }

    // One run of the child and its kill; false, after saying why, on a failure.
    bool once()
    {
        QProcess child;
        child.setProgram(m_child);
        const quint32 childSeed = m_random.generate();
        child.setArguments({m_folder, QString::number(childSeed)});
        child.start();
        if (!child.waitForStarted(10000))
            return fail(u"the child did not start: "_s + child.errorString());

        QByteArray out;
        // Mostly while it changes the files; now and then while it starts
        // and opens them, a rollback perhaps in progress.
        const bool whileStarting = m_random.bounded(8) == 0;
        QElapsedTimer clock;
        clock.start();
        qint64 wait = qint64(m_random.bounded(600));
        if (whileStarting) {
            // Somewhere in the time the last start took to come up.
            wait = qint64(m_random.bounded(quint32(m_startMs) + 1));
        } else {
            while (!out.startsWith("R\n")) {
                if (clock.elapsed() > 30000 || child.state() != QProcess::Running) {
                    child.kill();
                    child.waitForFinished();
                    return fail(u"the child's window did not come up: "_s
                                + QString::fromUtf8(out + child.readAllStandardError()));
                }
                child.waitForReadyRead(50);
                out += child.readAllStandardOutput();
            }
            m_startMs = clock.restart();
        }
        while (clock.elapsed() < wait && child.state() == QProcess::Running) {
            child.waitForReadyRead(int(wait - clock.elapsed()) + 1);
            out += child.readAllStandardOutput();
        }
        child.kill();
        child.waitForFinished(10000);
        out += child.readAllStandardOutput();
        ++m_tally.kills;
        if (child.exitStatus() != QProcess::CrashExit)
            return fail(u"the child ended by itself with %1: %2"_s.arg(child.exitCode())
                            .arg(QString::fromUtf8(out + child.readAllStandardError())));
        if (!out.startsWith("R\n"))
            ++m_tally.killedStarting;

        // Every change that ended is in the model; the one that did not may be in the files.
        std::optional<Change> pending;
        for (const QByteArray &line : out.split('\n')) {
            if (line.startsWith("B ")) {
                pending = Change{line.split(' ')};
            } else if (line == "E" && pending) {
                const auto after = pending->after(m_model);
                if (!after)
                    return fail(u"a change the model cannot follow: "_s
                                + QString::fromUtf8(pending->words.join(' ')));
                m_model = after->first();
                pending.reset();
                ++m_tally.changes;
            } else if (line.startsWith("M ")) {
                return fail(u"the child met a message: "_s + QString::fromUtf8(line));
            }
        }

        // As the next start opens them: a change the kill interrupted is rolled back.
        const store::ScheduleOpen opened = store::OpenScheduleTables(m_folder);
        store::CloseAllTables();
        if (opened.outcome != store::ScheduleOpen::Outcome::Opened)
            return fail(u"the files do not open: "_s + opened.message);
        QString error;
        const std::optional<State> found = ReadFolder(m_folder, &error);
        if (!found)
            return fail(error);

        QList<State> allowed{m_model};
        if (pending) {
            ++m_tally.killedMidChange;
            const auto after = pending->after(m_model);
            if (!after)
                return fail(u"a change the model cannot follow: "_s
                            + QString::fromUtf8(pending->words.join(' ')));
            allowed += *after;
            if (*found != m_model)
                ++m_tally.midChangeFound;
        }
        if (!allowed.contains(*found)) {
            QString expected;
            for (const State &state : allowed)
                expected += u"\n--- allowed: "_s + Describe(state);
            return fail(u"the files hold\n"_s + Describe(*found) + expected
                        + (pending ? u"\nchange in progress: "_s + QString::fromUtf8(pending->words.join(' '))
                                   : QString()));
        }
        // The change in progress is settled one way or the other now.
        m_model = *found;
        return true;
    }

    const Tally &tally() const { return m_tally; }

private:
    bool fail(const QString &why)
    {
        std::fprintf(stderr, "soak: kill %d: %s\n", m_tally.kills, qPrintable(why));
        return false;
    }

    QString m_folder;
    QString m_child;
    QRandomGenerator m_random;
    State m_model;
    Tally m_tally;
    qint64 m_startMs = 300;
};

}   // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.addOption({u"kills"_s, u"How many times to kill the child."_s, u"n"_s, u"1000"_s});
    options.addOption({u"seed"_s, u"Seed of the random moments and changes."_s, u"seed"_s});
    options.addOption({u"keep"_s, u"Keep the folder even when every kill passed."_s});
    options.addOption({u"child"_s, u"The child program."_s, u"path"_s, QStringLiteral(SOAK_CHILD)});
    options.process(app);

    const int kills = options.value(u"kills"_s).toInt();
    const quint64 seed = options.isSet(u"seed"_s) ? options.value(u"seed"_s).toULongLong()
                                                  : QRandomGenerator::global()->generate64();
    QTemporaryDir folder;
    if (!folder.isValid() || kills < 1)
        return 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::printf("soak: %d kills, seed %llu, folder %s\n", kills, static_cast<unsigned long long>(seed),
                qPrintable(folder.path()));
    std::fflush(stdout);

    Soak soak(folder.path(), options.value(u"child"_s), seed);
    QElapsedTimer clock;
    clock.start();
    bool passed = true;
    for (int i = 0; i < kills && passed; ++i) {
        passed = soak.once();
        if ((i + 1) % 100 == 0) {
            std::printf("soak: %d kills, %d changes completed\n", i + 1, soak.tally().changes);
            std::fflush(stdout);
        }
    }
    const Tally &t = soak.tally();
    std::printf("soak: %s after %d kills in %lld s: %d changes completed; %d kills while starting, "
                "%d in the middle of a change (%d of those changes found made, %d not)\n",
                passed ? "PASS" : "FAIL", t.kills, clock.elapsed() / 1000, t.changes, t.killedStarting,
                t.killedMidChange, t.midChangeFound, t.killedMidChange - t.midChangeFound);
    folder.setAutoRemove(passed && !options.isSet(u"keep"_s));
    if (!folder.autoRemove())
        std::printf("soak: the folder is kept: %s\n", qPrintable(folder.path()));
    return passed ? 0 : 1;
}
