// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// Lets files grow no further than a number of bytes, so that a write that
// grows one fails with a real error from the system (EFBIG), as a full disk
// would. The limit is lifted again on scope exit at the latest.

#include <csignal>

#include <sys/resource.h>

class FileSizeLimit
{
public:
    // Check isSet(): a limit that could not be set tests nothing.
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Without this the write that hits the limit ends the process.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (m_oldHandler == SIG_ERR || getrlimit(RLIMIT_FSIZE, &m_old) != 0)
            return;
        rlimit limit = m_old;
        limit.rlim_cur = bytes;
        m_set = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    }
    ~FileSizeLimit() { static_cast<void>(lift()); }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    [[nodiscard]] bool isSet() const { return m_set; }

    // True once the old limit and signal handler are back (or were never changed).
    [[nodiscard]] bool lift()
    {
        if (m_set)
            m_set = setrlimit(RLIMIT_FSIZE, &m_old) != 0;
        if (m_oldHandler != SIG_ERR && !m_set) {
            std::signal(SIGXFSZ, m_oldHandler);
            m_oldHandler = SIG_ERR;
        }
        return !m_set;
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = SIG_ERR;
    bool m_set = false;
};
