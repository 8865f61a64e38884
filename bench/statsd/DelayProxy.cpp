/*
 * Relays TCP connections through one queue that all connections and both directions share. accept
 * pairs each client with its own upstream socket, pass stamps what arrives with a due time, and
 * flush writes out what is due. A single one-shot timer, set for the front of the queue, drives
 * flush, so everything depends on a running event loop.
 */
#include "bench/statsd/DelayProxy.h"

#include <QTcpSocket>

DelayProxy::DelayProxy(quint16 upstreamPort, double delayMs)
    : upstream(upstreamPort), delayUs(qint64(delayMs * 1000))
{
    clock.start();
    timer.setTimerType(Qt::PreciseTimer);
    timer.setSingleShot(true);
    connect(&timer, &QTimer::timeout, this, &DelayProxy::flush);
    connect(&server, &QTcpServer::newConnection, this, &DelayProxy::accept);
    server.listen(QHostAddress::LocalHost, 0);
}

void DelayProxy::accept()
{
    while (QTcpSocket* client = server.nextPendingConnection()) {
        // As a child of the client, the upstream socket is deleted along with it.
        auto* database = new QTcpSocket(client);
        database->connectToHost(QHostAddress::LocalHost, upstream);
        connect(client, &QTcpSocket::readyRead, this, [=] { pass(client, database); });
        connect(database, &QTcpSocket::readyRead, this, [=] { pass(database, client); });
        connect(client, &QTcpSocket::disconnected, database, &QTcpSocket::disconnectFromHost);
        connect(database, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
    }
}

void DelayProxy::pass(QTcpSocket* from, QTcpSocket* to)
{
    pending.push_back({clock.nsecsElapsed() / 1000 + delayUs, to, from->readAll()});
    // A running timer already waits for an earlier chunk, so it is left alone.
    if (!timer.isActive())
        timer.start(waitMs());
}

void DelayProxy::flush()
{
    while (!pending.empty() && pending.front().dueUs <= clock.nsecsElapsed() / 1000) {
        QTcpSocket* to = pending.front().to;
        // A chunk whose target is gone or not connected is dropped, so it cannot hold up the
        // queue.
        if (to && to->isOpen() && to->state() == QAbstractSocket::ConnectedState)
            to->write(pending.front().bytes);
        pending.pop_front();
    }
    if (!pending.empty())
        timer.start(waitMs());
}

// Needs a non-empty queue. With 1200 us left it gives 2 ms; an overdue chunk gives 0.
int DelayProxy::waitMs() const
{
    // Rounded up: a chunk never leaves early.
    return int(qMax<qint64>(0, (pending.front().dueUs - clock.nsecsElapsed() / 1000 + 999) / 1000));
}
