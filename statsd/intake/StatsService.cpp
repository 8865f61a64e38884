// The statistics service's intake: the setups' connections, their messages and their series.
#include "statsd/intake/StatsService.h"

#include <QDateTime>
#include <QFileDevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpSocket>

StatsService::StatsService(QIODevice* log, QObject* parent) : QObject(parent), logDevice(log)
{
    connect(&server, &QTcpServer::newConnection, this, &StatsService::accept);
    saveTimer.setInterval(SaveIntervalMs);
    connect(&saveTimer, &QTimer::timeout, this, &StatsService::handOff);
    aliveTimer.setInterval(AliveIntervalMs);
    ownId = QString::number(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFFFull, 16);
    connect(&aliveTimer, &QTimer::timeout, this, &StatsService::markAlive);
    writerTimer.setInterval(WriterPollMs);
    connect(&writerTimer, &QTimer::timeout, this, &StatsService::collect);
}

StatsService::~StatsService()
{
    // The server deletes its sockets after this object's other members are gone: their
    // signals must not reach it any more.
    for (QTcpSocket* socket : connections.keys())
        socket->disconnect(this);
}

void StatsService::setConnectionLimits(int total, int perPeer)
{
    maxConnections = total;
    maxConnectionsPerPeer = perPeer;
}

bool StatsService::setDatabase(const QString& location)
{
    writer = std::make_unique<SeriesWriter>();
    writer->setServiceId(ownId);
    handshake.setWriter(writer.get());
    if (!writer->start(location, [this](const QByteArrayList& ids) { emit saved(ids); }))
        return false;
    saveTimer.start();
    aliveTimer.start();
    writerTimer.start();
    return true;
}

void StatsService::collect()
{
    if (!writer)
        return;
    for (const SeriesWriter::Report& report : writer->takeReports()) {
        switch (report.kind) {
        case SeriesWriter::Report::Kind::Failed:
            log({{"event", "error"}, {"error", "database"}, {"detail", report.detail}});
            break;
        case SeriesWriter::Report::Kind::Recovered:
            log({{"event", "database"}, {"state", "writing again"}});
            break;
        case SeriesWriter::Report::Kind::GivenUp: {
            QJsonArray ids;
            for (const QByteArray& id : report.ids)
                ids.append(QString::fromLatin1(id));
            log({{"event", "error"}, {"error", "not written"}, {"series", ids}});
            break;
        }
        case SeriesWriter::Report::Kind::Ignored:
            log({{"event", "error"},
                 {"error", "stored rows ignored"},
                 {"series", QString::fromLatin1(report.ids.value(0))},
                 {"rows", report.count},
                 {"detail", report.detail}});
            break;
        }
    }
    for (const SeriesWriter::Lookup& answer : writer->takeAnswers()) {
        if (!handshake.answer(answer))
            continue;
        // The connection's reading goes on with what arrived meanwhile.
        QTcpSocket* socket = socketOf(answer.ticket);
        if (!socket)
            continue;
        connections[socket].lookingUp = false;
        socket->setReadBufferSize(0);
        readFrom(socket);
    }
}

QTcpSocket* StatsService::socketOf(quint64 ticket) const
{
    for (auto it = connections.cbegin(); it != connections.cend(); ++it) {
        if (it->serial == ticket)
            return it.key();
    }
    return nullptr;
}

QString StatsService::databaseError() const
{
    return writer ? writer->errorString() : QString();
}

QString StatsService::databaseKind() const
{
    return writer ? writer->kind() : QString();
}

bool StatsService::listenForChanges(std::function<void(const QByteArrayList&)> changed)
{
    return writer && writer->listen(std::move(changed));
}

bool StatsService::bind(const QHostAddress& address, quint16 port)
{
    return server.listen(address, port);
}

