#include "net/RVFeed.h"

#include "net/DescriptorHeadroom.h"
#include "stats/FigureEvent.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>
#include <QWebSocketServer>
#include <algorithm>

namespace {

// A client that neither completes its handshake nor answers a close frame is let go after this.
constexpr int HandshakeTimeout = 5000; // ms
// After a failed accept (out of file descriptors, say) Qt stops accepting for good; the feed
// tries again after this pause instead.
constexpr int AcceptRetryMs = 200;
// What a connection takes from the system at once. Whatever it sends is answered from this
// much at most before its backlog is checked again: a pong is never longer than its ping.
constexpr qint64 ReadBufferSize = 64 * 1024;

QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

RVFeed::RVFeed(const Game* game, FeedState::WinsSource wins, const FeedOrigins& origins)
    : QObject(nullptr), state(game, std::move(wins)), origins(origins),
      listener(new QTcpServer(this)),
      server(
          new QWebSocketServer(QStringLiteral("Ringside"), QWebSocketServer::NonSecureMode, this))
{
    connect(listener, &QTcpServer::newConnection, this, &RVFeed::acceptConnections);
    connect(listener, &QTcpServer::acceptError, this, [this] {
        QTimer::singleShot(AcceptRetryMs, listener, [this] { listener->resumeAccepting(); });
    });
    server->setHandshakeTimeout(HandshakeTimeout);
    // A page of a refused origin gets "403 Forbidden" and no upgrade.
    connect(server, &QWebSocketServer::originAuthenticationRequired, this,
            [this](QWebSocketCorsAuthenticator* authenticator) {
                authenticator->setAllowed(this->origins.allows(authenticator->origin()));
            });
    connect(server, &QWebSocketServer::newConnection, this, &RVFeed::acceptClients);
    backlogTimer.setInterval(BacklogCheckMs);
    connect(&backlogTimer, &QTimer::timeout, this, &RVFeed::checkConnections);
    flushTimer.setSingleShot(true);
    flushTimer.setInterval(0);
    connect(&flushTimer, &QTimer::timeout, this, &RVFeed::flush);
}

RVFeed::~RVFeed()
{
    for (QWebSocket* client : clients)
        client->abort();
    // The WebSockets go before the listener, the parent of their sockets, which they delete.
    qDeleteAll(findChildren<QWebSocket*>(QString(), Qt::FindDirectChildrenOnly));
}

void RVFeed::close(int waitMs)
{
    const QDeadlineTimer deadline(waitMs);
    listener->close();
    backlogTimer.stop();
    flushTimer.stop();
    state.readRecord();
    flush();
    const std::vector<QWebSocket*> receivers = clients;
    for (QWebSocket* client : receivers)
        client->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("Ringside has ended"));
    // The event loop has ended: the bytes are pushed out here, each socket in turn.
    for (const Connection& connection : connections) {
        QTcpSocket* socket = connection.socket;
        while (socket && connection.upgraded && socket->bytesToWrite() > 0 &&
               !deadline.hasExpired()) {
            if (!socket->waitForBytesWritten(int(deadline.remainingTime())))
                break;
        }
    }
}

bool RVFeed::listen(const QHostAddress& address, quint16 port)
{
    return listener->listen(address, port);
}

quint16 RVFeed::serverPort() const
{
    return listener->serverPort();
}

QString RVFeed::errorString() const
{
    return listener->errorString();
}

void RVFeed::take(const FigureEvent& event)
{
    using Kind = FigureEvent::Kind;
    switch (event.kind) {
    case Kind::Value:
    case Kind::GameNumber:
        break; // read from the record at the tick's end
    case Kind::TickEnd:
        // The tick's changes are taken now; the frame is written and sent once the tick has
        // returned, so that the clients' share never lengthens it.
        if (!clients.empty())
            state.readRecord();
        if (state.hasChanges() && !flushTimer.isActive())
            flushTimer.start();
        break;
    default:
        // Whether inside a tick or not (a typed name), it goes out once the event has been
        // handled.
        state.apply(event);
        if (!flushTimer.isActive())
            flushTimer.start();
        break;
    }
}

void RVFeed::acceptConnections()
{
    forgetClosedConnections();
    while (QTcpSocket* socket = listener->nextPendingConnection()) {
        if (int(connections.size()) >= MaxConnections ||
            !DescriptorHeadroom::hasSpare(SpareDescriptors)) {
            socket->abort();
            delete socket;
            continue;
        }
        socket->setReadBufferSize(ReadBufferSize);
        connections.push_back({socket, QDeadlineTimer(HandshakeTimeout), false});
        watch(socket);
        if (!backlogTimer.isActive())
            backlogTimer.start();
        server->handleConnection(socket);
    }
}

int RVFeed::connectionCount() const
{
    return int(
        std::count_if(connections.begin(), connections.end(),
                      [](const Connection& connection) { return !connection.socket.isNull(); }));
}

