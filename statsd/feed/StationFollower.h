#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QString>
#include <vector>

class QWebSocket;

// One station's share of the feed: the clients that follow it, the state they were last
// sent and the series it stands for. Each client gets a snapshot when it comes, then a tick
// frame whenever the state moves; a client whose unsent frames pass the bound is given up
// (its socket aborted: the listener then forgets it). Feed thread only.
class StationFollower
{
public:
    StationFollower(const QString& station, qint64 maxBacklog);

    QString station() const { return name; }
    int clientCount() const { return int(clients.size()); }
    qint64 lastSeq() const { return seq; }
    QJsonObject state() const { return shown; }

    // Sends the client the snapshot of the state now.
    void add(QWebSocket* client);
    void remove(QWebSocket* client);
    // Takes the station's state now: every client gets what changed since, in one frame.
    void follow(const QJsonObject& state);
    // The service ends: each client gets a close frame, going away.
    void closeAll(const QString& reason);

    // What the state was read from, for the listener to know when to read it again.
    QByteArray seriesId;
    quint64 seriesVersion = 0;
    bool live = false;
    bool known = false; // read at least once
    QElapsedTimer readAt;

private:
    void send(QWebSocket* client, const QByteArray& frame);

    QString name;
    qint64 maxBacklog;
    QJsonObject shown;
    qint64 seq = 0;
    std::vector<QWebSocket*> clients;
};
