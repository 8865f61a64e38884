// The service's feed frames from real series data: the bytes a live Ringside sent over five
// games and a Reset, taken message by message as the service takes them. A page that applies
// every frame to its snapshot must hold what a fresh snapshot would show, and the events must
// tell the games' ends and the new series as Ringside's feed does.
#include "protocol/MessageParser.h"
#include "statsd/feed/FeedBuilder.h"
#include "statsd/intake/SeriesState.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

namespace {

// Gives back an empty array both when the file can't be opened and when qUncompress can't unpack
// it, so a caller needs just one check before parsing.
QByteArray recordedStream()
{
    QFile file(QStringLiteral(FIXTURES "/five-games-and-reset.qz"));
    return file.open(QIODevice::ReadOnly) ? qUncompress(file.readAll()) : QByteArray();
}

// A page's handling of one tick frame (docs/feed.md), written from the schema alone.
void apply(QJsonObject& state, const QJsonArray& changes, const QJsonValue& kos)
{
    // Entries are taken in order and come in three shapes: an event, a change with a port, and a
    // change of the series or the game without one.
    for (const QJsonValue& value : changes) {
        const QJsonObject change = value.toObject();
        if (change.contains("event")) {
            // Of the events, attach and detach alone change the state. The others announce
            // something whose effects come as keyed entries of their own.
            if (change["event"] == "attach" || change["event"] == "detach")
                state["attached"] = change["event"] == "attach";
            continue;
        }
        const QString key = change["key"].toString();
        if (change.contains("port")) {
            QJsonArray players = state["players"].toArray();
            // Ports count from 1 and the array from 0, so port 3 is players[2].
            QJsonObject player = players[change["port"].toInt() - 1].toObject();
            if (key == "name" || key == "character") {
                player[key] = change["value"];
            } else {
                // Qt's JSON objects and arrays are values, so this is a copy. The figures go back
                // into the player, the player into the array and the array into the state; leave
                // out one step and the change is lost.
                QJsonObject figures = player["figures"].toObject();
                figures[key] = change["value"];
                player["figures"] = figures;
            }
            players[change["port"].toInt() - 1] = player;
            state["players"] = players;
        } else if (key == "score") {
            // A score entry carries the wins with it, so both are replaced together.
            state["score"] = change["value"];
            state["wins"] = change["wins"];
        } else if (key == "id" || key == "link") {
            state[key] = change["value"];
        } else {
            // What is left has no port and is no key of the series, so it belongs to the game, as
            // stage and seconds do.
            QJsonObject game = state["game"].toObject();
            game[key] = change["value"];
            state["game"] = game;
        }
    }
    // The KOs come whole, not as changes. A frame without them passes Undefined here, and the page
    // keeps the KOs it has.
    if (!kos.isUndefined())
        state["kos"] = kos;
}

// The state the feed would show for this series under the given id. The series' own JSON gets the
// id set here, and the link is made from the same id, so a new id changes both.
QJsonObject stateOf(const SeriesState& series, const QString& id)
{
    QJsonObject json = series.toJson();
    json["id"] = id;
    return FeedBuilder::state(json, "http://pages/series/" + id, true);
}

} // namespace

