/*
 * Accepts clients over TCP, turns their bytes into messages and applies these to one series per
 * connection, logging each step. A socket enters through accept(), is served by readFrom()
 * whenever data arrives, and leaves through forget(), either when it disconnects or when drop()
 * ends it after a framing error. The connection table is keyed by socket and loses its entry at
 * that point, while the series are keyed by id and stay for a while, so series() can still answer
 * for a client that has gone.
 */
#include "StatsService.h"

#include <QFileDevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpSocket>

// The log device is only borrowed: it must stay open and outlive the service.
StatsService::StatsService(QIODevice* log, QObject* parent) : QObject(parent), logDevice(log)
{
    connect(&server, &QTcpServer::newConnection, this, &StatsService::accept);
}

bool StatsService::listen(const QHostAddress& address, quint16 port)
{
    if (!server.listen(address, port))
        return false;
    // The port is read back from the server, so a request for port 0 logs the port actually
    // chosen.
    log({{"event", "listening"},
         {"address", server.serverAddress().toString()},
         {"port", server.serverPort()}});
    return true;
}

// The result points into seriesById, so it must not be kept beyond the entry's removal in
// forget().
const SeriesState* StatsService::series(const QByteArray& id) const
{
    const auto it = seriesById.constFind(id);
    return it == seriesById.cend() ? nullptr : &it.value();
}

QByteArray StatsService::freshId() const
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray id;
    do {
        id.clear();
        // sizeof counts the terminating null, so 63 - 1 gives indexes 0 to 61, one for each
        // character.
        for (int i = 0; i < 8; ++i)
            id.append(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))]);
    } while (seriesById.contains(id));
    return id;
}

void StatsService::accept()
{
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        Connection& connection = connections[socket];
        connection.id = freshId();
        seriesById.insert(connection.id, SeriesState());
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
        log({{"event", "connected"},
             {"connection", QString::fromLatin1(connection.id)},
             {"peer",
              socket->peerAddress().toString() + ':' + QString::number(socket->peerPort())}});
        socket->write("id\n" + connection.id + "\n");
    }
}

void StatsService::readFrom(QTcpSocket* socket)
{
    const auto it = connections.find(socket);
    if (it == connections.end() || it->closing)
        return;
    Connection& connection = *it;
    const QString id = QString::fromLatin1(connection.id);
    // TCP keeps no message boundaries. An incomplete message stays in the parser until a later
    // read completes it, and one read may hold several messages, hence the loop.
    connection.parser.append(socket->readAll());
    Message message;
    for (;;) {
        switch (connection.parser.next(&message)) {
        case MessageParser::Result::NeedMore:
            return;
        case MessageParser::Result::UnknownCommand:
            // drop() erases this connection's entry, so neither the iterator nor the reference may
            // be used afterwards.
            drop(socket, QStringLiteral("unknown command"), message.command);
            return;
        case MessageParser::Result::LineTooLong:
            drop(socket, QStringLiteral("line too long"), QByteArray());
            return;
        case MessageParser::Result::Message:
            break;
        }
        QJsonArray arguments;
        for (const QByteArray& argument : message.arguments)
            arguments.append(QString::fromUtf8(argument));
        QJsonObject entry{{"event", "message"},
                          {"connection", id},
                          {"command", QString::fromUtf8(message.command)},
                          {"args", arguments}};
        // A refused message is logged with its reason, and the connection stays open.
        const QString refused = seriesById[connection.id].apply(message);
        if (!refused.isEmpty())
            entry.insert("refused", refused);
        log(entry);
    }
}

void StatsService::drop(QTcpSocket* socket, const QString& error, const QByteArray& line)
{
    Connection& connection = connections[socket];
    QJsonObject entry{
        {"event", "error"}, {"connection", QString::fromLatin1(connection.id)}, {"error", error}};
    // A null line means there is nothing to quote, as for an overlong line; an empty but non-null
    // one is still logged.
    if (!line.isNull())
        entry.insert("line", QString::fromUtf8(line));
    log(entry);
    // Set before abort(), which can emit disconnected at once and so run forget() inside the call.
    // From there on the reference may dangle.
    connection.closing = true;
    // Whatever else the peer sends is not read; the disconnected signal forgets it.
    socket->abort();
    if (connections.contains(socket))
        forget(socket);
}

void StatsService::forget(QTcpSocket* socket)
{
    const auto it = connections.find(socket);
    if (it == connections.end())
        return;
    log({{"event", "disconnected"}, {"connection", QString::fromLatin1(it->id)}});
    closedSeries.append(it->id);
    // The 101st closed series pushes out the oldest one.
    if (closedSeries.size() > MaxClosedSeries)
        seriesById.remove(closedSeries.takeFirst());
    connections.erase(it);
    // This may run inside one of the socket's own signals, so deletion waits for the event loop.
    socket->disconnect(this);
    socket->deleteLater();
}

void StatsService::log(const QJsonObject& entry)
{
    logDevice->write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
    if (auto* file = qobject_cast<QFileDevice*>(logDevice))
        file->flush();
}
