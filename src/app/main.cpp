// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "app/commandline.h"
#include "mainwin/mainwin.h"
#include "platform/facility.h"

// Returns RunCommandLine's exit code when it gives one; otherwise sets up the platform facility,
// starts the program's window and ends through NormalEnd.
int main(int argc, char **argv)
{
    if (const std::optional<int> code = app::RunCommandLine(argc, argv))
        return *code;
    platform::InitFacility(argc, argv);
    mainwin::StartProgram();
    return platform::NormalEnd();
}
