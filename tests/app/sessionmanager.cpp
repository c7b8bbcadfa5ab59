// SPDX-License-Identifier: MIT
// SPDX-FileCopyrightText: 2026 The Quillmere developers

#include "sessionmanager.h"

#include <QList>
#include <QSocketNotifier>

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <cstdlib>
#include <cstring>

// libICE listens on every transport it knows, TCP on all addresses among
// them; this, exported by libICE though not in its headers, keeps it to the
// local socket.
extern "C" int _IceTransNoListen(const char *protocol);   // NOLINT(bugprone-reserved-identifier)

// State shared by SessionManager and the libSM callbacks, which reach it through the SmPointer
// given to SmsInitialize. It holds the one client, the listen objects, the socket notifiers made
// so far, and flags the callbacks set for hasClient(), saved() and saveSucceeded() to read.
struct SessionManager::State {
    QString error;
    int listenCount = 0;
    // Holds listenCount entries, filled by IceListenForConnections in listen(); the destructor
    // frees them with IceFreeListenObjs.
    IceListenObj *listenObjects = nullptr;
    // Notifiers for both the listening sockets and the accepted connections; the destructor
    // deletes all of them.
    QList<QSocketNotifier *> notifiers;
    // Null until NewClient accepts a connection, and null again once that connection closes or
    // breaks, so at most one client is held at a time.
    SmsConn client = nullptr;
    bool registered = false;
    bool saveDone = false;
    bool saveSucceeded = false;

    // Each time an accepted connection's socket is readable, its pending ICE messages are handled
    // from the event loop; IceProcessMessages dispatches them to the callbacks NewClient
    // installed.
    void watch(IceConn conn)
    {
        auto *notifier = new QSocketNotifier(IceConnectionNumber(conn), QSocketNotifier::Read);
        notifiers.append(notifier);
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this, conn, notifier] {
            // On an I/O error the notifier is switched off so a dead socket stops firing. If the
            // connection was the client's, the client is cleaned up and cleared, so hasClient()
            // turns false and the destructor does not clean it up a second time.
            if (IceProcessMessages(conn, nullptr, nullptr) == IceProcessMessagesIOError) {
                notifier->setEnabled(false);
                if (client && SmsGetIceConnection(client) == conn) {
                    SmsCleanUp(client);
                    client = nullptr;
                }
                // With shutdown negotiation off, IceCloseConnection closes at once and does not
                // wait on a peer that is already gone.
                IceSetShutdownNegotiation(conn, False);
                IceCloseConnection(conn);
            }
        });
    }
};

namespace {

SessionManager::State *StateOf(SmPointer data)
{
    return static_cast<SessionManager::State *>(data);
}

// libSM calls this for each new client connection. It returns 0 to refuse, with a reason in
// *failure, or 1 after it fills in the callbacks the client will use.
Status NewClient(SmsConn conn, SmPointer data, unsigned long *mask, SmsCallbacks *callbacks, char **failure)
{
    SessionManager::State *state = StateOf(data);
    if (state->client) {
        // One client is all a test needs.
        const char reason[] = "this session manager takes one client";
        *failure = static_cast<char *>(std::malloc(sizeof reason));
        // If malloc fails, the connection is still refused, only without a reason.
        if (*failure)
            std::memcpy(*failure, reason, sizeof reason);
        return 0;
    }
    state->client = conn;
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask
        | SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask
        | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask
        | SmsGetPropertiesProcMask;
    // Every callback gets the state pointer as its manager data, because these lambdas capture
    // nothing (they must convert to plain function pointers) and reach the state only through
    // StateOf.
    callbacks->register_client.manager_data = data;
    callbacks->register_client.callback = [](SmsConn smsConn, SmPointer managerData,
                                             char *previousId) -> Status {
        // The client's previous ID is freed unused and a fresh ID is always generated, so a client
        // resuming a session is not given its old ID back.
        std::free(previousId);
        char *id = SmsGenerateClientID(smsConn);
        if (!id)
            return 0;
        SmsRegisterClientReply(smsConn, id);
        std::free(id);
        // The flag is set only after the reply has gone out; hasClient() needs both this flag and
        // a live client.
        StateOf(managerData)->registered = true;
        return 1;
    };
    // Whoever asks to talk to the user may; a test has no user to wait for.
    callbacks->interact_request.manager_data = data;
    callbacks->interact_request.callback = [](SmsConn smsConn, SmPointer, int) {
        SmsInteract(smsConn);
    };
    callbacks->interact_done.manager_data = data;
    callbacks->interact_done.callback = [](SmsConn, SmPointer, Bool) {
    };
    callbacks->save_yourself_request.manager_data = data;
    // A client's own request to save is ignored: in this manager, saves start only from
    // saveYourself().
    callbacks->save_yourself_request.callback = [](SmsConn, SmPointer, int, Bool, int, Bool, Bool) {
    };
    callbacks->save_yourself_phase2_request.manager_data = data;
    callbacks->save_yourself_phase2_request.callback = [](SmsConn smsConn, SmPointer) {
        // Phase 2 is granted at once, as nothing else in the session has to save first.
        SmsSaveYourselfPhase2(smsConn);
    };
    callbacks->save_yourself_done.manager_data = data;
    callbacks->save_yourself_done.callback = [](SmsConn, SmPointer managerData, Bool success) {
        StateOf(managerData)->saveDone = true;
        StateOf(managerData)->saveSucceeded = success != 0;
    };
    callbacks->close_connection.manager_data = data;
    // The ICE connection is fetched before SmsCleanUp releases smsConn, and then closed without
    // negotiation.
    callbacks->close_connection.callback = [](SmsConn smsConn, SmPointer managerData, int count,
                                              char **reasons) {
        SmFreeReasons(count, reasons);
        IceConn ice = SmsGetIceConnection(smsConn);
        SmsCleanUp(smsConn);
        StateOf(managerData)->client = nullptr;
        IceSetShutdownNegotiation(ice, False);
        IceCloseConnection(ice);
    };
    callbacks->set_properties.manager_data = data;
    // Properties are not kept, only freed; get_properties below therefore always answers with
    // none.
    callbacks->set_properties.callback = [](SmsConn, SmPointer, int count, SmProp **properties) {
        for (int i = 0; i < count; ++i)
            SmFreeProperty(properties[i]);
        std::free(properties);
    };
    callbacks->delete_properties.manager_data = data;
    callbacks->delete_properties.callback = [](SmsConn, SmPointer, int count, char **names) {
        for (int i = 0; i < count; ++i)
            std::free(names[i]);
        std::free(names);
    };
    callbacks->get_properties.manager_data = data;
    callbacks->get_properties.callback = [](SmsConn smsConn, SmPointer) {
        SmsReturnProperties(smsConn, 0, nullptr);
    };
    return 1;
}

}   // namespace

