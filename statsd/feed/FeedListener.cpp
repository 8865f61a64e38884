#include "statsd/feed/FeedListener.h"

#include "net/DescriptorHeadroom.h"
#include "statsd/feed/FeedBuilder.h"
#include "statsd/feed/StationFollower.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>
#include <algorithm>

namespace {

// After a failed accept (out of file descriptors, say) Qt stops accepting for good; the feed
// tries again after this pause instead.
constexpr int AcceptRetryMs = 200;
// What a connection takes from the system at once.
constexpr qint64 ReadBufferSize = 64 * 1024;
// Descriptors that must stay free for the rest of the service once a connection has taken
// its own.
constexpr int SpareDescriptors = 32;
constexpr int CheckMs = 250;

// Whether `text` holds a control character (C0, DEL or C1).
bool hasControl(const QString& text)
{
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        const ushort u = c.unicode();
        return u < 0x20 || (u >= 0x7f && u <= 0x9f);
    });
}

QHostAddress plain(const QHostAddress& address)
{
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4) : address;
}

} // namespace

FeedListener::FeedListener(StationSource* source, const QStringList& origins, int httpPort,
                           const Limits& limits)
    : QObject(nullptr), source(source), origins(origins), httpPort(httpPort), limits(limits),
      listener(new QTcpServer(this)),
      server(new QWebSocketServer(QStringLiteral("ringside-statsd"),
                                  QWebSocketServer::NonSecureMode, this)),
      refreshTimer(this), checkTimer(this)
{
    connect(listener, &QTcpServer::newConnection, this, &FeedListener::acceptConnections);
    connect(listener, &QTcpServer::acceptError, this, [this] {
        QTimer::singleShot(AcceptRetryMs, listener, [this] { listener->resumeAccepting(); });
    });
    server->setHandshakeTimeout(limits.handshakeMs);
    connect(server, &QWebSocketServer::newConnection, this, &FeedListener::acceptClients);
    refreshTimer.setInterval(RefreshMs);
    connect(&refreshTimer, &QTimer::timeout, this, qOverload<>(&FeedListener::refresh));
    checkTimer.setInterval(CheckMs);
    connect(&checkTimer, &QTimer::timeout, this, &FeedListener::checkConnections);
    stationsReadAt.start();
}

FeedListener::~FeedListener()
{
    const QList<QWebSocket*> clients = stationOfClient.keys();
    for (QWebSocket* client : clients) {
        client->disconnect(this);
        client->abort();
    }
    qDeleteAll(findChildren<QWebSocket*>(QString(), Qt::FindDirectChildrenOnly));
}

bool FeedListener::listen(const QHostAddress& address, quint16 port)
{
    return listener->listen(address, port);
}

quint16 FeedListener::serverPort() const
{
    return listener->serverPort();
}

QString FeedListener::errorString() const
{
    return listener->errorString();
}

int FeedListener::clientCount() const
{
    return stationOfClient.size();
}

void FeedListener::close(int waitMs)
{
    const QDeadlineTimer deadline(waitMs);
    listener->close();
    refreshTimer.stop();
    for (auto& [name, follower] : followers)
        follower->closeAll(QStringLiteral("The service has ended"));
    // The event loop has ended: the bytes are pushed out here, each socket in turn.
    for (const Connection& connection : connections) {
        QTcpSocket* socket = connection.socket;
        while (socket && connection.upgraded && socket->bytesToWrite() > 0 &&
               !deadline.hasExpired()) {
            if (!socket->waitForBytesWritten(int(deadline.remainingTime())))
                break;
        }
    }
}

bool FeedListener::allows(const QString& origin, const QHostAddress& local) const
{
    if (origins.allows(origin))
        return true;
    // The service's own pages, at the address the client reached the feed on: an address, not
    // a name, so that no other site can take that origin by pointing its name here.
    const QUrl url(origin);
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https") ||
        !url.userInfo().isEmpty() || !url.path().isEmpty() || url.port() != httpPort)
        return false;
    const QHostAddress host(url.host());
    return !host.isNull() && plain(host) == plain(local);
}

QString FeedListener::stationOf(const QByteArray& target)
{
    static const QByteArray prefix("/stations/");
    QByteArray path = target;
    const int query = path.indexOf('?');
    if (query >= 0)
        path.truncate(query);
    if (!path.startsWith(prefix) || path.size() == prefix.size())
        return QString();
    const QByteArray bytes = QByteArray::fromPercentEncoding(path.mid(prefix.size()));
    const QString name = QString::fromUtf8(bytes);
    // Only what a Ringside may be called: whole UTF-8, no control characters, no blanks
    // around, at most 64 bytes.
    if (name.toUtf8() != bytes || bytes.size() > MaxStationBytes || hasControl(name) ||
        name.trimmed() != name || name.isEmpty())
        return QString();
    return name;
}

