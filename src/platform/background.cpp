// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "platform/facility.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <memory>
#include <utility>

#include <sys/resource.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr int kBackgroundNice = 10;

struct Background {
    std::unique_ptr<QThread> thread;
    Handler done;
    // Tells the finished notice of one piece of work from a later one's.
    unsigned generation = 0;
};

Background &Work()
{
    static Background state;
    return state;
}

void Finish(unsigned generation)
{
    Background &b = Work();
    if (!b.thread || generation != b.generation)
        return;
    b.thread->wait();
    b.thread.reset();
    if (Handler done = std::exchange(b.done, {}))
        done();
}

}   // namespace

void RunSoon(Handler handler)
{
    QTimer::singleShot(0, QCoreApplication::instance(), std::move(handler));
}

void RunInBackground(std::function<void()> work, Handler done)
{
    FinishBackground();
    Background &b = Work();
    const unsigned generation = ++b.generation;
    b.done = std::move(done);
    b.thread.reset(QThread::create([work = std::move(work)] {
        // Behind the window's thread: on a busy machine the window is served first.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kBackgroundNice);
        work();
    }));
    // Delivered on the user-interface thread: the receiver lives there.
    QObject::connect(
        b.thread.get(), &QThread::finished, QCoreApplication::instance(),
        [generation] { Finish(generation); }, Qt::QueuedConnection);
    b.thread->start();
}

void FinishBackground()
{
    Finish(Work().generation);
}

}   // namespace platform