SessionManager::SessionManager() : m_state(std::make_unique<State>())
{
}

SessionManager::~SessionManager()
{
    // The notifiers go first so no callback can run while the rest is torn down.
    qDeleteAll(m_state->notifiers);
    if (m_state->client)
        SmsCleanUp(m_state->client);
    if (m_state->listenObjects)
        IceFreeListenObjs(m_state->listenCount, m_state->listenObjects);
}

// The steps run in order: the I/O error handler, SmsInitialize, turning TCP off, then listening.
// Each failure stores libSM's or libICE's message in error() and returns an empty string.
QString SessionManager::listen()
{
    // libICE's own handler of a broken connection ends the process.
    IceSetIOErrorHandler([](IceConn) {});
    char error[256] = {};
    if (!SmsInitialize(
            "quillmere-tests", "1", NewClient, m_state.get(), [](char *) -> Bool { return True; },
            sizeof error, error)) {
        m_state->error = QString::fromLocal8Bit(error);
        return {};
    }
    // Turned off before IceListenForConnections, so only local transports are opened.
    for (const char *transport : {"tcp", "inet", "inet6"})
        _IceTransNoListen(transport);
    if (!IceListenForConnections(&m_state->listenCount, &m_state->listenObjects, sizeof error, error)) {
        m_state->error = QString::fromLocal8Bit(error);
        return {};
    }
    for (int i = 0; i < m_state->listenCount; ++i) {
        IceListenObj listener = m_state->listenObjects[i];
        // No authentication: the socket is the test's own.
        IceSetHostBasedAuthProc(listener, [](char *) -> Bool { return True; });
        auto *notifier = new QSocketNotifier(IceGetListenConnectionNumber(listener), QSocketNotifier::Read);
        m_state->notifiers.append(notifier);
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this, listener] {
            IceAcceptStatus status;
            // A failed accept returns null and is dropped; the listener stays watched.
            if (IceConn conn = IceAcceptConnection(listener, &status))
                m_state->watch(conn);
        });
    }
    // The composed network ID list is what a client needs in SESSION_MANAGER; libICE allocates it,
    // so it is freed after being copied.
    char *ids = IceComposeNetworkIdList(m_state->listenCount, m_state->listenObjects);
    const QString address = QString::fromLocal8Bit(ids);
    std::free(ids);
    return address;
}

QString SessionManager::error() const
{
    return m_state->error;
}

bool SessionManager::hasClient() const
{
    return m_state->client && m_state->registered;
}

void SessionManager::saveYourself()
{
    // Cleared before the request is sent, so saved() reports only an answer to this request. With
    // no client, both flags stay false.
    m_state->saveDone = false;
    m_state->saveSucceeded = false;
    if (m_state->client)
        SmsSaveYourself(m_state->client, SmSaveBoth, True, SmInteractStyleAny, False);
}

bool SessionManager::saved() const
{
    return m_state->saveDone;
}

bool SessionManager::saveSucceeded() const
{
    return m_state->saveSucceeded;
}

void SessionManager::die()
{
    if (m_state->client)
        SmsDie(m_state->client);
}
