// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// The outcome of everything that touches a file, from the system call up
// to the record store's face: the seam makes it from errno, the layers above
// pass it on unchanged.

#include <QString>

#include <utility>

namespace store {

// Outcome of an operation that touches a file. `reason` is a sentence for the
// user (the system's reason where there is one), empty on success.
// Reloaded: another program had replaced or changed the table's file; the
// table was loaded anew from the file as it is now (see SelectTable), and the
// change asked for was not made.
struct [[nodiscard]] Status {
    enum class Code { Ok, NoTable, NotThisLayout, Locked, Io, BadValue, Reloaded };
    Code code = Code::Ok;
    QString reason;

    bool ok() const { return code == Code::Ok; }
    explicit operator bool() const { return ok(); }
    static Status success() { return {}; }
    static Status failure(Code c, QString why) { return {c, std::move(why)}; }
};

}   // namespace store
