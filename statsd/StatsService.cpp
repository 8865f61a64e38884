#include "StatsService.h"

#include "SeriesStore.h"

#include <QDateTime>
#include <QFileDevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QThread>

StatsService::StatsService(QIODevice* log, QObject* parent) : QObject(parent), logDevice(log)
{
    connect(&server, &QTcpServer::newConnection, this, &StatsService::accept);
    saveTimer.setInterval(SaveIntervalMs);
    connect(&saveTimer, &QTimer::timeout, this, &StatsService::save);
    clock.start();
    latencyHistogram.resize(10001);
    aliveTimer.setInterval(AliveIntervalMs);
    ownId = QString::number(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFFFull, 16);
    connect(&aliveTimer, &QTimer::timeout, this, &StatsService::markAlive);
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

void StatsService::setStore(SeriesStore* store)
{
    seriesStore = store;
    if (store) {
        saveTimer.start();
        aliveTimer.start();
    } else {
        saveTimer.stop();
        aliveTimer.stop();
    }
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
    if (!seriesStore)
        return;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    lastActivity[id] = now;
    if (arrivalsWaiting < 1000000) { // a long outage of the database: count no further
        arrivals.append({clock.elapsed(), messages});
        arrivalsWaiting += messages;
    }
    Pending& p = pending[id];
    p.activityMs = now;
    p.rewrite = p.rewrite || rewrite;
}

bool StatsService::save()
{
    // A failed connection is opened again even with nothing to write: a service without
    // setups still listens on it for the others' changes and beats on it.
    if (!seriesStore || (pending.isEmpty() && !storeFailing))
        return true;
    if (storeFailing) {
        // The connection may be gone for good (a restarted server, a terminated backend):
        // open it again before the next try, not more often than the back-off allows.
        if (clock.elapsed() < retryAtMs)
            return false;
        if (!seriesStore->reopen()) {
            retryMs = qMin(retryMs * 2, MaxRetryMs);
            retryAtMs = clock.elapsed() + retryMs;
            return false;
        }
    }
    QVector<SeriesStore::Change> changes;
    changes.reserve(pending.size());
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        const auto series = seriesById.constFind(it.key());
        if (series == seriesById.cend())
            continue;
        SeriesStore::Change change;
        change.id = it.key();
        change.state = &series.value();
        change.open = it->open;
        change.rewrite = it->rewrite;
        change.activityMs = it->activityMs;
        change.firstSample = it->rewrite ? 0 : savedSamples.value(it.key());
        change.token = tokens.value(it.key());
        changes.append(change);
    }
    if (!seriesStore->save(changes, QDateTime::currentMSecsSinceEpoch())) {
        // Logged once per outage; the changes stay pending and go with the next batch.
        if (!storeFailing)
            log({{"event", "error"},
                 {"error", "database"},
                 {"detail", seriesStore->errorString()}});
        storeFailing = true;
        retryAtMs = clock.elapsed() + retryMs;
        return false;
    }
    if (storeFailing)
        log({{"event", "database"}, {"state", "writing again"}});
    storeFailing = false;
    retryMs = FirstRetryMs;
    QByteArrayList ids;
    for (const SeriesStore::Change& change : changes) {
        ids.append(change.id);
        if (change.open)
            savedSamples[change.id] = change.state->currentGame().samples.size();
        else
            savedSamples.remove(change.id);
    }
    pending.clear();
    const qint64 committed = clock.elapsed();
    for (const Arrival& arrival : qAsConst(arrivals))
        latencyHistogram[int(
            qMin<qint64>(committed - arrival.clockMs, latencyHistogram.size() - 1))] +=
            quint64(arrival.messages);
    messagesSaved += quint64(arrivalsWaiting);
    arrivals.clear();
    arrivalsWaiting = 0;
    emit saved(ids);
    return true;
}

