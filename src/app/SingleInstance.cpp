/*
 * Makes one process the holder of a lock file and carries requests from later starts to it over a
 * local socket. The holder calls claim(), then listen(); from there the event loop drives
 * acceptConnections(), readRequest() and bringToFront(). A start whose claim() fails calls
 * askToShow() instead, which blocks on its own socket and needs no event loop.
 */
#include "app/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <QWidget>

namespace {

const QByteArray Request("show\n");
const QByteArray Answer("shown\n");
constexpr int RetryMs = 100;

} // namespace

SingleInstance::SingleInstance(const QString& folder)
    : folder(folder), lock(QDir(folder).filePath(QStringLiteral("ringside.lock")))
{
    // Only a lock whose process is gone is stale, however old it is.
    lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim()
{
    // The lock file cannot be created in a folder that does not exist.
    QDir().mkpath(folder);
    return lock.tryLock(0);
}

qint64 SingleInstance::runningProcessId() const
{
    qint64 pid = 0;
    QString host;
    QString application;
    return lock.getLockInfo(&pid, &host, &application) ? pid : 0;
}

bool SingleInstance::listen(QWidget* shown)
{
    window = shown;
    server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    server->setMaxPendingConnections(MaxConnections);
    connect(server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    const QString name = serverName(folder);
    // The lock is ours: a socket of that name is left from a program that was killed.
    QLocalServer::removeServer(name);
    if (server->listen(name))
        return true;
    qWarning("A later start of Ringside cannot reach this one: %s",
             qPrintable(server->errorString()));
    return false;
}

void SingleInstance::acceptConnections()
{
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (QLocalSocket* socket = server->nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (serving >= MaxConnections) {
            socket->abort();
            continue;
        }
        ++serving;
        // Counted down on destruction, so a slot is freed however the connection ends.
        connect(socket, &QObject::destroyed, this, [this] { --serving; });
        socket->setReadBufferSize(MaxRequestBytes);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        QTimer::singleShot(RequestTimeoutMs, socket, [socket] { socket->abort(); });
        // Bytes that came before readyRead was connected would otherwise go unnoticed; with none
        // there yet, this just returns.
        readRequest(socket);
    }
}

void SingleInstance::readRequest(QLocalSocket* socket)
{
    // Waits only while the bytes so far could still become the request: "sho" waits, "shx" falls
    // through and is aborted.
    if (socket->bytesAvailable() < Request.size() && socket->bytesAvailable() < MaxRequestBytes &&
        Request.startsWith(socket->peek(Request.size())))
        return; // the rest is on its way
    const QByteArray request = socket->read(MaxRequestBytes);
    if (request != Request) {
        socket->abort();
        return;
    }
    bringToFront();
    socket->write(Answer);
    socket->disconnectFromServer();
}

void SingleInstance::bringToFront()
{
    if (!window)
        return;
    // Clears only the minimised flag, so a maximised window stays maximised.
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

bool SingleInstance::askToShow(int timeoutMs)
{
    // Comes before the request, since the running program raises its window as soon as it reads
    // it.
    allowForeground(runningProcessId());
    // One deadline spans all attempts and every wait within them; even a timeout of 0 gets one
    // attempt.
    const QDeadlineTimer deadline(timeoutMs);
    do {
        QLocalSocket socket;
        socket.connectToServer(serverName(folder));
        if (socket.waitForConnected(int(deadline.remainingTime()))) {
            socket.write(Request);
            socket.waitForBytesWritten(int(deadline.remainingTime()));
            QByteArray answer;
            while (answer.size() < Answer.size() &&
                   socket.waitForReadyRead(int(deadline.remainingTime())))
                answer += socket.read(Answer.size() - answer.size());
            if (answer == Answer)
                return true;
        }
        QThread::msleep(RetryMs); // the running program may not listen yet
    } while (!deadline.hasExpired());
    return false;
}
