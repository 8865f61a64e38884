#pragma once

#include "FeedState.h"
#include "FigureSink.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <vector>

class QWebSocket;
class QWebSocketServer;

// The feed: a WebSocket server that sends every figure to web pages (stream overlays). Each
// client gets a snapshot of the whole state when it connects, then one frame of changes per
// tick that changed something; what changes outside a tick (a typed name, the service's id,
// the Reset button) goes out right after it happens. The tick never waits for a client: a
// client whose unsent frames pass MaxBacklog is dropped, and at most MaxClients are served.
// Whatever a client sends is ignored. GUI thread only.
class RVFeed : public QObject, public FigureSink
{
    Q_OBJECT

public:
    static constexpr int MaxClients = 64;
    static constexpr qint64 MaxBacklog = 1024 * 1024;
    // The most a client may send in one message; more closes that client.
    static constexpr quint64 MaxIncoming = 4096;

    RVFeed(const Game* game, FeedState::WinsSource wins);
    ~RVFeed() override;

    // Port 0 lets the system choose; serverPort() tells which. False when the address cannot
    // be bound (errorString() says why): the feed then serves nobody.
    bool listen(const QHostAddress& address, quint16 port);
    quint16 serverPort() const;
    QString errorString() const;
    int clientCount() const { return int(clients.size()); }
    // Frames sent so far to all clients together; the newest frame's number.
    qint64 lastSeq() const { return seq; }

    void take(const FigureEvent& event) override;

private:
    void acceptClients();
    void admit(QWebSocket* client);
    void refuse(QWebSocket* client);
    void drop(QWebSocket* client);
    // Sends the pending changes as one frame (or forgets them while nobody listens).
    void flush();
    void send(QWebSocket* client, const QString& frame);

    FeedState state;
    QWebSocketServer* server;
    std::vector<QWebSocket*> clients;
    qint64 seq = 0;
    // Sends what changed outside a tick once the current event has been handled.
    QTimer flushTimer;
};
