// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// The values a record file holds, with nothing of how it is stored: the
// leaf that the engine's lowest headers and the diary share.

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

namespace store {

enum class FieldType : std::int32_t {
    None = 0,
    Integer = 3,
    Logical = 7,
    DateTime = 8,
    Text = 10,
};

// Declared after FieldType so that FieldType::Text does not shadow it.
using Text = QByteArray;

// As passed to CreateRecordFile. Only text fields use the width.
struct FieldDescriptor {
    Text name;
    std::int32_t type = 0;
    std::int32_t width = 20;
};

// A field value together with its type.
struct Value {
    FieldType type = FieldType::None;
    std::int32_t integer = 0;
    bool logical = false;
    double dateTime = 0.0;
    Text text;

    static Value ofInteger(std::int32_t v);
    static Value ofLogical(bool v);
    static Value ofDateTime(double v);
    static Value ofText(const Text &v);
};

// A text is stored cut to its field's width and at its first zero byte, and
// the rest of its field is zeroed: no byte of what the field held before
// stays in the file (see README.md).
//
// Values by field position: element 0 is field 1. A missing element or
// std::nullopt leaves the field out (zero/empty/false on append, unchanged on modify).
using Values = std::vector<std::optional<Value>>;

}   // namespace store
