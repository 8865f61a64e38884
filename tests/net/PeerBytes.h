#pragma once

#include <QByteArray>
#include <QTcpSocket>
#include <QTest>

// Reads from a test's end of a connection until `size` bytes have come or `timeoutMs` has
// passed; what came either way.
inline QByteArray receiveFromPeer(QTcpSocket* peer, int size, int timeoutMs)
{
    QByteArray bytes;
    (void)QTest::qWaitFor(
        [&] {
            bytes += peer->readAll();
            return bytes.size() >= size;
        },
        timeoutMs);
    return bytes;
}
