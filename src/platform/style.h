// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// How the program's windows sit on a desktop: the style that finds room for
// every fixed text within the definitions' places and sizes, colours a dark
// theme can show, the program's icon, and the owner of a window opened over
// another.

class QWidget;

namespace platform {

// Once, when the application exists and before any window is made.
void InstallDesktopStyle();

// For a window just built from its definition, before it is shown. `owner`
// is the window it opens over (it stays above it and belongs with it on the
// task bar), or nullptr.
void FitWindowToDesktop(QWidget *window, QWidget *owner);

}   // namespace platform
