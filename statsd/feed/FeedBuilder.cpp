#include "statsd/feed/FeedBuilder.h"

#include "protocol/FigureKeys.h"
#include "statsd/intake/SeriesState.h"

#include <QJsonDocument>
#include <array>

namespace {

constexpr int Ports = 4;

QJsonArray zeros()
{
    QJsonArray rows;
    for (int row = 0; row < Ports; ++row)
        rows.append(QJsonArray{0, 0, 0, 0});
    return rows;
}

// A 4 x 4 table of whole counts; zeros for anything else, so that a state always holds one.
QJsonArray matrix(const QJsonValue& value)
{
    const QJsonArray rows = value.toArray();
    if (rows.size() != Ports)
        return zeros();
    QJsonArray result;
    for (const QJsonValue& rowValue : rows) {
        const QJsonArray row = rowValue.toArray();
        if (row.size() != Ports)
            return zeros();
        QJsonArray counts;
        for (const QJsonValue& count : row)
            counts.append(qMax(qint64(0), qint64(count.toDouble())));
        result.append(counts);
    }
    return result;
}

// Ringside's query server answers a figure as a whole number, its fraction cut off.
qint64 whole(double value)
{
    return qint64(value);
}

QJsonObject entry(const char* key, const QJsonValue& value)
{
    return QJsonObject{{"key", QLatin1String(key)}, {"value", value}};
}

QJsonObject portEntry(int port, const QString& key, const QJsonValue& value)
{
    return QJsonObject{{"port", port}, {"key", key}, {"value", value}};
}

QJsonObject gameOf(const QJsonObject& state)
{
    return state.value(QLatin1String("game")).toObject();
}

} // namespace

const QStringList& FeedBuilder::figureKeys()
{
    static const QStringList keys = [] {
        QStringList list;
        for (const FigureKey& figure : FigureKeys)
            list.append(QLatin1String(figure.queryKey));
        list << QStringLiteral("apm") << QStringLiteral("dpm");
        return list;
    }();
    return keys;
}

QJsonObject FeedBuilder::empty()
{
    QJsonObject figures;
    for (const QString& key : figureKeys())
        figures.insert(key, 0);
    QJsonArray players;
    for (int port = 1; port <= Ports; ++port)
        players.append(
            QJsonObject{{"port", port}, {"name", ""}, {"character", ""}, {"figures", figures}});
    return QJsonObject{
        {"attached", false},
        {"id", ""},
        {"link", ""},
        {"game",
         QJsonObject{
             {"number", 1}, {"stage", ""}, {"seconds", 0}, {"secondsLeft", 0}, {"menu", 0}}},
        {"score", ""},
        {"wins", QJsonArray{0, 0, 0, 0}},
        {"players", players},
        {"kos", QJsonObject{{"game", zeros()}, {"series", zeros()}}}};
}

QJsonObject FeedBuilder::state(const QJsonObject& series, const QString& link, bool attached)
{
    QJsonObject result = empty();
    result.insert("attached", attached);
    result.insert("id", series.value("id").toString());
    result.insert("link", link);
    result.insert("score", series.value("scores").toString());

    const QJsonArray games = series.value("games").toArray();
    const QJsonObject current = games.isEmpty() ? QJsonObject() : games.last().toObject();
    const qint64 seconds = qint64(current.value("seconds").toDouble());
    QJsonObject game = gameOf(result);
    game.insert("number", current.isEmpty() ? 1 : current.value("number").toInt(1));
    game.insert("stage", current.value("stage").toString());
    game.insert("seconds", seconds);
    result.insert("game", game);

    // A game's winner is its first place: the one whose count the window's score raises.
    std::array<int, Ports> wins{};
    for (const QJsonValue& gameValue : games) {
        const QJsonArray players = gameValue.toObject().value("players").toArray();
        for (int i = 0; i < players.size(); ++i) {
            const QJsonObject player = players[i].toObject();
            const int port = player.value("player").toInt(i + 1);
            if (port >= 1 && port <= Ports && player.value("placing").toInt() == 1)
                ++wins[port - 1];
        }
    }
    result.insert("wins", QJsonArray{wins[0], wins[1], wins[2], wins[3]});

    const QJsonArray names = series.value("names").toArray();
    QJsonArray shown = result.value("players").toArray();
    for (int port = 1; port <= Ports; ++port) {
        QJsonObject player = shown[port - 1].toObject();
        player.insert("name", names.at(port - 1).toString());
        shown[port - 1] = player;
    }
    const QJsonArray players = current.value("players").toArray();
    for (int i = 0; i < players.size(); ++i) {
        const QJsonObject given = players[i].toObject();
        const int port = given.value("player").toInt(i + 1);
        if (port < 1 || port > Ports)
            continue;
        QJsonObject player = shown[port - 1].toObject();
        player.insert("character", given.value("character").toString());
        const QJsonObject raw = given.value("figures").toObject();
        QJsonObject figures = player.value("figures").toObject();
        for (const FigureKey& figure : FigureKeys)
            figures.insert(QLatin1String(figure.queryKey),
                           whole(raw.value(QLatin1String(figure.key)).toDouble()));
        figures.insert("apm",
                       whole(SeriesState::perMinute(raw.value("actions").toDouble(), seconds)));
        figures.insert("dpm",
                       whole(SeriesState::perMinute(raw.value("damage").toDouble(), seconds)));
        player.insert("figures", figures);
        shown[port - 1] = player;
    }
    result.insert("players", shown);
    result.insert("kos", QJsonObject{{"game", matrix(current.value("kos"))},
                                     {"series", matrix(series.value("kos"))}});
    return result;
}