void StatsService::announce(const QJsonObject& extra)
{
    QJsonObject entry{{"event", "listening"},
                      {"service", ownId},
                      {"address", server.serverAddress().toString()},
                      {"port", server.serverPort()}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        entry.insert(it.key(), it.value());
    log(entry);
}

bool StatsService::listen(const QHostAddress& address, quint16 port)
{
    if (!bind(address, port))
        return false;
    announce();
    return true;
}

void StatsService::changed(const QByteArray& id, bool rewrite, int messages)
{
    if (!writer)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    lastActivity[id] = now;
    const qint64 arrived = writer->clockMs();
    // Messages of the same millisecond share one arrival: a long outage of the database
    // keeps a bounded list.
    if (!arrivals.isEmpty() && arrivals.last().clockMs == arrived)
        arrivals.last().messages += messages;
    else if (arrivals.size() < SeriesWriter::MaxArrivals)
        arrivals.append({arrived, messages});
    else
        arrivals.last().messages += messages;
    arrivalsWaiting += quint64(messages);
    Pending& p = pending[id];
    p.activityMs = now;
    p.rewrite = p.rewrite || rewrite;
}

void StatsService::handOff()
{
    if (!writer || pending.isEmpty())
        return;
    QVector<SeriesWriter::Change> changes;
    changes.reserve(pending.size());
    // The address each open series' station connects from.
    QHash<QByteArray, QString> peers;
    for (const Connection& connection : qAsConst(connections))
        peers.insert(connection.id, connection.peer);
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        const auto series = seriesById.constFind(it.key());
        if (series == seriesById.cend())
            continue;
        SeriesWriter::Change change;
        change.id = it.key();
        change.state = series.value(); // shared until this thread changes it again
        change.open = it->open;
        change.rewrite = it->rewrite;
        change.activityMs = it->activityMs;
        change.token = handshake.token(it.key());
        change.continues = handshake.takeLink(it.key());
        change.peer = peers.value(it.key(), it->peer);
        changes.append(std::move(change));
    }
    writer->submit(std::move(changes), arrivals, arrivalsWaiting);
    pending.clear();
    arrivals.clear();
    arrivalsWaiting = 0;
}

QJsonObject StatsService::metrics() const
{
    const SeriesWriter::Latency latency = writer ? writer->latency() : SeriesWriter::Latency();
    return QJsonObject{
        {"service", ownId},
        {"messages", double(messagesTaken)},
        {"saved", double(writer ? writer->savedMessages() : 0)},
        {"connections", connections.size()},
        {"commitLatencyMs",
         QJsonObject{{"p50", latency.p50}, {"p99", latency.p99}, {"max", latency.max}}}};
}

bool StatsService::saveAndClose(int patienceMs)
{
    if (!writer)
        return true;
    for (const Connection& connection : qAsConst(connections)) {
        if (!connection.hasContent)
            continue;
        Pending& p = pending[connection.id];
        p.open = false;
        p.activityMs = lastActivity.value(connection.id);
    }
    handOff();
    saveTimer.stop();
    aliveTimer.stop();
    writerTimer.stop();
    const bool written = writer->finish(patienceMs, &unsaved, &unsavedCount);
    collect();
    if (!written) {
        QJsonArray ids;
        for (const QByteArray& id : qAsConst(unsaved))
            ids.append(QString::fromLatin1(id));
        log({{"event", "error"},
             {"error", "not written"},
             {"series", ids},
             {"messages", double(unsavedCount)},
             {"detail", writer->errorString()}});
    }
    return written;
}

void StatsService::markAlive()
{
    QByteArrayList open;
    for (const Connection& connection : qAsConst(connections)) {
        if (connection.hasContent)
            open.append(connection.id);
    }
    if (writer)
        writer->touch(open);
}

const SeriesState* StatsService::series(const QByteArray& id) const
{
    const auto it = seriesById.constFind(id);
    return it == seriesById.cend() ? nullptr : &it.value();
}

QByteArray StatsService::randomText(int length)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray text;
    for (int i = 0; i < length; ++i)
        text.append(alphabet[QRandomGenerator::global()->bounded(int(sizeof alphabet - 1))]);
    return text;
}

QByteArray StatsService::freshId() const
{
    // One the writer checked against the database (another service sharing it may have
    // taken it); while none is ready (the database away), a random one: eight letters and
    // digits hardly ever meet.
    QByteArray id = writer ? writer->takeFreshId() : QByteArray();
    while (id.isEmpty() || seriesById.contains(id))
        id = randomText(8);
    return id;
}

