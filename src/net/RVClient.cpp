#include "net/RVClient.h"

#include "stats/FigureEvent.h"
#include "stats/FigureStream.h"

#include <QDeadlineTimer>
#include <QDebug>
#include <QTcpSocket>
#ifdef Q_OS_WIN
#include <winsock2.h>
#else
#include <sys/socket.h>
#endif
#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#endif

namespace {

constexpr int ReconnectInterval = 1000; // ms
// The system's own queue for the connection, asked for outright so that it does not grow
// to megabytes of stale figures for a service that has stopped reading.
constexpr int SendBufferSize = 256 * 1024;
// Keep-alive: a link that has died while nothing was sent is found within about a minute.
constexpr int KeepAliveIdle = 30;     // s
constexpr int KeepAliveInterval = 10; // s
constexpr int KeepAliveProbes = 3;

void tuneKeepAlive(qintptr descriptor)
{
#ifdef Q_OS_LINUX
    const int fd = int(descriptor);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &KeepAliveIdle, sizeof KeepAliveIdle);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &KeepAliveInterval, sizeof KeepAliveInterval);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &KeepAliveProbes, sizeof KeepAliveProbes);
#else
    Q_UNUSED(descriptor) // elsewhere the system's own timing
#endif
}

// Ends this side of the stream (the service reads to its end, then closes its own) while
// what the service still sends can be read: closing outright over bytes that arrive later
// would reset the connection, and the service would lose what it had not read yet.
bool endSending(qintptr descriptor)
{
#ifdef Q_OS_WIN
    return ::shutdown(SOCKET(descriptor), SD_SEND) == 0;
#else
    return ::shutdown(int(descriptor), SHUT_WR) == 0;
#endif
}

// The console's copy of a text that came from outside: control characters (C0, DEL, C1) are
// written as escapes, so that none of them reaches the terminal, and a backslash is doubled,
// so that an escape is never ambiguous.
QString printable(const QString& text)
{
    QString copy;
    copy.reserve(text.size());
    for (const QChar c : text) {
        const ushort code = c.unicode();
        if (code == '\\')
            copy += QLatin1String("\\\\");
        else if (code < 0x20 || code == 0x7F)
            copy += QStringLiteral("\\x%1").arg(code, 2, 16, QLatin1Char('0'));
        else if (code >= 0x80 && code < 0xA0)
            copy += QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0'));
        else
            copy += c;
    }
    return copy;
}

} // namespace

RVClient::RVClient(const QString& host, quint16 port, const QString& pageBaseUrl,
                   FigureStream* stream)
    : QObject(nullptr), socket(new QTcpSocket(this)), host(host), port(port),
      pageBaseUrl(pageBaseUrl), reconnectTimer(this), stream(stream)
{
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QTcpSocket::connected, this, &RVClient::connected);
    connect(socket, &QTcpSocket::disconnected, this, &RVClient::disconnected);
    connect(socket, &QTcpSocket::readyRead, this, &RVClient::readyRead);
    connect(socket, &QAbstractSocket::stateChanged, this, &RVClient::dropBatchWhenUnconnected);

    clock.start();
    batchTimer.setSingleShot(true);
    // Precise, so that a game's first figures leave within the batch's interval.
    batchTimer.setTimerType(Qt::PreciseTimer);
    connect(&batchTimer, &QTimer::timeout, this, &RVClient::sendBatch);

    // A precise timer: the coarse kind may fire 5 % late, which a returning service would
    // wait for.
    reconnectTimer.setTimerType(Qt::PreciseTimer);
    reconnectTimer.start(ReconnectInterval);
    connectToService();
    connect(&reconnectTimer, &QTimer::timeout, this, &RVClient::reconnectIfIdle);
}

void RVClient::setReconnectInterval(int msec)
{
    reconnectTimer.setInterval(msec);
}

