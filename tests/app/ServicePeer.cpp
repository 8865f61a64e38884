/*
 * Collects what each connection sends under an index given in order of arrival, while waitFor()
 * polls those bytes and keeps the event loop running for them to come in.
 */
#include "tests/app/ServicePeer.h"

#include "tests/app/StatsServiceProcess.h"

#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QTest>

bool ServicePeer::listen(quint16 port)
{
    connect(&server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server.nextPendingConnection()) {
            const int index = sockets.size();
            // Both lists grow together and the reader below keeps the index, so entries must never
            // be removed or reordered.
            sockets.append(socket);
            received.append(QByteArray());
            connect(socket, &QTcpSocket::readyRead, this,
                    [this, socket, index] { received[index] += socket->readAll(); });
        }
    });
    return server.listen(QHostAddress(StatsServiceProcess::ownAddress()), port);
}

bool ServicePeer::waitFor(int index, const QByteArray& text, int from, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!(index < received.size() && received[index].indexOf(text, from) >= 0)) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(5);
    }
    return true;
}