void StatsService::accept()
{
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        if (refuse(socket))
            continue;
        Connection& connection = connections[socket];
        connection.serial = ++nextSerial;
        // An id another service sharing the database has taken is not chosen; the series'
        // row is written with its first message, so that bare connections leave no trace.
        connection.id = freshId();
        connection.peer = socket->peerAddress().toString();
        ++connectionsPerPeer[connection.peer];
        seriesById.insert(connection.id, SeriesState());
        const QByteArray token = handshake.issue(connection.id);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
        log({{"event", "connected"},
             {"connection", QString::fromLatin1(connection.id)},
             {"peer",
              socket->peerAddress().toString() + ':' + QString::number(socket->peerPort())}});
        // The id first, as every client expects; then the token, two lines a client that
        // does not know them skips. With it, and only with it, the setup may continue this
        // series after a reconnect.
        socket->write("id\n" + connection.id + "\nresume\n" + token + "\n");
    }
}

bool StatsService::holdsSeries(const QByteArray& id) const
{
    for (const Connection& connection : qAsConst(connections)) {
        if (connection.id == id)
            return true;
    }
    return false;
}

const SeriesState* StatsService::keptSeries(const QByteArray& id) const
{
    return series(id);
}

void StatsService::continueSeries(quint64 ticket, const QByteArray& earlier,
                                  const SeriesState& state)
{
    QTcpSocket* socket = socketOf(ticket);
    if (!socket)
        return;
    Connection& connection = connections[socket];
    // The fresh series goes, and with it whatever came before the offer.
    const QByteArray fresh = connection.id;
    SeriesState continued = state;
    // What the setup said of itself before its offer was answered holds for the series it
    // goes on with; the stored series has no station of its own.
    if (!seriesById.value(fresh).station().isEmpty())
        continued.takeSetupFrom(seriesById.value(fresh));
    seriesById.remove(fresh);
    pending.remove(fresh);
    lastActivity.remove(fresh);
    closedSeries.removeAll(earlier);
    seriesById.insert(earlier, continued);
    connection.id = earlier;
    connection.hasContent = true;
    changed(earlier, true, 1);
    socket->write("id\n" + earlier + "\n");
}

void StatsService::keepSeries(quint64 ticket)
{
    QTcpSocket* socket = socketOf(ticket);
    if (!socket)
        return;
    Connection& connection = connections[socket];
    connection.hasContent = true;
    changed(connection.id, true, 0);
}

bool StatsService::refuse(QTcpSocket* socket)
{
    const QString peer = socket->peerAddress().toString();
    QString reason;
    if (connections.size() >= maxConnections)
        reason = QStringLiteral("too many connections");
    else if (connectionsPerPeer.value(peer) >= maxConnectionsPerPeer)
        reason = QStringLiteral("too many connections from this address");
    if (reason.isEmpty())
        return false;
    log({{"event", "refused"},
         {"peer", peer + ':' + QString::number(socket->peerPort())},
         {"reason", reason}});
    socket->abort();
    socket->deleteLater();
    return true;
}

void StatsService::readFrom(QTcpSocket* socket)
{
    const auto it = connections.find(socket);
    if (it == connections.end() || it->closing || it->lookingUp)
        return;
    Connection& connection = *it;
    connection.parser.append(socket->readAll());
    // Everything a read brought is one change of the series: its time, its place in the
    // next write and the series itself are looked up once, not per message.
    SeriesState* series = &seriesById[connection.id];
    int accepted = 0;
    bool rewrite = false;
    auto noteAccepted = [&] {
        if (accepted > 0) {
            // The first write of a series writes it whole.
            changed(connection.id, rewrite || !connection.hasContent, accepted);
            connection.hasContent = true;
        }
    };
    Message& message = connection.message;
    for (;;) {
        switch (connection.parser.next(&message)) {
        case MessageParser::Result::NeedMore:
            noteAccepted();
            return;
        case MessageParser::Result::UnknownCommand:
            noteAccepted();
            drop(socket, QStringLiteral("unknown command"), message.command);
            return;
        case MessageParser::Result::LineTooLong:
            noteAccepted();
            drop(socket, QStringLiteral("line too long"), QByteArray());
            return;
        case MessageParser::Result::Message:
            break;
        }
        if (message.command == "resume") {
            noteAccepted();
            accepted = 0;
            rewrite = false;
            ++messagesTaken;
            if (handshake.offer(connection.serial, connection.id, message.arguments.value(0)) ==
                ResumeHandshake::Offer::LookingUp) {
                // The rest waits for the database's answer (its bytes stay in the socket,
                // bounded); every other connection goes on.
                connection.lookingUp = true;
                socket->setReadBufferSize(64 * 1024);
                return;
            }
            series = &seriesById[connection.id];
            continue;
        }
        QString refused;
        // A reset is the last message of the series it ends: it is logged under that id.
        const QByteArray messageSeries = connection.id;
        bool ended = false;
        if (message.command == "reset" && series->hasPlay()) {
            // The games so far stay a series of their own; the connection goes on with a new
            // one, whose first change the reset is.
            noteAccepted();
            accepted = 0;
            rewrite = false;
            startNextSeries(socket);
            series = &seriesById[connection.id];
            ended = true;
        } else {
            refused = series->apply(message);
        }
        if (refused.isEmpty()) {
            ++accepted;
            rewrite = rewrite || message.command == "newRound" || message.command == "reset";
        }
        ++messagesTaken;
        if (!quietLog || !refused.isEmpty()) {
            QJsonArray arguments;
            for (const QByteArray& argument : message.arguments)
                arguments.append(QString::fromUtf8(argument));
            QJsonObject entry{{"event", "message"},
                              {"connection", QString::fromLatin1(messageSeries)},
                              {"command", QString::fromUtf8(message.command)},
                              {"args", arguments}};
            if (!refused.isEmpty())
                entry.insert("refused", refused);
            log(entry);
        }
        if (ended)
            log({{"event", "series"},
                 {"connection", QString::fromLatin1(connection.id)},
                 {"finished", QString::fromLatin1(messageSeries)}});
    }
}

