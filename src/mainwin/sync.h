// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

namespace mainwin {

// The data folder as another program (a sync tool) changes it while the
// window is open: what it wrote is shown without the user asking.
void BindSyncHandlers();
// Once the tables are open: watch their folder from now on.
void WatchDataFolder();

}   // namespace mainwin
