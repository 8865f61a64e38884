#include "net/RVClient.h"

#include "config/Settings.h"
#include "stats/FigureEvent.h"

#include <QDebug>
#include <QTcpSocket>
#include <charconv>
#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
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

// One argument line. A line feed or carriage return inside a text (a pasted player name)
// would split it into further messages for the service, so such characters go out as
// blanks.
void appendLine(QByteArray& message, const char* text)
{
    const int start = message.size();
    message.append(text);
    for (int i = start; i < message.size(); ++i) {
        if (message[i] == '\n' || message[i] == '\r')
            message[i] = ' ';
    }
    message.append('\n');
}

void appendPlayerLine(QByteArray& message, int player)
{
    message.append('p');
    message.append(QByteArray::number(player));
    message.append('\n');
}

// "%f" as in the C locale, whatever locale the application runs in.
void appendFigureLine(QByteArray& message, double value)
{
    char text[400]; // the largest double has 309 integer digits
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    message.append(text, int(result.ptr - text));
    message.append('\n');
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

RVClient::RVClient(const QString& host, quint16 port)
    : QObject(nullptr), socket(new QTcpSocket(this)), host(host), port(port),
      pageBaseUrl(Settings::statsPageBaseUrl()), reconnectTimer(this)
{
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QTcpSocket::connected, this, &RVClient::connected);
    connect(socket, &QTcpSocket::disconnected, this, &RVClient::disconnected);
    connect(socket, &QTcpSocket::readyRead, this, &RVClient::readyRead);

    // A precise timer: the coarse kind may fire 5 % late, which a returning service would
    // wait for.
    stream.addSink(this);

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
    QByteArray newId;
    bool firstIdHere = false;
    QByteArray earlierId;
    while (incoming.next(&newId)) {
        if (!idOnThisConnection) {
            idOnThisConnection = true;
            firstIdHere = true;
            earlierId = previousId;
        }
        previousId = newId; // a later id on this connection (a continued series) is its own
        takeId(newId);
    }
    // The service's token follows its first id, in the same write: by now it is read.
    if (firstIdHere) {
        if (!earlierId.isEmpty())
            resendSeries(earlierId); // a reconnect: the series goes on
        previousToken = incoming.resumeToken();
    } else if (idOnThisConnection && !incoming.resumeToken().isEmpty()) {
        previousToken = incoming.resumeToken();
    }
}

void RVClient::resendSeries(const QByteArray& earlierId)
{
    if (!previousToken.isEmpty() && !incoming.resumeToken().isEmpty())
        write("resume\n" + earlierId + ' ' + previousToken + '\n');
    for (int player = 1; player <= 4; ++player) {
        if (!names[player - 1].isEmpty())
            writeName(player, names[player - 1].constData());
    }
    if (!stage.isEmpty())
        writeGameText("stage", stage.constData());
    for (int player = 1; player <= 4; ++player) {
        if (!characters[player - 1].isEmpty())
            writeText(player, "character", characters[player - 1].constData());
    }
    if (!scores.isEmpty())
        sendScores(scores.constData());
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
    stream.publish(FigureEvent::id(newId.constData(), link.toUtf8().constData()));
    emit signalId(link);
}

QByteArray RVClient::currentId() const
{
    std::lock_guard<std::mutex> lock(idMutex);
    return QByteArray(id.data(), int(id.size()));
}

qint64 RVClient::unsentBytes() const
{
    return socket->bytesToWrite();
}

void RVClient::setScores(const char* scores)
{
    stream.publish(FigureEvent::scores(scores));
}

void RVClient::sendName(int player, const char* name)
{
    stream.publish(FigureEvent::name(player, name));
}

void RVClient::sendValue(int player, const char* key, double value)
{
    stream.publish(FigureEvent::figure(player, key, value));
}

void RVClient::sendText(int player, const char* key, const char* text)
{
    stream.publish(FigureEvent::playerText(player, key, text));
}

void RVClient::sendGameText(const char* key, const char* text)
{
    stream.publish(FigureEvent::gameText(key, text));
}

void RVClient::sendGameNumber(const char* key, qint64 value)
{
    stream.publish(FigureEvent::gameNumber(key, value));
}

void RVClient::sendNewRound()
{
    stream.publish(FigureEvent::mark(FigureEvent::Kind::NewRound));
}

void RVClient::sendReset()
{
    stream.publish(FigureEvent::mark(FigureEvent::Kind::Reset));
}

void RVClient::take(const FigureEvent& event)
{
    remember(event);
    using Kind = FigureEvent::Kind;
    switch (event.kind) {
    case Kind::Name:
        writeName(event.player, event.text);
        break;
    case Kind::Value:
        writeValue(event.player, event.key, event.value);
        break;
    case Kind::Text:
        writeText(event.player, event.key, event.text);
        break;
    case Kind::GameText:
        writeGameText(event.key, event.text);
        break;
    case Kind::GameNumber:
        writeGameNumber(event.key, event.number);
        break;
    case Kind::NewRound:
        write(QByteArrayLiteral("newRound\n"));
        break;
    case Kind::Reset:
        write(QByteArrayLiteral("reset\n"));
        break;
    case Kind::Scores:
        // A score is only worth sending to a service that is there to take it now.
        if (!offline)
            sendScores(event.text);
        break;
    case Kind::Id:
    case Kind::Attach:
    case Kind::Detach:
    case Kind::TickEnd:
        break; // the service's protocol has no message for these
    }
}

void RVClient::sendScores(const char* scores)
{
    QByteArray message("scores\n");
    appendLine(message, scores);
    write(message);
}

void RVClient::writeName(int player, const char* name)
{
    QByteArray message("name\n");
    appendPlayerLine(message, player);
    appendLine(message, name);
    write(message);
}

void RVClient::writeValue(int player, const char* key, double value)
{
    // Sent some twenty times a tick: one allocation for the whole message, where growing it
    // line by line took several.
    QByteArray message;
    message.reserve(64);
    message.append("update\n");
    appendPlayerLine(message, player);
    appendLine(message, key);
    appendFigureLine(message, value);
    write(message);
}

void RVClient::writeText(int player, const char* key, const char* text)
{
    QByteArray message("update\n");
    appendPlayerLine(message, player);
    appendLine(message, key);
    appendLine(message, text);
    write(message);
}

void RVClient::writeGameText(const char* key, const char* text)
{
    QByteArray message("update\nnull\n");
    appendLine(message, key);
    appendLine(message, text);
    write(message);
}

void RVClient::writeGameNumber(const char* key, qint64 value)
{
    QByteArray message("update\nnull\n");
    appendLine(message, key);
    message.append(QByteArray::number(value));
    message.append('\n');
    write(message);
}

void RVClient::write(const QByteArray& message)
{
    // While a connection attempt is under way the socket buffers the message and sends it
    // once connected; an unconnected socket would only drop it (with a warning each time).
    if (socket->state() == QAbstractSocket::UnconnectedState)
        return;
    // Lines pile up here once the system's queue is full: the service has stopped reading or
    // the link has died. Past the bound the connection is given up (the lines with it), and
    // the check once a second connects afresh.
    if (socket->bytesToWrite() + message.size() > MaxBacklog) {
        socket->abort();
        return;
    }
    socket->write(message);
}
