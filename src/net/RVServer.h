#pragma once

#include <QTcpServer>

struct Game;
class RVClient;

// The local query server: listens on every interface, on the program's port 4667 (a test's
// server on any port it likes), and hands each accepted connection to its own
// RVServerThread. If the port cannot be bound it simply does not listen, without a message;
// the rest of the program works as usual.
class RVServer : public QTcpServer
{
    Q_OBJECT

public:
    static constexpr quint16 Port = 4667;

    // Port 0 lets the system choose; serverPort() tells which.
    RVServer(Game* game, RVClient* client, quint16 port);

    // Connection threads whose objects still exist. GUI thread only.
    int threadCount() const { return threads; }

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    Game* game;
    RVClient* client;
    int threads = 0;
};