// Qt Test runs each private slot as a test; a slot ending in _data fills the table of rows for the
// slot of the same name.
class FeedBuilderTest : public QObject
{
    Q_OBJECT

private slots:
    // Three states run side by side: `next` is the series as it is now, `shown` is the state the
    // last frame led to, and `page` is built from the snapshot and the frames alone. After each
    // frame `page` must equal `next`.
    void framesFromARecordedSeriesRebuildEveryState()
    {
        const QByteArray stream = recordedStream();
        QVERIFY(!stream.isEmpty());
        MessageParser parser;
        parser.append(stream);
        SeriesState series;
        QString id = QStringLiteral("first");
        QJsonObject shown = stateOf(series, id);
        // Written to text and parsed again, so the page starts from what survives the trip as
        // JSON.
        QJsonObject page =
            QJsonDocument::fromJson(QJsonDocument(FeedBuilder::snapshot(shown, 0)).toJson())
                .object();
        // These members describe the frame and not the state. Left in, they would make the
        // comparison of the whole page with a state fail.
        for (const char* member : {"type", "version", "seq"})
            page.remove(QLatin1String(member));
        QStringList events;
        int frames = 0;
        int updates = 0;
        Message message;
        while (parser.next(&message) == MessageParser::Result::Message) {
            // The greeting's messages say nothing about the series.
            if (message.command == "id" || message.command == "resume")
                continue;
            // A reset before any play does not end the series; it goes to apply() like other
            // messages.
            if (message.command == "reset" && series.hasPlay()) {
                // As the service does: the series ends and the setup goes on with a new one.
                series.finish();
                // The id changes along with the series, so the frame for this step must also carry
                // the new id and link.
                series = series.successor();
                id = QStringLiteral("second");
            } else {
                // apply() answers with an error text, empty when the message was taken. A failure
                // names the command.
                QVERIFY2(series.apply(message).isEmpty(), message.command.constData());
            }
            // Every message but the figures, and every few figures: frames carry several.
            if (message.command == "update" && ++updates % 7 != 0)
                continue;
            // Built from the whole series, so it includes the updates skipped above: after six of
            // them, the seventh or an earlier message of another kind brings them all in one
            // frame.
            const QJsonObject next = stateOf(series, id);
            const FeedBuilder::Changes changes = FeedBuilder::changes(shown, next);
            // No changes must mean equal states; a difference that changes() overlooked would show
            // here. No frame is made, so the sequence number stays.
            if (changes.isEmpty()) {
                QCOMPARE(next, shown);
                continue;
            }
            // The snapshot was number 0, so the first tick is 1, and the number grows by one with
            // each frame made.
            const QJsonObject frame =
                QJsonDocument::fromJson(FeedBuilder::tick(++frames, changes, next)).object();
            QCOMPARE(frame["seq"].toInt(), frames);
            // The KOs must be in the frame exactly when the changes say they differ.
            QCOMPARE(frame.contains("kos"), changes.kos);
            apply(page, frame["changes"].toArray(), frame.value("kos"));
            QVERIFY2(page == next, QJsonDocument(page).toJson(QJsonDocument::Compact) + "\n" +
                                       QJsonDocument(next).toJson(QJsonDocument::Compact) + "\n" +
                                       QJsonDocument(frame).toJson(QJsonDocument::Compact));
            // Each event becomes a short text with its numbers, if it has them: "gameEnd 3 3" is
            // the end of game 3 with port 3 as the winner, and "newRound" stands alone.
            for (const QJsonValue& change : frame["changes"].toArray()) {
                const QJsonObject entry = change.toObject();
                if (entry.contains("event"))
                    events << entry["event"].toString() +
                                  (entry.contains("game")
                                       ? " " + QString::number(entry["game"].toInt())
                                       : QString()) +
                                  (entry.contains("winner")
                                       ? " " + QString::number(entry["winner"].toInt())
                                       : QString());
            }
            // Moves on only after a frame, so the next changes are counted from what the page
            // holds.
            shown = next;
        }
        // Five games, the Reset's new series and its first game, each game started, ended
        // with the port credited with it (as the recorded score says) and followed by the
        // next panel.
        const QStringList story = {"gameStart 1", "gameEnd 1 1", "newRound",    "gameStart 2",
                                   "gameEnd 2 1", "newRound",    "gameStart 3", "gameEnd 3 3",
                                   "newRound",    "gameStart 4", "gameEnd 4 1", "newRound",
                                   "gameStart 5", "gameEnd 5 1", "newRound",    "reset",
                                   "gameStart 1", "gameEnd 1 3", "newRound"};
        // Compares the order and the number of events too, so one sent twice or too late fails.
        QCOMPARE(events, story);
        QVERIFY(frames > 100);
    }

