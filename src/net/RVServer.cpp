#include "RVServer.h"

#include "RVServerThread.h"

#include <QTcpSocket>
#include <QTimer>

namespace {

// After a failed accept (out of file descriptors, say) Qt stops accepting for good;
// the server tries again after this pause instead.
constexpr int AcceptRetryMs = 200;

} // namespace

RVServer::RVServer(Game* game, RVClient* client, quint16 port)
    : QTcpServer(), game(game), client(client)
{
    connect(this, &QTcpServer::acceptError, this,
            [this] { QTimer::singleShot(AcceptRetryMs, this, [this] { resumeAccepting(); }); });
    listen(QHostAddress::Any, port);
}

void RVServer::incomingConnection(qintptr socketDescriptor)
{
    auto* thread = new RVServerThread(socketDescriptor, game, client);
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    connect(thread, &QObject::destroyed, this, [this] { --threads; });
    ++threads;
    thread->start();

    if (!thread->isRunning() && !thread->isFinished()) {
        // The system refused another thread: close this connection instead of leaking it.
        QTcpSocket refused;
        refused.setSocketDescriptor(socketDescriptor);
        delete thread;
    }
}
