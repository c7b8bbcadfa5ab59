// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// Code page 936, the encoding of every text that handlers and the record
// files hold, converted at the widget boundary by core's one converter.

#include "platform/facility.h"

#include "core/cp936.h"

namespace platform {

Text ToCp936(QStringView text)
{
    return core::ToCp936(text);
}

QString FromCp936(const Text &text)
{
    return core::FromCp936(text);
}

bool FitsCp936(QStringView text)
{
    return core::FitsCp936(text);
}

}   // namespace platform