void StatsService::startNextSeries(QTcpSocket* socket)
{
    Connection& connection = connections[socket];
    const QByteArray finished = connection.id;
    const QByteArray next = freshId();
    SeriesState& old = seriesById[finished];
    old.finish();
    const SeriesState successor = old.successor();
    seriesById.insert(next, successor);
    handshake.handOver(finished, next);
    // The finished series is written whole and closed, as if its connection had ended; it
    // takes its place among the closed ones, which bounds what a setup resetting again and
    // again keeps in memory.
    if (writer) {
        Pending& p = pending[finished];
        p.open = false;
        p.rewrite = true;
        p.peer = connection.peer;
        p.activityMs = lastActivity.take(finished);
    }
    keepClosed(finished);
    connection.id = next;
    // The new series is written at once, even before its first figure: the finished one's
    // page links to it.
    changed(next, true, 0);
    socket->write("id\n" + next + "\n");
}

void StatsService::drop(QTcpSocket* socket, const QString& error, const QByteArray& line)
{
    Connection& connection = connections[socket];
    QJsonObject entry{
        {"event", "error"}, {"connection", QString::fromLatin1(connection.id)}, {"error", error}};
    if (!line.isNull())
        entry.insert("line", QString::fromUtf8(line));
    log(entry);
    connection.closing = true;
    // Whatever else the peer sends is not read; the disconnected signal forgets it.
    socket->abort();
    if (connections.contains(socket))
        forget(socket);
}

void StatsService::forget(QTcpSocket* socket)
{
    const auto it = connections.find(socket);
    if (it == connections.end())
        return;
    log({{"event", "disconnected"}, {"connection", QString::fromLatin1(it->id)}});
    if (--connectionsPerPeer[it->peer] <= 0)
        connectionsPerPeer.remove(it->peer);
    handshake.closed(it->serial);
    if (!it->hasContent) {
        // Nothing to show: the series leaves no row and takes no place among the closed.
        seriesById.remove(it->id);
        handshake.forget(it->id);
        connections.erase(it);
        socket->disconnect(this);
        socket->deleteLater();
        return;
    }
    if (writer) {
        Pending& p = pending[it->id];
        p.open = false;
        p.activityMs = lastActivity.take(it->id);
        p.peer = it->peer;
    }
    keepClosed(it->id);
    connections.erase(it);
    socket->disconnect(this);
    socket->deleteLater();
}

void StatsService::keepClosed(const QByteArray& id)
{
    closedSeries.append(id);
    if (closedSeries.size() > MaxClosedSeries) {
        // Its last changes go to the writer, which keeps its own copy until they are
        // written; memory here forgets it at once.
        const QByteArray oldest = closedSeries.takeFirst();
        if (pending.contains(oldest))
            handOff();
        handshake.forget(oldest);
        seriesById.remove(oldest);
    }
}

void StatsService::log(const QJsonObject& entry)
{
    logDevice->write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
    if (auto* file = qobject_cast<QFileDevice*>(logDevice))
        file->flush();
}