void FeedListener::acceptConnections()
{
    connections.erase(std::remove_if(connections.begin(), connections.end(),
                                     [](const Connection& c) { return c.socket.isNull(); }),
                      connections.end());
    const int most = 2 * limits.clients;
    while (QTcpSocket* socket = listener->nextPendingConnection()) {
        if (int(connections.size()) >= most || handshakeCount() >= limits.handshakes ||
            !DescriptorHeadroom::hasSpare(SpareDescriptors)) {
            socket->abort();
            delete socket;
            continue;
        }
        socket->setReadBufferSize(ReadBufferSize);
        Connection connection;
        connection.socket = socket;
        connection.handshakeEnds = QDeadlineTimer(limits.handshakeMs);
        connections.push_back(connection);
        connect(socket, &QTcpSocket::readyRead, this, &FeedListener::checkHead);
        if (!checkTimer.isActive())
            checkTimer.start();
        if (socket->bytesAvailable() > 0)
            checkHead();
    }
}

int FeedListener::handshakeCount() const
{
    return int(std::count_if(connections.begin(), connections.end(), [](const Connection& c) {
        return !c.socket.isNull() && !c.upgraded;
    }));
}

FeedListener::Connection* FeedListener::connectionOf(QTcpSocket* socket)
{
    for (Connection& connection : connections) {
        if (connection.socket == socket)
            return &connection;
    }
    return nullptr;
}

void FeedListener::checkHead()
{
    auto* socket = qobject_cast<QTcpSocket*>(sender());
    Connection* connection = socket ? connectionOf(socket) : nullptr;
    if (!connection || connection->checked)
        return;
    // The head is only looked at: the WebSocket server reads it again for the upgrade.
    const QByteArray head = socket->peek(MaxHead + 1);
    const int end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() > MaxHead)
            answer(socket, "431 Request Header Fields Too Large");
        return;
    }
    const QList<QByteArray> lines = head.left(end).split('\n');
    const QList<QByteArray> request = lines.first().trimmed().split(' ');
    const QString station = request.size() == 3 ? stationOf(request[1]) : QString();
    if (request.size() != 3 || request[0] != "GET" || station.isEmpty()) {
        answer(socket, "404 Not Found");
        return;
    }
    QString origin;
    bool hasOrigin = false;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const int colon = line.indexOf(':');
        if (colon > 0 && line.left(colon).trimmed().toLower() == "origin") {
            origin = QString::fromUtf8(line.mid(colon + 1).trimmed());
            hasOrigin = true;
        }
    }
    if (hasOrigin && !allows(origin, socket->localAddress())) {
        answer(socket, "403 Forbidden");
        return;
    }
    connection->checked = true;
    disconnect(socket, &QTcpSocket::readyRead, this, &FeedListener::checkHead);
    connect(
        socket, &QTcpSocket::readyRead, this, [this, socket] { checkBacklog(socket); },
        Qt::UniqueConnection);
    // The server reads the head that is already here at once.
    server->handleConnection(socket);
}

void FeedListener::answer(QTcpSocket* socket, const char* status)
{
    disconnect(socket, &QTcpSocket::readyRead, this, &FeedListener::checkHead);
    socket->write(QByteArray("HTTP/1.1 ") + status +
                  "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    socket->disconnectFromHost();
}

void FeedListener::acceptClients()
{
    while (QWebSocket* client = server->nextPendingConnection()) {
        client->setParent(this);
        client->setReadBufferSize(ReadBufferSize);
        client->setMaxAllowedIncomingFrameSize(MaxIncoming);
        client->setMaxAllowedIncomingMessageSize(MaxIncoming);
        for (Connection& connection : connections) {
            QTcpSocket* socket = connection.socket;
            if (socket && socket->peerPort() == client->peerPort() &&
                socket->peerAddress() == client->peerAddress())
                connection.upgraded = true;
        }
        const QString station =
            stationOf(client->requestUrl().toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority));
        const QHostAddress peer = plain(client->peerAddress());
        if (station.isEmpty())
            refuse(client, QStringLiteral("No such station"));
        else if (clientCount() >= limits.clients)
            refuse(client, QStringLiteral("Too many feed clients: at most %1").arg(limits.clients));
        else if (clientsOf.value(peer) >= limits.clientsPerPeer)
            refuse(client, QStringLiteral("Too many feed clients from one address: at most %1")
                               .arg(limits.clientsPerPeer));
        else
            admit(client, station);
    }
}

