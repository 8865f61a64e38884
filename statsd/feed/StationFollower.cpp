#include "statsd/feed/StationFollower.h"

#include "statsd/feed/FeedBuilder.h"

#include <QJsonDocument>
#include <QWebSocket>
#include <algorithm>

StationFollower::StationFollower(const QString& station, qint64 maxBacklog)
    : name(station), maxBacklog(maxBacklog), shown(FeedBuilder::empty())
{}

void StationFollower::add(QWebSocket* client)
{
    clients.push_back(client);
    send(client, QJsonDocument(FeedBuilder::snapshot(shown, seq)).toJson(QJsonDocument::Compact));
}

void StationFollower::remove(QWebSocket* client)
{
    clients.erase(std::remove(clients.begin(), clients.end(), client), clients.end());
}

void StationFollower::follow(const QJsonObject& state)
{
    const FeedBuilder::Changes changes = FeedBuilder::changes(shown, state);
    shown = state;
    if (changes.isEmpty() || clients.empty())
        return;
    const QByteArray frame = FeedBuilder::tick(++seq, changes, state);
    // A copy: a client given up on the way leaves the list.
    const std::vector<QWebSocket*> receivers = clients;
    for (QWebSocket* client : receivers)
        send(client, frame);
}

void StationFollower::closeAll(const QString& reason)
{
    const std::vector<QWebSocket*> receivers = clients;
    for (QWebSocket* client : receivers)
        client->close(QWebSocketProtocol::CloseCodeGoingAway, reason);
}

void StationFollower::send(QWebSocket* client, const QByteArray& frame)
{
    // A client that has stopped reading gets nothing more once its backlog passes the
    // bound: the connection is given up and the service keeps no more of its frames.
    if (client->bytesToWrite() + frame.size() > maxBacklog) {
        remove(client);
        client->abort();
        return;
    }
    client->sendTextMessage(QString::fromUtf8(frame));
}