    void stateTakesWhatTheServiceHas_data()
    {
        QTest::addColumn<QByteArray>("messages");
        QTest::addColumn<QString>("path"); // in the state: "players/1/figures/damage"
        QTest::addColumn<QJsonValue>("expected");

        // An update is a port or "null", a key and a value, each on its own line. The 30 seconds
        // matter to the rates below.
        const QByteArray game = "name\np1\nAnn\nupdate\nnull\nstage\nBattlefield\n"
                                "update\np1\ncharacter\nFox\nupdate\nnull\nseconds\n30\n";
        // 47.9 gives 47, where rounding would give 48.
        QTest::newRow("damage cut to whole") << game + "update\np1\ndamage\n47.900000\n"
                                             << "players/0/figures/damage" << QJsonValue(47);
        // 45 actions in 30 seconds are 45 * 60 / 30 = 90 a minute.
        QTest::newRow("actions per minute") << game + "update\np1\nactions\n45.000000\n"
                                            << "players/0/figures/apm" << QJsonValue(90);
        QTest::newRow("shield share under the query's key")
            << game + "update\np1\nshieldedPercentage\n12.500000\n"
            << "players/0/figures/shieldPercentage" << QJsonValue(12);
        QTest::newRow("a figure never sent is 0")
            << game << "players/0/figures/rolls" << QJsonValue(0);
        // Undefined is what a missing key reads as, so this row demands that the key is absent,
        // not 0.
        QTest::newRow("no mean distance from the service")
            << game << "players/0/figures/distanceFromCenter" << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("name") << game << "players/0/name" << QJsonValue("Ann");
        QTest::newRow("character") << game << "players/0/character" << QJsonValue("Fox");
        QTest::newRow("stage") << game << "game/stage" << QJsonValue("Battlefield");
        QTest::newRow("seconds") << game << "game/seconds" << QJsonValue(30);
        QTest::newRow("no clock left") << game << "game/secondsLeft" << QJsonValue(0);
        QTest::newRow("the next panel") << game + "newRound\n"
                                        << "game/number" << QJsonValue(2);
        // The sender's port gives the row and the digit in the key the column, both less one: p1
        // and kos2 lead to 0/1.
        QTest::newRow("a port's KOs") << game + "update\np1\nkos2\n2.000000\n"
                                      << "kos/game/0/1" << QJsonValue(2);
        QTest::newRow("no game yet") << QByteArray() << "game/number" << QJsonValue(1);
    }

    void stateTakesWhatTheServiceHas()
    {
        QFETCH(QByteArray, messages);
        QFETCH(QString, path);
        QFETCH(QJsonValue, expected);
        SeriesState series;
        MessageParser parser;
        parser.append(messages);
        Message message;
        while (parser.next(&message) == MessageParser::Result::Message)
            QVERIFY(series.apply(message).isEmpty());
        QJsonValue value = stateOf(series, "x");
        // A step that reads as a number indexes an array, any other names a member. A step that
        // leads nowhere gives Undefined instead of failing, which the row without a mean distance
        // relies on.
        for (const QString& step : path.split('/')) {
            bool index = false;
            const int at = step.toInt(&index);
            value = index ? value.toArray().at(at) : value.toObject().value(step);
        }
        QCOMPARE(value, expected);
    }

    void anotherSeriesStartsWithAReset()
    {
        SeriesState first;
        MessageParser parser;
        parser.append(
            "name\np2\nBea\nupdate\np2\ncharacter\nMarth\nupdate\np2\nstocks\n3.000000\n");
        Message message;
        while (parser.next(&message) == MessageParser::Result::Message)
            QCOMPARE(first.apply(message), QString());
        const QJsonObject before = stateOf(first, "old");
        const QJsonObject after = stateOf(first.successor(), "new");
        const QJsonArray entries = FeedBuilder::changes(before, after).entries;
        // Checked first because the entries are read by index below.
        QVERIFY(entries.size() >= 3);
        QCOMPARE(entries[0].toObject(), QJsonObject({{"event", "reset"}}));
        QCOMPARE(entries[1].toObject(), QJsonObject({{"key", "id"}, {"value", "new"}}));
        // The names stay, the character and the figures go.
        QVERIFY(!entries.contains(QJsonObject{{"port", 2}, {"key", "name"}, {"value", "Bea"}}));
        // What is gone must be sent as an empty or zero value, since a page keeps whatever no
        // entry changes.
        QVERIFY(entries.contains(QJsonObject{{"port", 2}, {"key", "character"}, {"value", ""}}));
        QVERIFY(entries.contains(QJsonObject{{"port", 2}, {"key", "stocks"}, {"value", 0}}));
        // A station's first series is no reset.
        const QJsonArray first_ = FeedBuilder::changes(FeedBuilder::empty(), before).entries;
        // Compared with the empty state, the first series attaches the station.
        QCOMPARE(first_[0].toObject()["event"], QJsonValue("attach"));
        QVERIFY(!first_.contains(QJsonObject{{"event", "reset"}}));
    }
};

// Nothing here needs an event loop, so no application object is made.
QTEST_APPLESS_MAIN(FeedBuilderTest)
#include "tst_feedbuilder.moc"
