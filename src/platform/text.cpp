// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

// Code page 936, the encoding of every text that handlers and the record
// files hold, converted at the widget boundary.

#include "platform/facility.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace platform {

Text ToCp936(QStringView text)
{
    QStringEncoder encoder("GBK");
    return encoder(text);
}

QString FromCp936(const Text &text)
{
    QStringDecoder decoder("GBK");
    return decoder(text);
}

bool FitsCp936(QStringView text)
{
    // ICU reports what it cannot map as an error (and writes '?'), so the
    // error flag, not the bytes, tells a real '?' from a lost character.
    QStringEncoder encoder("GBK");
    const QByteArray bytes = encoder(text);
    Q_UNUSED(bytes);
    return !encoder.hasError();
}

} // namespace platform
