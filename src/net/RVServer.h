#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <atomic>

struct Game;
class RVClient;

// The local query server: listens on every interface unless told an address, on the
// program's port 4667 (a test's server on any port it likes), and hands each accepted
// connection to its own RVServerThread. If the port cannot be bound it simply does not
// listen, without a message; the rest of the program works as usual.
//
// At most MaxConnections connections are served at once. One beyond that, or one that
// arrives while the process is short of descriptors, is accepted and closed at once: its
// peer sees the connection end before any answer and may try again later.
class RVServer : public QTcpServer
{
    Q_OBJECT

public:
    static constexpr quint16 Port = 4667;
    // Overlays and scripts each keep one connection, a few per machine: 64 leaves room for
    // every source of a busy venue, and 64 threads of 256 KiB stack and two descriptors each
    // stay small beside the program.
    static constexpr int MaxConnections = 64;
    // Descriptors that must stay free for the rest of the program once a connection and its
    // thread have taken theirs.
    static constexpr int SpareDescriptors = 32;

    // Port 0 lets the system choose; serverPort() tells which.
    RVServer(Game* game, RVClient* client, quint16 port,
             const QHostAddress& address = QHostAddress::Any);

    // Connection threads whose objects still exist. GUI thread only.
    int threadCount() const { return threads; }

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void refuse(qintptr socketDescriptor);

    Game* game;
    RVClient* client;
    int threads = 0;
    // Threads started whose wake-up descriptor does not exist yet: they take one each as
    // they begin, so the headroom asked of the next connection keeps room for them.
    std::atomic<int> startingThreads{0};
};
