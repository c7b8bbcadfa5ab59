// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers
#pragma once

// The least X session manager (XSMP, through libSM) that can end a desktop
// session: it takes one client and, on saveYourself(), asks it to save for
// a shutdown, as a desktop's log-out does. Its messages are handled while
// the test's event loop runs. It listens on a local socket only.

#include <QString>

#include <memory>

class SessionManager
{
public:
    SessionManager();
    ~SessionManager();
    SessionManager(const SessionManager &) = delete;
    SessionManager &operator=(const SessionManager &) = delete;

    // Starts listening: the value of SESSION_MANAGER for the client, or
    // empty with the reason in error().
    QString listen();
    QString error() const;

    // A client has registered and is still connected.
    bool hasClient() const;
    // The log-out's question: save, the session ends, the user may be asked.
    void saveYourself();
    // The client has answered the last saveYourself(), and whether it saved.
    bool saved() const;
    bool saveSucceeded() const;
    // The session ends: the client is told to quit.
    void die();

    struct State;

private:
    std::unique_ptr<State> m_state;
};