void RVClient::connectToService()
{
    socket->connectToHost(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void RVClient::reconnectIfIdle()
{
    // A lookup or connection attempt still under way is left alone, never doubled.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        connectToService();
}

void RVClient::close(int waitMs)
{
    reconnectTimer.stop();
    batchTimer.stop();
    if (socket->state() == QAbstractSocket::ConnectedState)
        sendBatch();
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        return;
    }
    QDeadlineTimer deadline(waitMs);
    while (socket->bytesToWrite() > 0 &&
           socket->waitForBytesWritten(int(deadline.remainingTime()))) {
    }
    // The system may still hold megabytes for a service that reads slowly (a replay at full
    // speed), and the service may still answer a late line (a Reset's new id): nothing it
    // sends may be left unread, since closing over unread bytes resets the connection and
    // costs the service our last lines. So our side ends first, and what the service says is
    // read until it closes its side, having read everything.
    if (socket->bytesToWrite() == 0 && endSending(socket->socketDescriptor())) {
        while (socket->state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
            if (socket->waitForReadyRead(int(deadline.remainingTime())))
                socket->readAll();
        }
    }
    socket->readAll();
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->disconnectFromHost();
    if (socket->state() != QAbstractSocket::UnconnectedState &&
        !socket->waitForDisconnected(int(qMax<qint64>(0, deadline.remainingTime()))))
        socket->abort();
}

void RVClient::connected()
{
    // Qt ignores socket options set before a connection exists, so each connection gets
    // them: low delay, so that the lines of a tick leave at once; keep-alive and a send
    // queue of fixed size, so that a dead link or a stalled service comes to light.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, SendBufferSize);
    tuneKeepAlive(socket->socketDescriptor());
    incoming.clear();
    idOnThisConnection = false;
    offline = false;
    qDebug("Connected to stats server");
}

void RVClient::disconnected()
{
    offline = true;
    qDebug("Disconnected from stats server");
}

void RVClient::readyRead()
{
    incoming.append(socket->readAll());
    IdMessageReader::Message message;
    bool firstIdHere = false;
    QByteArray earlierId;
    QList<IdMessageReader::Message> commands;
    while (incoming.next(&message)) {
        if (message.kind != IdMessageReader::Message::Kind::Id) {
            commands.append(message);
            continue;
        }
        if (!idOnThisConnection) {
            idOnThisConnection = true;
            firstIdHere = true;
            earlierId = previousId;
        }
        previousId = message.id; // a later id on this connection (a continued series) is its own
        takeId(message.id);
    }
    // The service's token follows its first id, in the same write: by now it is read.
    if (firstIdHere) {
        if (!earlierId.isEmpty())
            resendSeries(earlierId); // a reconnect: the series goes on
        previousToken = incoming.resumeToken();
        sendStation();
    } else if (idOnThisConnection && !incoming.resumeToken().isEmpty()) {
        previousToken = incoming.resumeToken();
    }
    // Commands act after what the connection's id asks for has been sent.
    for (const IdMessageReader::Message& command : commands) {
        switch (command.kind) {
        case IdMessageReader::Message::Kind::Names:
            emit namesCommand(command.names);
            break;
        case IdMessageReader::Message::Kind::NewSeries:
            emit newSeriesCommand();
            break;
        default:
            qWarning("The service sent names that cannot be taken (%s): ignored",
                     qPrintable(command.error));
            break;
        }
    }
}

void RVClient::setStation(const QString& name, bool control)
{
    station = name.toUtf8();
    remoteControl = control;
}

void RVClient::sendStation()
{
    if (station.isEmpty())
        return;
    queue(FigureEvent::gameText("station", station.constData()), true);
    queue(FigureEvent::gameNumber("remoteControl", remoteControl ? 1 : 0), true);
}

void RVClient::resendSeries(const QByteArray& earlierId)
{
    if (!previousToken.isEmpty() && !incoming.resumeToken().isEmpty() &&
        socket->state() != QAbstractSocket::UnconnectedState) {
        const QByteArray resume = "resume\n" + earlierId + ' ' + previousToken + '\n';
        batch.addLines(resume.constData(), resume.size());
        batch.hurry();
        queued();
    }
    for (int player = 1; player <= 4; ++player) {
        if (!names[player - 1].isEmpty())
            queue(FigureEvent::name(player, names[player - 1].constData()), true);
    }
    if (!stage.isEmpty())
        queue(FigureEvent::gameText("stage", stage.constData()), true);
    for (int player = 1; player <= 4; ++player) {
        if (!characters[player - 1].isEmpty())
            queue(FigureEvent::playerText(player, "character", characters[player - 1].constData()),
                  true);
    }
    if (!scores.isEmpty())
        queue(FigureEvent::scores(scores.constData()), true);
}

void RVClient::remember(const FigureEvent& event)
{
    using Kind = FigureEvent::Kind;
    const bool player = event.player >= 1 && event.player <= 4;
    switch (event.kind) {
    case Kind::Name:
        if (player)
            names[event.player - 1] = event.text;
        break;
    case Kind::Text:
        if (player && qstrcmp(event.key, "character") == 0)
            characters[event.player - 1] = event.text;
        break;
    case Kind::GameText:
        if (qstrcmp(event.key, "stage") == 0)
            stage = event.text;
        break;
    case Kind::Scores:
        scores = event.text;
        break;
    case Kind::NewRound:
        stage.clear(); // the next game's stage comes when it starts
        break;
    case Kind::Reset:
        stage.clear();
        for (QByteArray& character : characters)
            character.clear();
        break;
    default:
        break;
    }
}

void RVClient::takeId(const QByteArray& newId)
{
    {
        std::lock_guard<std::mutex> lock(idMutex);
        id.assign(newId.constData(), size_t(newId.size()));
    }
    const QString link = pageBaseUrl + QString::fromUtf8(newId);
    // The window shows the link as plain text; only the console needs it escaped.
    qDebug().noquote() << printable(link);
    if (stream)
        stream->publish(FigureEvent::id(newId.constData(), link.toUtf8().constData()));
    emit signalId(link);
}

QByteArray RVClient::currentId() const
{
    std::lock_guard<std::mutex> lock(idMutex);
    return QByteArray(id.data(), int(id.size()));
}

qint64 RVClient::unsentBytes() const
{
    return socket->bytesToWrite() + batch.size();
}

void RVClient::publish(const FigureEvent& event)
{
    if (stream)
        stream->publish(event);
    else
        take(event);
}

void RVClient::setScores(const char* scores)
{
    publish(FigureEvent::scores(scores));
}

void RVClient::sendName(int player, const char* name)
{
    publish(FigureEvent::name(player, name));
}

void RVClient::sendValue(int player, const char* key, double value)
{
    publish(FigureEvent::figure(player, key, value));
}

void RVClient::sendText(int player, const char* key, const char* text)
{
    publish(FigureEvent::playerText(player, key, text));
}

void RVClient::sendGameText(const char* key, const char* text)
{
    publish(FigureEvent::gameText(key, text));
}

void RVClient::sendGameNumber(const char* key, qint64 value)
{
    publish(FigureEvent::gameNumber(key, value));
}

void RVClient::sendNewRound()
{
    publish(FigureEvent::mark(FigureEvent::Kind::NewRound));
}

void RVClient::sendReset()
{
    publish(FigureEvent::mark(FigureEvent::Kind::Reset));
}

void RVClient::take(const FigureEvent& event)
{
    if (event.kind == FigureEvent::Kind::TickEnd) {
        // The tick's lines are all here: the batch goes once the tick has returned to the
        // event loop, if it is due.
        const qint64 now = clock.elapsed();
        if (batch.dueIn(now) == 0)
            sendWithin(now, 0);
        return;
    }
    remember(event);
    // A score is only worth sending to a service that is there to take it now.
    if (event.kind == FigureEvent::Kind::Scores && offline)
        return;
    queue(event);
}

void RVClient::queue(const FigureEvent& event, bool atOnce)
{
    // While a connection attempt is under way the lines wait (in the batch, then in the
    // socket) and go out once connected; without one they are dropped, as the socket would.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        return;
    if (!batch.add(event))
        return;
    if (atOnce)
        batch.hurry();
    queued();
}

void RVClient::queued()
{
    // Lines pile up once the system's queue is full: the service has stopped reading or the
    // link has died. Past the bound the connection is given up (the lines with it), and the
    // check once a second connects afresh.
    if (socket->bytesToWrite() + batch.size() > MaxBacklog) {
        batch.drop();
        socket->abort();
        return;
    }
    scheduleBatch();
}

void RVClient::scheduleBatch()
{
    const qint64 now = clock.elapsed();
    const qint64 wait = batch.latestIn(now);
    if (wait >= 0)
        sendWithin(now, wait);
}

void RVClient::sendWithin(qint64 now, qint64 wait)
{
    const qint64 due = now + wait;
    if (batchTimer.isActive() && batchDue <= due)
        return;
    batchDue = due;
    batchTimer.start(int(wait));
}

void RVClient::sendBatch()
{
    if (batch.isEmpty())
        return;
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        batch.drop();
        return;
    }
    batchTimer.stop(); // when written at a tick's end before the latest time
    socket->write(batch.bytes());
    batch.written(clock.elapsed());
    // Written now rather than at the next turn of the event loop, which would wake for it.
    if (socket->state() == QAbstractSocket::ConnectedState)
        socket->flush();
}

void RVClient::dropBatchWhenUnconnected(QAbstractSocket::SocketState state)
{
    // What was not sent when the connection ended (or the attempt failed) is lost with it,
    // as the socket's own buffer is; the next connection starts clean.
    if (state == QAbstractSocket::UnconnectedState) {
        batchTimer.stop();
        batch.drop();
    }
}
