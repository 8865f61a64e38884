#include "net/RVServerThread.h"

#include "net/RVClient.h"

#include <QTcpSocket>

namespace {

// run() needs little stack; a small one keeps hundreds of connections cheap.
constexpr uint StackSize = 256 * 1024;
// How much the socket fetches from the system at once. With the read size this bounds the
// replies built in one round, whatever a peer floods us with.
constexpr qint64 ReadBufferLimit = 4096;
// Replies not yet taken by the peer; above this the thread stops reading until they drain.
constexpr qint64 WriteBacklogLimit = 64 * 1024;

} // namespace

RVServerThread::RVServerThread(qintptr socketDescriptor, Game* game, RVClient* client)
    : QThread(), socketDescriptor(socketDescriptor), game(game), client(client),
      protocol(game, [client] { return client ? client->currentId() : QByteArray(); })
{
    setStackSize(StackSize);
}

void RVServerThread::run()
{
    QTcpSocket socket;
    socket.setSocketDescriptor(socketDescriptor, QAbstractSocket::ConnectedState,
                               QIODevice::ReadWrite);
    socket.setReadBufferSize(ReadBufferLimit);

    char buffer[ReadSize];
    QByteArray replies;
    for (;;) {
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(SilenceLimitMs))
            break; // silence, or the connection closed or failed
        qint64 n;
        while ((n = socket.read(buffer, ReadSize)) > 0)
            protocol.receive(buffer, int(n), replies);
        if (replies.isEmpty())
            continue;
        if (socket.state() != QAbstractSocket::ConnectedState)
            break;
        socket.write(replies);
        replies.clear();
        socket.flush();

        // A peer that sends faster than it takes its replies waits for them to drain; if
        // it takes none for the silence limit it is dropped.
        while (socket.bytesToWrite() > WriteBacklogLimit) {
            if (socket.state() != QAbstractSocket::ConnectedState ||
                !socket.waitForBytesWritten(SilenceLimitMs))
                return;
        }
    }
    // Replies still queued go out before the socket closes.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.bytesToWrite() > 0 &&
           socket.waitForBytesWritten(SilenceLimitMs)) {
    }
}