QJsonObject StatsService::metrics() const
{
    quint64 total = 0;
    for (quint64 count : latencyHistogram)
        total += count;
    auto percentile = [&](double share) {
        quint64 seen = 0;
        for (int ms = 0; ms < latencyHistogram.size(); ++ms) {
            seen += latencyHistogram[ms];
            if (seen > 0 && double(seen) >= share * double(total))
                return ms;
        }
        return 0;
    };
    int max = 0;
    for (int ms = 0; ms < latencyHistogram.size(); ++ms) {
        if (latencyHistogram[ms])
            max = ms;
    }
    return QJsonObject{
        {"service", ownId},
        {"messages", double(messagesTaken)},
        {"saved", double(messagesSaved)},
        {"connections", connections.size()},
        {"commitLatencyMs",
         QJsonObject{{"p50", percentile(0.5)}, {"p99", percentile(0.99)}, {"max", max}}}};
}

bool StatsService::saveAndClose(int patienceMs)
{
    if (!seriesStore)
        return true;
    for (const Connection& connection : qAsConst(connections)) {
        if (!connection.hasContent)
            continue;
        Pending& p = pending[connection.id];
        p.open = false;
        p.activityMs = lastActivity.value(connection.id);
    }
    QElapsedTimer waited;
    waited.start();
    bool written = save();
    while (!written && waited.elapsed() < patienceMs) {
        QThread::msleep(100);
        retryAtMs = 0; // no back-off now: the service is ending
        written = save();
    }
    if (!written) {
        QJsonArray ids;
        for (const QByteArray& id : pending.keys())
            ids.append(QString::fromLatin1(id));
        log({{"event", "error"},
             {"error", "not written"},
             {"series", ids},
             {"messages", double(arrivalsWaiting)},
             {"detail", seriesStore->errorString()}});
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
    // While the database is away the writes' back-off reopens it; one error is logged there.
    if (seriesStore && !storeFailing &&
        !seriesStore->touch(open, QDateTime::currentMSecsSinceEpoch())) {
        log({{"event", "error"}, {"error", "database"}, {"detail", seriesStore->errorString()}});
        storeFailing = true;
        retryAtMs = clock.elapsed() + retryMs;
    }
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
    QByteArray id;
    do {
        id = randomText(8);
    } while (seriesById.contains(id) || (seriesStore && seriesStore->exists(id)));
    return id;
}

void StatsService::accept()
{
    while (QTcpSocket* socket = server.nextPendingConnection()) {
        if (refuse(socket))
            continue;
        Connection& connection = connections[socket];
        // An id another service sharing the database has taken is not chosen; the series'
        // row is written with its first message, so that bare connections leave no trace.
        connection.id = freshId();
        connection.peer = socket->peerAddress().toString();
        ++connectionsPerPeer[connection.peer];
        seriesById.insert(connection.id, SeriesState());
        tokens.insert(connection.id, randomText(24));
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] { forget(socket); });
        log({{"event", "connected"},
             {"connection", QString::fromLatin1(connection.id)},
             {"peer",
              socket->peerAddress().toString() + ':' + QString::number(socket->peerPort())}});
        // The id first, as every client expects; then the token, two lines a client that
        // does not know them skips. With it, and only with it, the setup may continue this
        // series after a reconnect.
        socket->write("id\n" + connection.id + "\nresume\n" + tokens.value(connection.id) + "\n");
    }
}

