// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// The base of a test class that drives the real main window through a
// fixture: a fresh fixture in `f` for each test function, and after it the
// window closed and everything put back, which fails the test when the
// window stayed open. A class that needs more at either end writes its own
// init() or cleanup() and calls these from it.

#include <QObject>
#include <QTest>

#include <memory>

class WindowTestBase : public QObject
{
    Q_OBJECT

protected:
    virtual void makeFixture() = 0;
    // False when the window did not close.
    [[nodiscard]] virtual bool dropFixture() = 0;

protected Q_SLOTS:
    void init() { makeFixture(); }
    void cleanup() { QVERIFY2(dropFixture(), "the main window did not close"); }
};

template<typename Fixture>
class WindowTest : public WindowTestBase
{
protected:
    std::unique_ptr<Fixture> f;

    void makeFixture() override { f = std::make_unique<Fixture>(); }
    bool dropFixture() override
    {
        const bool stopped = f->stop();
        f.reset();
        return stopped;
    }
};
