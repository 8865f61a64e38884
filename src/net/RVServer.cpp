#include "net/RVServer.h"

#include "net/DescriptorHeadroom.h"
#include "net/RVServerThread.h"

#include <QTcpSocket>
#include <QTimer>

namespace {

// After a failed accept (out of file descriptors, say) Qt stops accepting for good;
// the server tries again after this pause instead.
constexpr int AcceptRetryMs = 200;

} // namespace

RVServer::RVServer(Game* game, RVClient* client, quint16 port, const QHostAddress& address)
    : QTcpServer(), game(game), client(client)
{
    connect(this, &QTcpServer::acceptError, this,
            [this] { QTimer::singleShot(AcceptRetryMs, this, [this] { resumeAccepting(); }); });
    listen(address, port);
}

void RVServer::incomingConnection(qintptr socketDescriptor)
{
    // A thread needs a descriptor of its own for its wake-ups; without one Qt ends the
    // process. The headroom is checked beyond this connection's thread and those still
    // starting, so the rest of the program keeps its share once they all have theirs.
    if (threads >= MaxConnections ||
        !DescriptorHeadroom::hasSpare(SpareDescriptors + 1 + startingThreads.load())) {
        refuse(socketDescriptor);
        return;
    }

    auto* thread = new RVServerThread(socketDescriptor, game, client);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QObject::destroyed, this, [this] { --threads; });
    // Emitted by the new thread once its event dispatcher, and so its descriptor, exists.
    connect(
        thread, &QThread::started, thread, [this] { --startingThreads; }, Qt::DirectConnection);
    ++threads;
    ++startingThreads;
    thread->start();

    if (!thread->isRunning() && !thread->isFinished()) {
        // The system refused another thread: close this connection instead of leaking it.
        --startingThreads;
        delete thread;
        refuse(socketDescriptor);
    }
}

void RVServer::refuse(qintptr socketDescriptor)
{
    QTcpSocket refusedSocket;
    refusedSocket.setSocketDescriptor(socketDescriptor);
}
