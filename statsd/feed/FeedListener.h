#pragma once

#include "net/FeedOrigins.h"
#include "statsd/feed/StationSource.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <map>
#include <memory>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;
class StationFollower;

// The service's overlay feed: a WebSocket server that speaks Ringside's feed for each
// station, at /stations/<percent-encoded name>. A client gets the snapshot of the series the
// station plays now, then tick frames as the series is written, from this service or (on a
// shared database) any other; when the station moves to another series the client hears a
// "reset" and the new series' values. Bounded like Ringside's feed: clients in all and per
// address, connections in their handshake and their time, each client's backlog, the size of
// what a client sends, and the Origin of the page (checked before the upgrade: a page of a
// refused origin gets 403). Lives on a thread of its own; the database is read there.
class FeedListener : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        int clients = 256;       // served at once
        int clientsPerPeer = 64; // from one address
        int handshakes = 64;     // connections in their handshake at once
        int handshakeMs = 5000;  // the longest a handshake may take
    };
    static constexpr qint64 MaxBacklog = 1024 * 1024;
    static constexpr quint64 MaxIncoming = 4096;
    // The longest request head taken for a handshake.
    static constexpr int MaxHead = 8192;
    // The longest station name, in bytes of UTF-8.
    static constexpr int MaxStationBytes = 64;
    // How often the followed stations are looked at for new writes.
    static constexpr int RefreshMs = 50;
    // After a write announced somewhere, the stations' rows are read again at most this often;
    // without any, this often anyway (another process on SQLite announces nothing).
    static constexpr int StationsAfterChangeMs = 200;
    static constexpr int StationsAnywayMs = 500;
    // A followed series is read again this often even when no write was announced.
    static constexpr int SeriesAnywayMs = 1000;

    // `httpPort` is the port of this service's pages: a page served from there, at the
    // address the client reached the feed on, may connect.
    FeedListener(StationSource* source, const QStringList& origins, int httpPort,
                 const Limits& limits);
    ~FeedListener() override;

    bool listen(const QHostAddress& address, quint16 port);
    quint16 serverPort() const;
    QString errorString() const;
    int clientCount() const;
    // Says goodbye to every client (close frame 1001), listens no more, and waits up to
    // `waitMs` for those bytes to leave.
    void close(int waitMs);

    // Whether a page of `origin` may read the feed reached at `local`.
    bool allows(const QString& origin, const QHostAddress& local) const;
    // The station named by a request target ("/stations/Setup%203"), or empty when it names
    // none or no valid one.
    static QString stationOf(const QByteArray& target);

private:
    struct Connection
    {
        QPointer<QTcpSocket> socket;
        QDeadlineTimer handshakeEnds;
        bool checked = false;  // its request head passed
        bool upgraded = false; // a WebSocket now
    };

    void acceptConnections();
    void checkHead();
    void answer(QTcpSocket* socket, const char* status);
    void acceptClients();
    void admit(QWebSocket* client, const QString& station);
    void refuse(QWebSocket* client, const QString& reason);
    void drop(QWebSocket* client);
    void checkConnections();
    void checkBacklog(QTcpSocket* socket);
    void refresh();
    void refresh(StationFollower* follower, bool force);
    bool readStations();
    Connection* connectionOf(QTcpSocket* socket);
    int handshakeCount() const;

    StationSource* source;
    FeedOrigins origins;
    int httpPort;
    Limits limits;
    QTcpServer* listener;
    QWebSocketServer* server;
    std::vector<Connection> connections;
    std::map<QString, std::unique_ptr<StationFollower>> followers;
    QHash<QWebSocket*, QString> stationOfClient;
    QHash<QHostAddress, int> clientsOf;
    QHash<QString, StationSource::Station> knownStations; // from the last read
    bool stationsRead = false;
    quint64 seenChanges = 0;
    QElapsedTimer stationsReadAt;
    QTimer refreshTimer;
    QTimer checkTimer;
};
