// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// What the store tests share: a fresh folder for each test function (the
// seam's test switches reset with it), code page 936 literals and a fatal
// handler that throws, so that a test can catch the fatal error it expects.

#include "core/facts.h"
#include "recordfile/recordstore.h"
#include "sys/fileio.h"
#include "sys/posixio.h"

#include <QStringEncoder>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <stdexcept>

namespace storetest {

inline QByteArray Cp936(QStringView text)
{
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

struct Fatal : std::runtime_error {
    Fatal(std::int32_t n, const QByteArray &m)
        : std::runtime_error("fatal run-time error"), number(n), message(m)
    {
    }
    std::int32_t number;
    QByteArray message;
};

[[noreturn]] inline void ThrowFatal(std::int32_t number, const QByteArray &message)
{
    throw Fatal(number, message);
}

// Runs `f`, which must raise a fatal error; gives its message.
template<typename F>
QByteArray FatalMessage(F &&f)
{
    try {
        f();
    } catch (const Fatal &e) {
        return e.message;
    }
    return QByteArrayLiteral("(no fatal error)");
}

// Every test switch of the seam (a limit, a skipped sync, a witness, no
// links, a failing read or call) off again, so that no test leaves one to
// the next. Whether changes are synced is a class's choice, left as it is.
inline void ResetSeam()
{
    store::io::SetLimit(std::nullopt);
    store::io::SkipSync(std::nullopt);
    store::io::SetWitness(nullptr);
    store::io::SetNoLinks(false);
    store::io::SetReadFault(std::nullopt);
    store::io::SetCallFault(std::nullopt);
}

// The folder a test function works in, made afresh by init() and gone after
// cleanup() with every table closed; a test class derives from it beside QObject.
class FolderFixture
{
protected:
    QString dir() const { return m_dir->path(); }
    QString inFolder(const QString &name) const { return m_dir->filePath(name); }
    QString notesPath() const { return inFolder(QStringView(core::kNotesFileName).toString()); }
    QString tasksPath() const { return inFolder(QStringView(core::kTasksFileName).toString()); }
    QString journalPath() const { return notesPath() + QStringLiteral("-journal"); }

    // For init(): a new empty folder.
    [[nodiscard]] bool newFolder()
    {
        m_dir = std::make_unique<QTemporaryDir>();
        return m_dir->isValid();
    }
    // For cleanup(): no table open, the folder removed, and the seam's test
    // switches off again (ResetSeam).
    void dropFolder()
    {
        ResetSeam();
        store::CloseAllTables();
        m_dir.reset();
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

}   // namespace storetest
