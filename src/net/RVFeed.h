#pragma once

#include "net/FeedOrigins.h"
#include "net/FeedState.h"
#include "stats/FigureSink.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>
#include <vector>

class QTcpServer;
class QWebSocket;
class QWebSocketServer;

// The overlay feed: a WebSocket server that sends every figure to web pages (stream
// overlays). Each client gets a snapshot of the whole state when it connects, then one frame
// of changes per tick that changed something; what changes outside a tick (a typed name, the
// service's id, the Reset button) goes out right after it happens. The tick never waits for a
// client: a client whose unsent frames pass MaxBacklog is dropped, and at most MaxClients are
// served. Whatever a client sends is ignored; what the connection owes it in return (the
// answers to its pings) counts towards the same bound, checked whenever it sends and on a
// timer. A handshake from a web page of another origin than FeedOrigins allows is answered
// 403. GUI thread only.
class RVFeed : public QObject, public FigureSink
{
    Q_OBJECT

public:
    static constexpr int MaxClients = 64;
    static constexpr qint64 MaxBacklog = 1024 * 1024;
    // The most a client may send in one message; more closes that client.
    static constexpr quint64 MaxIncoming = 4096;
    // Connections held at once, in their handshake, served or being closed; one more is
    // closed at once, without a handshake. Room for every client and as many refusals.
    static constexpr int MaxConnections = 2 * MaxClients;
    // Descriptors that must stay free for the rest of the program once a connection has
    // taken its own.
    static constexpr int SpareDescriptors = 32;
    // How often every connection's backlog is checked besides when it sends.
    static constexpr int BacklogCheckMs = 250;

    RVFeed(const Game* game, FeedState::WinsSource wins,
           const FeedOrigins& origins = FeedOrigins());
    ~RVFeed() override;

    // Port 0 lets the system choose; serverPort() tells which. False when the address cannot
    // be bound (errorString() says why): the feed then serves nobody.
    bool listen(const QHostAddress& address, quint16 port);
    quint16 serverPort() const;
    QString errorString() const;
    int clientCount() const { return int(clients.size()); }
    // Connections held now, whatever their stage.
    int connectionCount() const;
    // Frames sent so far to all clients together; the newest frame's number.
    qint64 lastSeq() const { return seq; }

    void take(const FigureEvent& event) override;

    // The program ends: listens no more, sends what changed since the last frame, then tells
    // every client with a close frame (1001, going away) and waits up to `waitMs` for those
    // bytes to leave, so that a page knows Ringside has ended rather than lost its link.
    void close(int waitMs);

private:
    void acceptConnections();
    void acceptClients();
    // On the timer: ends handshakes that took too long, checks every backlog.
    void checkConnections();
    void forgetClosedConnections();
    void watch(QTcpSocket* socket);
    // Notes that the client's socket has been upgraded and watches it again.
    void watch(QWebSocket* client);
    void checkSenderBacklog();
    // Gives up a connection whose backlog has passed the bound.
    void checkBacklog(QTcpSocket* socket);
    void admit(QWebSocket* client);
    void refuse(QWebSocket* client);
    void drop(QWebSocket* client);
    // Sends the pending changes as one frame (or forgets them while nobody listens).
    void flush();
    void send(QWebSocket* client, const QString& frame);

    FeedState state;
    FeedOrigins origins;
    QTcpServer* listener;     // takes the connections and hands them to the server
    QWebSocketServer* server; // does the handshakes; listens on nothing itself
    struct Connection
    {
        QPointer<QTcpSocket> socket; // null once deleted, by us or by its WebSocket
        QDeadlineTimer handshakeEnds;
        bool upgraded;
    };
    std::vector<Connection> connections; // every one taken and not yet deleted
    std::vector<QWebSocket*> clients;
    QTimer backlogTimer;
    qint64 seq = 0;
    // Sends what changed outside a tick once the current event has been handled.
    QTimer flushTimer;
};
