#include "RVFeed.h"

#include "FigureEvent.h"

#include <QJsonDocument>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>

namespace {

// A client that neither completes its handshake nor answers a close frame is let go after this.
constexpr int HandshakeTimeout = 5000; // ms

QString compact(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

} // namespace

RVFeed::RVFeed(const Game* game, FeedState::WinsSource wins)
    : QObject(nullptr), state(game, std::move(wins)),
      server(
          new QWebSocketServer(QStringLiteral("Ringside"), QWebSocketServer::NonSecureMode, this))
{
    server->setHandshakeTimeout(HandshakeTimeout);
    connect(server, &QWebSocketServer::newConnection, this, &RVFeed::acceptClients);
    flushTimer.setSingleShot(true);
    flushTimer.setInterval(0);
    connect(&flushTimer, &QTimer::timeout, this, &RVFeed::flush);
}

RVFeed::~RVFeed()
{
    for (QWebSocket* client : clients)
        client->abort();
}

bool RVFeed::listen(const QHostAddress& address, quint16 port)
{
    return server->listen(address, port);
}

quint16 RVFeed::serverPort() const
{
    return server->serverPort();
}

QString RVFeed::errorString() const
{
    return server->errorString();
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
    client->setMaxAllowedIncomingFrameSize(MaxIncoming);
    client->setMaxAllowedIncomingMessageSize(MaxIncoming);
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
    if (clients.empty())
        return;
    ++seq;
    QByteArray json("{\"type\":\"tick\",\"seq\":");
    json.append(QByteArray::number(seq));
    json.append(",\"changes\":[");
    json.append(changes);
    json.append("]}");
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
