#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QWebSocket>

// A web page's share of the feed, for tests: a WebSocket client that keeps every frame it
// receives and rebuilds the state from the snapshot and the frames, the way a page would.
class FeedClient : public QObject
{
    Q_OBJECT

public:
    // Connects to ws://127.0.0.1:PORT followed by `path`.
    explicit FeedClient(quint16 port, const QString& path = QStringLiteral("/"));

    // Waits up to 20 s for the snapshot.
    bool waitForSnapshot();
    // Waits up to 20 s until the newest frame is number `seq`.
    bool waitForSeq(qint64 seq);

    // The state rebuilt from the snapshot and every frame since; its "seq" is the newest
    // frame's.
    QJsonObject state() const { return rebuilt; }
    QJsonObject snapshot() const { return first; }
    // Every change entry received after the snapshot, in order.
    QList<QJsonObject> changes() const { return entries; }
    // The frames received after the snapshot that carry the KO matrix or an event, whole.
    QList<QJsonObject> framesWithKosOrEvents() const { return kosAndEvents; }
    // The events among them, each with what it carries ("gameEnd 2 3", "reset").
    QStringList events() const;
    // What went wrong with the frames so far (a gap in seq, a frame that is no JSON), or
    // empty.
    QString fault() const { return problem; }
    qint64 seq() const { return qint64(rebuilt.value(QStringLiteral("seq")).toDouble()); }
    bool isConnected() const { return socket.state() == QAbstractSocket::ConnectedState; }
    QWebSocket& webSocket() { return socket; }

    // Applies one frame's changes to a state, as a page does.
    static void apply(QJsonObject& state, const QJsonObject& frame);

private:
    void receive(const QString& message);

    QWebSocket socket;
    bool haveSnapshot = false;
    QJsonObject first;
    QJsonObject rebuilt;
    QList<QJsonObject> entries;
    QList<QJsonObject> kosAndEvents;
    QString problem;
};
