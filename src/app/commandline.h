// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

#include <optional>

namespace app {

// Handles a command line that asks for something other than the window
// (--help, --version, --export FILE, or an option it does not know) and
// gives the exit code; nullopt when the window is to start (no arguments, or
// only Qt's own options for windows such as -platform or -session).
std::optional<int> RunCommandLine(int argc, char **argv);

}   // namespace app
