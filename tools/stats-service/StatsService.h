#pragma once

#include "MessageParser.h"
#include "SeriesState.h"

#include <QByteArrayList>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QTcpServer>

class QIODevice;
class QTcpSocket;

// The stand-in statistics service. Every connection gets a fresh id right after it is
// accepted, has its byte stream framed into messages, and keeps its own series state. Each
// message and each event is written to the log as one JSON object on one line, flushed at
// once, so that a script can follow the log while the service runs.
class StatsService : public QObject
{
    Q_OBJECT

public:
    // Series of closed connections kept for their page; older ones are forgotten.
    static constexpr int MaxClosedSeries = 100;

    explicit StatsService(QIODevice* log, QObject* parent = nullptr);

    // Logs {"event":"listening",...} once listening.
    bool listen(const QHostAddress& address, quint16 port);
    QString errorString() const { return server.errorString(); }
    quint16 port() const { return server.serverPort(); }

    // The series of a connection, open or recently closed; null for an unknown id.
    const SeriesState* series(const QByteArray& id) const;

private:
    struct Connection
    {
        QByteArray id;
        MessageParser parser;
        bool closing = false;
    };

    void accept();
    void readFrom(QTcpSocket* socket);
    void drop(QTcpSocket* socket, const QString& error, const QByteArray& line);
    void forget(QTcpSocket* socket);
    QByteArray freshId() const;
    void log(const QJsonObject& entry);

    QIODevice* logDevice;
    QTcpServer server;
    QHash<QTcpSocket*, Connection> connections;
    QMap<QByteArray, SeriesState> seriesById;
    QByteArrayList closedSeries; // oldest first
};
