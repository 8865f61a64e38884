#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QObject>
#include <QTcpServer>

class QTcpSocket;

// The statistics service's end of the setups' connections, played by a test: it listens on
// this test process's own loopback address (StatsServiceProcess::ownAddress()), keeps what
// each connection sent and lets the test write to each.
class ServicePeer : public QObject
{
public:
    // Listens on `port` (0: one of the system's choosing).
    bool listen(quint16 port);
    quint16 port() const { return server.serverPort(); }
    QString errorString() const { return server.errorString(); }
    // Waits up to `timeoutMs` until connection `index` (0 the first) exists and has sent
    // `text` from byte `from` on; an empty text waits for the connection alone.
    bool waitFor(int index, const QByteArray& text, int from = 0, int timeoutMs = 20000);

    // The connections in the order they came, and what each has sent so far.
    QList<QTcpSocket*> sockets;
    QByteArrayList received;

private:
    QTcpServer server;
};
