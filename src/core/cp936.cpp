// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "core/cp936.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <optional>

namespace core {

namespace {

// Making a converter costs far more than converting a short text, so each
// thread keeps one of each direction. A converter carries state from one
// call to the next (a character cut off at the end of one text would run
// into the next), so every call leaves it reset.

QStringDecoder &decoder()
{
    thread_local QStringDecoder converter("GBK");
    return converter;
}

// ICU reports what it cannot map as an error (and writes '?'), so the error
// flag, not the bytes, tells a real '?' from a lost character. The flag
// outlives a reset: an encoder that has met such a character is replaced,
// which is rare.
QByteArray encode(QStringView text, bool &fits)
{
    thread_local std::optional<QStringEncoder> converter;
    if (!converter)
        converter.emplace("GBK");
    QByteArray bytes = (*converter)(text);
    fits = !converter->hasError();
    if (fits)
        converter->resetState();
    else
        converter.reset();
    return bytes;
}

}   // namespace

QByteArray ToCp936(QStringView text)
{
    bool fits = true;
    return encode(text, fits);
}

QString FromCp936(QByteArrayView bytes)
{
    QStringDecoder &converter = decoder();
    QString text = converter(bytes);
    converter.resetState();
    return text;
}

bool FitsCp936(QStringView text)
{
    bool fits = true;
    encode(text, fits);
    return fits;
}

void LineAround(QByteArrayView text, qsizetype at, qsizetype &lineStart, qsizetype &lineLength)
{
    const auto isBreak = [](char c) {
        return c == '\r' || c == '\n';
    };
    qsizetype start = std::clamp<qsizetype>(at, 0, text.size());
    while (start > 0 && !isBreak(text[start - 1]))
        --start;
    qsizetype end = std::max(start, std::min(at, text.size()));
    while (end < text.size() && !isBreak(text[end]))
        ++end;
    lineStart = start;
    lineLength = end - start;
}

}   // namespace core
