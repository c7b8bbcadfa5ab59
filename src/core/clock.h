// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// "Now" for everything the program dates: the day it opens on, a new file's
// creation time, the names of copies it sets aside. One clock, so that a
// test that fixes the day fixes it everywhere.

#include <QDateTime>

#include <functional>

namespace core {

QDateTime Now();
// An empty clock is the system's. Set it before other threads look at it.
void SetClock(std::function<QDateTime()> clock);

}   // namespace core
