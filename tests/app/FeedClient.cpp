/*
 * Takes the first message from the socket as the base state and folds each later one into it, so
 * that a test can compare the result with what another source says. The waits run the event loop,
 * and receive() is called from there, so the state moves on only while a test waits or otherwise
 * lets events through. Faults in the frames do not stop the rebuilding; they are noted and left
 * for the test to ask for.
 */
#include "tests/app/FeedClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QUrl>

// Nothing is put between port and path, so the path has to bring its own leading slash. The call
// returns before the connection stands.
FeedClient::FeedClient(quint16 port, const QString& path)
{
    connect(&socket, &QWebSocket::textMessageReceived, this, &FeedClient::receive);
    socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(port).arg(path)));
}

bool FeedClient::waitForSnapshot()
{
    return QTest::qWaitFor([this] { return haveSnapshot; }, 20000);
}

// The wait ends at the first state that has reached or passed the wanted number, and only an exact
// hit counts. With 7 wanted and the state already at 8, it returns false at once instead of using
// up the 20 s.
bool FeedClient::waitForSeq(qint64 wanted)
{
    return QTest::qWaitFor([this, wanted] { return haveSnapshot && seq() >= wanted; }, 20000) &&
           seq() == wanted;
}

void FeedClient::receive(const QString& message)
{
    // A message that is no JSON object parses to an empty one, so its type is empty and the checks
    // below report it.
    const QJsonObject frame = QJsonDocument::fromJson(message.toUtf8()).object();
    const QString type = frame.value(QStringLiteral("type")).toString();
    // The first frame becomes the base state whatever its type. A wrong one therefore still ends
    // waitForSnapshot() with true, and only fault() tells of it.
    if (!haveSnapshot) {
        if (type != QStringLiteral("snapshot"))
            problem = QStringLiteral("the first frame is no snapshot: ") + message.left(200);
        haveSnapshot = true;
        first = rebuilt = frame;
        return;
    }
    // The number has to be compared before apply() overwrites the state's own. After frame 5, a
    // frame 8 is noted as "frame 8 after frame 5", and counting then goes on from 8. A gap never
    // replaces a fault noted earlier.
    const qint64 number = qint64(frame.value(QStringLiteral("seq")).toDouble());
    if (type != QStringLiteral("tick"))
        problem = QStringLiteral("not a tick frame: ") + message.left(200);
    else if (number != seq() + 1 && problem.isEmpty())
        problem = QStringLiteral("frame %1 after frame %2").arg(number).arg(seq());
    bool marked = frame.contains(QStringLiteral("kos"));
    for (const QJsonValue& change : frame.value(QStringLiteral("changes")).toArray()) {
        entries.append(change.toObject());
        marked = marked || change.toObject().contains(QStringLiteral("event"));
    }
    if (marked)
        kosAndEvents.append(frame);
    apply(rebuilt, frame);
}

QStringList FeedClient::events() const
{
    QStringList seen;
    for (const QJsonObject& change : entries) {
        if (!change.contains(QStringLiteral("event")))
            continue;
        QString text = change.value(QStringLiteral("event")).toString();
        if (change.contains(QStringLiteral("game")))
            text += QStringLiteral(" %1").arg(change.value(QStringLiteral("game")).toInt());
        if (change.contains(QStringLiteral("winner")))
            text += QStringLiteral(" %1").arg(change.value(QStringLiteral("winner")).toInt());
        seen.append(text);
    }
    return seen;
}

void FeedClient::apply(QJsonObject& state, const QJsonObject& frame)
{
    state.insert(QStringLiteral("seq"), frame.value(QStringLiteral("seq")));
    // The KO matrix comes whole, and only when it changed.
    if (frame.contains(QStringLiteral("kos")))
        state.insert(QStringLiteral("kos"), frame.value(QStringLiteral("kos")));
    // Qt's JSON values are copies, so game and players are taken out here, changed entry by entry
    // and put back after the loop. Without the inserts at the end the changes would be lost.
    QJsonObject game = state.value(QStringLiteral("game")).toObject();
    QJsonArray players = state.value(QStringLiteral("players")).toArray();
    for (const QJsonValue& item : frame.value(QStringLiteral("changes")).toArray()) {
        const QJsonObject change = item.toObject();
        const QString event = change.value(QStringLiteral("event")).toString();
        if (event == QStringLiteral("attach") || event == QStringLiteral("detach")) {
            state.insert(QStringLiteral("attached"), event == QStringLiteral("attach"));
            continue;
        }
        // Events other than attach and detach alter nothing in the state.
        if (!event.isEmpty())
            continue;
        const QString key = change.value(QStringLiteral("key")).toString();
        const QJsonValue value = change.value(QStringLiteral("value"));
        if (change.contains(QStringLiteral("port"))) {
            // Ports count from 1 and the array from 0, so port 3 changes entry 2. The entry must
            // already be there from the snapshot, as replace() does not add one.
            const int index = change.value(QStringLiteral("port")).toInt() - 1;
            QJsonObject player = players.at(index).toObject();
            if (key == QStringLiteral("name") || key == QStringLiteral("character")) {
                player.insert(key, value);
            } else {
                QJsonObject figures = player.value(QStringLiteral("figures")).toObject();
                figures.insert(key, value);
                player.insert(QStringLiteral("figures"), figures);
            }
            players.replace(index, player);
        } else if (key == QStringLiteral("id") || key == QStringLiteral("link")) {
            state.insert(key, value);
        } else if (key == QStringLiteral("score")) {
            // A score entry brings the wins along with it, and both are replaced together.
            state.insert(key, value);
            state.insert(QStringLiteral("wins"), change.value(QStringLiteral("wins")));
        } else {
            game.insert(key, value);
        }
    }
    state.insert(QStringLiteral("game"), game);
    state.insert(QStringLiteral("players"), players);
}