void FeedListener::admit(QWebSocket* client, const QString& station)
{
    stationOfClient.insert(client, station);
    ++clientsOf[plain(client->peerAddress())];
    connect(client, &QWebSocket::disconnected, this, [this, client] { drop(client); });
    auto& follower = followers[station];
    if (!follower) {
        follower = std::make_unique<StationFollower>(station, MaxBacklog);
        refresh(follower.get(), true);
    }
    follower->add(client);
    if (!refreshTimer.isActive())
        refreshTimer.start();
}

void FeedListener::refuse(QWebSocket* client, const QString& reason)
{
    connect(client, &QWebSocket::disconnected, client, &QObject::deleteLater);
    client->close(QWebSocketProtocol::CloseCodePolicyViolated, reason);
    QTimer::singleShot(limits.handshakeMs, client, [client] { client->abort(); });
}

void FeedListener::drop(QWebSocket* client)
{
    const auto found = stationOfClient.find(client);
    if (found != stationOfClient.end()) {
        const QHostAddress peer = plain(client->peerAddress());
        if (--clientsOf[peer] <= 0)
            clientsOf.remove(peer);
        // A follower without clients is forgotten on the next round, never here: this may
        // run inside its own sending.
        const auto follower = followers.find(found.value());
        if (follower != followers.end())
            follower->second->remove(client);
        stationOfClient.erase(found);
    }
    client->deleteLater();
}

void FeedListener::checkConnections()
{
    for (const Connection& connection : connections) {
        QTcpSocket* socket = connection.socket;
        if (!socket)
            continue;
        // Until its upgrade a socket is the feed's own: its deadline is kept here.
        if (!connection.upgraded && (socket->state() == QAbstractSocket::UnconnectedState ||
                                     connection.handshakeEnds.hasExpired())) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        checkBacklog(socket);
    }
    connections.erase(std::remove_if(connections.begin(), connections.end(),
                                     [](const Connection& c) { return c.socket.isNull(); }),
                      connections.end());
    if (connections.empty())
        checkTimer.stop();
}

void FeedListener::checkBacklog(QTcpSocket* socket)
{
    // Pongs to pings it never reads, close frames, our frames: whatever we owe a peer that
    // has stopped reading is given up with the connection once it passes the bound.
    if (socket->bytesToWrite() > MaxBacklog)
        socket->abort();
}

bool FeedListener::readStations()
{
    QHash<QString, StationSource::Station> read;
    if (!source->stations(&read))
        return false;
    knownStations = read;
    stationsRead = true;
    stationsReadAt.restart();
    return true;
}

void FeedListener::refresh()
{
    for (auto it = followers.begin(); it != followers.end();) {
        if (it->second->clientCount() == 0)
            it = followers.erase(it);
        else
            ++it;
    }
    if (followers.empty()) {
        refreshTimer.stop();
        return;
    }
    const quint64 changes = source->changes();
    const qint64 since = stationsReadAt.elapsed();
    if ((changes != seenChanges && since >= StationsAfterChangeMs) || since >= StationsAnywayMs) {
        seenChanges = changes;
        readStations();
    }
    for (auto& [name, follower] : followers)
        refresh(follower.get(), false);
}

void FeedListener::refresh(StationFollower* follower, bool force)
{
    if (force && !readStations() && !stationsRead)
        return;
    const StationSource::Station station = knownStations.value(follower->station());
    const quint64 version = station.seriesId.isEmpty() ? 0 : source->version(station.seriesId);
    const bool moved =
        !follower->known || station.seriesId != follower->seriesId ||
        station.live != follower->live || version != follower->seriesVersion ||
        (!station.seriesId.isEmpty() && follower->readAt.elapsed() >= SeriesAnywayMs);
    if (!moved)
        return;
    QJsonObject state = FeedBuilder::empty();
    if (!station.seriesId.isEmpty()) {
        QJsonObject series;
        switch (source->series(station.seriesId, &series)) {
        case StationSource::Read::Failed:
            return; // tried again on the next round
        case StationSource::Read::Missing:
            break;
        case StationSource::Read::Found:
            state = FeedBuilder::state(series, source->link(station.seriesId), station.live);
            break;
        }
    }
    follower->seriesId = station.seriesId;
    follower->seriesVersion = version;
    follower->live = station.live;
    follower->known = true;
    follower->readAt.start();
    follower->follow(state);
}