QJsonObject FeedBuilder::snapshot(const QJsonObject& state, qint64 seq)
{
    QJsonObject frame = state;
    frame.insert("type", "snapshot");
    frame.insert("version", Version);
    frame.insert("seq", seq);
    return frame;
}

FeedBuilder::Changes FeedBuilder::changes(const QJsonObject& before, const QJsonObject& after)
{
    Changes result;
    QJsonArray& out = result.entries;
    const bool attached = after.value("attached").toBool();
    if (attached != before.value("attached").toBool())
        out.append(QJsonObject{{"event", attached ? "attach" : "detach"}});

    const QString id = after.value("id").toString();
    const QString oldId = before.value("id").toString();
    const bool otherSeries = !oldId.isEmpty() && id != oldId;
    if (otherSeries)
        out.append(QJsonObject{{"event", "reset"}});
    if (id != oldId)
        out.append(entry("id", id));
    if (after.value("link") != before.value("link"))
        out.append(entry("link", after.value("link")));

    const QJsonObject game = gameOf(after);
    const QJsonObject oldGame = gameOf(before);
    const int number = game.value("number").toInt();
    const int oldNumber = oldGame.value("number").toInt();
    if (after.value("score") != before.value("score") ||
        after.value("wins") != before.value("wins")) {
        QJsonObject change = entry("score", after.value("score"));
        change.insert("wins", after.value("wins"));
        out.append(change);
    }
    if (!otherSeries && number > oldNumber) {
        // The port credited with the game is the one whose wins rose.
        int winner = 0;
        const QJsonArray wins = after.value("wins").toArray();
        const QJsonArray oldWins = before.value("wins").toArray();
        for (int port = 1; port <= Ports && winner == 0; ++port) {
            if (wins.at(port - 1).toInt() > oldWins.at(port - 1).toInt())
                winner = port;
        }
        out.append(QJsonObject{{"event", "gameEnd"}, {"game", oldNumber}, {"winner", winner}});
        out.append(QJsonObject{{"event", "newRound"}});
    }
    if (number != oldNumber)
        out.append(entry("number", number));
    const QString stage = game.value("stage").toString();
    if (stage != oldGame.value("stage").toString()) {
        out.append(entry("stage", stage));
        if (!stage.isEmpty() &&
            (oldGame.value("stage").toString().isEmpty() || number != oldNumber))
            out.append(QJsonObject{{"event", "gameStart"}, {"game", number}});
    }
    for (const char* key : {"seconds", "secondsLeft", "menu"}) {
        if (game.value(QLatin1String(key)) != oldGame.value(QLatin1String(key)))
            out.append(entry(key, game.value(QLatin1String(key))));
    }

    const QJsonArray players = after.value("players").toArray();
    const QJsonArray oldPlayers = before.value("players").toArray();
    for (int port = 1; port <= Ports; ++port) {
        const QJsonObject player = players.at(port - 1).toObject();
        const QJsonObject oldPlayer = oldPlayers.at(port - 1).toObject();
        for (const char* key : {"name", "character"}) {
            if (player.value(QLatin1String(key)) != oldPlayer.value(QLatin1String(key)))
                out.append(portEntry(port, QLatin1String(key), player.value(QLatin1String(key))));
        }
        const QJsonObject figures = player.value("figures").toObject();
        const QJsonObject oldFigures = oldPlayer.value("figures").toObject();
        for (const QString& key : figureKeys()) {
            if (figures.value(key) != oldFigures.value(key))
                out.append(portEntry(port, key, figures.value(key)));
        }
    }
    result.kos = after.value("kos") != before.value("kos");
    return result;
}

QByteArray FeedBuilder::tick(qint64 seq, const Changes& changes, const QJsonObject& after)
{
    QJsonObject frame{{"type", "tick"}, {"seq", seq}, {"changes", changes.entries}};
    if (changes.kos)
        frame.insert("kos", after.value("kos"));
    return QJsonDocument(frame).toJson(QJsonDocument::Compact);
}
