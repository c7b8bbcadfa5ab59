// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// Code page 936, the encoding of every name and text the record files hold
// and of every text the program hands to its windows. The one place that
// converts it, for the store and the platform alike.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace core {

// A character without an encoding becomes '?'.
QByteArray ToCp936(QStringView text);
// Bytes that are no character become U+FFFD; a character cut short at the
// end gives nothing.
QString FromCp936(QByteArrayView bytes);
// True when every character of `text` has an encoding.
bool FitsCp936(QStringView text);

// The line of `text` that holds byte `at`. Lines end at CR, LF or CR LF;
// neither byte can be part of a double-byte character.
void LineAround(QByteArrayView text, qsizetype at, qsizetype &lineStart, qsizetype &lineLength);

}   // namespace core