void RVFeed::checkConnections()
{
    for (const Connection& connection : connections) {
        QTcpSocket* socket = connection.socket;
        if (!socket)
            continue;
        // Until its handshake is done a socket is the feed's own: the WebSocket server neither
        // times it out nor deletes it once closed.
        if (!connection.upgraded && (socket->state() == QAbstractSocket::UnconnectedState ||
                                     connection.handshakeEnds.hasExpired())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        checkBacklog(socket);
    }
    forgetClosedConnections();
    if (connections.empty())
        backlogTimer.stop();
}

void RVFeed::forgetClosedConnections()
{
    // Once upgraded, a socket belongs to its WebSocket, which deletes it when it is done: a
    // guarded pointer notes it whatever became of the socket's signals.
    connections.erase(
        std::remove_if(connections.begin(), connections.end(),
                       [](const Connection& connection) { return connection.socket.isNull(); }),
        connections.end());
}

void RVFeed::watch(QTcpSocket* socket)
{
    // Once when it is taken, once more when it has become a WebSocket (which may have taken
    // over its signals): whatever it sends, its backlog is checked.
    connect(socket, &QTcpSocket::readyRead, this, &RVFeed::checkSenderBacklog,
            Qt::UniqueConnection);
}

void RVFeed::watch(QWebSocket* client)
{
    for (Connection& connection : connections) {
        QTcpSocket* socket = connection.socket;
        if (socket && socket->peerPort() == client->peerPort() &&
            socket->peerAddress() == client->peerAddress()) {
            connection.upgraded = true;
            watch(socket);
        }
    }
}

void RVFeed::checkSenderBacklog()
{
    if (auto* socket = qobject_cast<QTcpSocket*>(sender()))
        checkBacklog(socket);
}

void RVFeed::checkBacklog(QTcpSocket* socket)
{
    // Pongs to pings it never reads, close frames, our frames: whatever we owe a peer that has
    // stopped reading is given up with the connection once it passes the bound.
    if (socket->bytesToWrite() > MaxBacklog)
        socket->abort();
}

void RVFeed::acceptClients()
{
    while (QWebSocket* client = server->nextPendingConnection()) {
        if (int(clients.size()) >= MaxClients)
            refuse(client);
        else
            admit(client);
    }
}

void RVFeed::admit(QWebSocket* client)
{
    client->setParent(this);
    client->setReadBufferSize(ReadBufferSize);
    client->setMaxAllowedIncomingFrameSize(MaxIncoming);
    client->setMaxAllowedIncomingMessageSize(MaxIncoming);
    watch(client);
    connect(client, &QWebSocket::disconnected, this, [this, client] { drop(client); });

    // The others first hear what changed up to now, so that this snapshot is where their
    // frames have brought them.
    state.readRecord();
    flush();
    clients.push_back(client);
    send(client, compact(state.snapshot(seq)));
}

void RVFeed::refuse(QWebSocket* client)
{
    client->setParent(this);
    client->setReadBufferSize(ReadBufferSize);
    client->setMaxAllowedIncomingFrameSize(MaxIncoming);
    client->setMaxAllowedIncomingMessageSize(MaxIncoming);
    watch(client);
    connect(client, &QWebSocket::disconnected, client, &QObject::deleteLater);
    client->close(QWebSocketProtocol::CloseCodePolicyViolated,
                  QStringLiteral("Too many feed clients: at most %1").arg(MaxClients));
    QTimer::singleShot(HandshakeTimeout, client, [client] { client->abort(); });
}

void RVFeed::drop(QWebSocket* client)
{
    clients.erase(std::remove(clients.begin(), clients.end(), client), clients.end());
    client->deleteLater();
}

void RVFeed::flush()
{
    if (!state.hasChanges())
        return;
    const QByteArray changes = state.takeChanges();
    const QByteArray kos = state.takeKos();
    if (clients.empty())
        return;
    ++seq;
    QByteArray json("{\"type\":\"tick\",\"seq\":");
    json.append(QByteArray::number(seq));
    json.append(",\"changes\":[");
    json.append(changes);
    json.append(']');
    if (!kos.isEmpty()) {
        json.append(",\"kos\":");
        json.append(kos);
    }
    json.append('}');
    const QString frame = QString::fromUtf8(json);
    // A copy: a client dropped on the way leaves the list.
    const std::vector<QWebSocket*> receivers = clients;
    for (QWebSocket* client : receivers)
        send(client, frame);
}

void RVFeed::send(QWebSocket* client, const QString& frame)
{
    // A client that has stopped reading gets nothing more once its backlog passes the bound:
    // the connection is given up, and the program keeps no more of its frames.
    if (client->bytesToWrite() + frame.size() > MaxBacklog) {
        client->abort();
        drop(client);
        return;
    }
    client->sendTextMessage(frame);
}