QString StatsService::resume(QTcpSocket* socket, Connection& connection, const QByteArray& offer)
{
    const QByteArrayList parts = offer.split(' ');
    if (parts.size() != 2 || parts[0].isEmpty() || parts[0].size() > 32 || parts[1].isEmpty())
        return QStringLiteral("malformed offer");
    const QByteArray& earlier = parts[0];
    const QByteArray& token = parts[1];
    if (connection.resumed)
        return QStringLiteral("already continues a series");
    for (const Connection& other : qAsConst(connections)) {
        if (other.id == earlier)
            return QStringLiteral("the series is still connected");
    }
    SeriesState state;
    if (seriesById.contains(earlier) && tokens.value(earlier) == token) {
        state = seriesById.value(earlier);
    } else if (seriesStore && seriesStore->tokenMatches(earlier, token)) {
        QJsonObject stored;
        if (seriesStore->series(earlier, QDateTime::currentMSecsSinceEpoch(), &stored) !=
            SeriesStore::Read::Found)
            return QStringLiteral("cannot read the series");
        state = SeriesState::fromStored(stored);
    } else {
        return QStringLiteral("unknown series or wrong token");
    }
    // The fresh series goes, and with it whatever came before the offer.
    const QByteArray fresh = connection.id;
    seriesById.remove(fresh);
    pending.remove(fresh);
    savedSamples.remove(fresh);
    lastActivity.remove(fresh);
    closedSeries.removeAll(earlier);
    seriesById.insert(earlier, state);
    tokens.insert(earlier, tokens.take(fresh));
    connection.id = earlier;
    connection.resumed = true;
    connection.hasContent = true;
    changed(earlier, true, 1);
    log({{"event", "resumed"},
         {"connection", QString::fromLatin1(earlier)},
         {"instead", QString::fromLatin1(fresh)}});
    socket->write("id\n" + earlier + "\n");
    return QString();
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
    if (it == connections.end() || it->closing)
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
            // Logged without its token, which is the setup's secret.
            const QByteArray offer = message.arguments.value(0);
            const QString refused = resume(socket, connection, offer);
            series = &seriesById[connection.id];
            if (!refused.isEmpty())
                log({{"event", "message"},
                     {"connection", QString::fromLatin1(connection.id)},
                     {"command", "resume"},
                     {"args", QJsonArray{QString::fromUtf8(offer.left(offer.indexOf(' ')))}},
                     {"refused", refused}});
            continue;
        }
        const QString refused = series->apply(message);
        if (refused.isEmpty()) {
            ++accepted;
            rewrite = rewrite || message.command == "newRound" || message.command == "reset";
        }
        ++messagesTaken;
        if (quietLog && refused.isEmpty())
            continue;
        QJsonArray arguments;
        for (const QByteArray& argument : message.arguments)
            arguments.append(QString::fromUtf8(argument));
        QJsonObject entry{{"event", "message"},
                          {"connection", QString::fromLatin1(connection.id)},
                          {"command", QString::fromUtf8(message.command)},
                          {"args", arguments}};
        if (!refused.isEmpty())
            entry.insert("refused", refused);
        log(entry);
    }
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
    if (!it->hasContent) {
        // Nothing to show: the series leaves no row and takes no place among the closed.
        seriesById.remove(it->id);
        tokens.remove(it->id);
        connections.erase(it);
        socket->disconnect(this);
        socket->deleteLater();
        return;
    }
    if (seriesStore) {
        Pending& p = pending[it->id];
        p.open = false;
        p.activityMs = lastActivity.take(it->id);
    }
    closedSeries.append(it->id);
    if (closedSeries.size() > MaxClosedSeries) {
        // Its last changes go to the database before it leaves memory; while the database
        // is away it stays, up to a bound.
        const QByteArray oldest = closedSeries.first();
        if (!pending.contains(oldest) || save() || closedSeries.size() > 4 * MaxClosedSeries) {
            if (pending.remove(oldest))
                log({{"event", "error"},
                     {"error", "not written"},
                     {"series", QJsonArray{QString::fromLatin1(oldest)}}});
            tokens.remove(oldest);
            seriesById.remove(closedSeries.takeFirst());
        }
    }
    connections.erase(it);
    socket->disconnect(this);
    socket->deleteLater();
}

void StatsService::log(const QJsonObject& entry)
{
    logDevice->write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
    if (auto* file = qobject_cast<QFileDevice*>(logDevice))
        file->flush();
}
