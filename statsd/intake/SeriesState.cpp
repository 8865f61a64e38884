/*
 * Builds the state of one series from a setup's messages, and turns it into JSON and back from its
 * stored form. Each message goes through apply(), which changes the current game, the last in the
 * list, or ends it and starts another; a refused message returns its reason and an accepted one an
 * empty string. The list holds at least one game from construction on, and the other methods rely
 * on that. Samples for the plot are kept for the current game only, while figures, KOs and
 * placings stay with each game held.
 */
#include "statsd/intake/SeriesState.h"

#include "statsd/players/Placings.h"

#include <QDateTime>
#include <QJsonArray>

namespace {

// "p1".."p4" gives 1..4; anything else 0.
int playerNumber(const QByteArray& line)
{
    if (line.size() == 2 && line[0] == 'p' && line[1] >= '1' && line[1] <= '4')
        return line[1] - '0';
    return 0;
}

bool allDigits(const QByteArray& text, int from, int to)
{
    // An empty range is refused, so a figure needs a digit before its point and a lone "-" is no
    // integer.
    if (from >= to)
        return false;
    for (int i = from; i < to; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
    }
    return true;
}

// The figure form: optional "-", digits, ".", exactly six digits; at most MaxFigureDigits
// before the point, so that every figure taken is finite and exact enough.
bool isFigure(const QByteArray& text)
{
    // For "-12.500000" start is 1 and point is 3: two digits before the point, and 10 - 3 = 7
    // characters for the point and its six decimals.
    const int start = text.startsWith('-') ? 1 : 0;
    const int point = text.indexOf('.');
    return point > 0 && point - start <= SeriesState::MaxFigureDigits && text.size() - point == 7 &&
           allDigits(text, start, point) && allDigits(text, point + 1, text.size());
}

// "kos1".."kos4" gives the victim 1..4; anything else 0.
int victimOf(const QByteArray& key)
{
    if (key.size() == 4 && key.startsWith("kos") && key[3] >= '1' && key[3] <= '4')
        return key[3] - '0';
    return 0;
}

bool tooLong(const QByteArray& text)
{
    return text.size() > SeriesState::MaxTextBytes;
}

// The integer form: optional "-", digits without leading zeros.
bool isInteger(const QByteArray& text)
{
    const int start = text.startsWith('-') ? 1 : 0;
    // "0" and "-5" pass, "007" and "+5" do not. The digits are checked first, so text[start] is
    // read only when a character stands there.
    return allDigits(text, start, text.size()) && (text.size() - start == 1 || text[start] != '0');
}

} // namespace

SeriesState::SeriesState()
{
    // Puts the first game in place, since gameList.last() is used without a check for an empty
    // list.
    startGame(1);
}

void SeriesState::startGame(int number)
{
    GameRecord game;
    game.number = number;
    // Names belong to the series and are sent apart from the games, so each new game begins with
    // those known so far.
    for (int p = 0; p < 4; ++p)
        game.players[p].name = names[p];
    if (!gameList.isEmpty())
        gameList.last().samples = QVector<Sample>(); // only the current game is plotted
    gameList.append(game);
    // The oldest game goes once the list passes MaxGames. Numbers are not reassigned: the next
    // game counts on from the last one's number, so the first game held need not be number 1.
    if (gameList.size() > MaxGames)
        gameList.removeFirst();
}

QString SeriesState::apply(const Message& message)
{
    const QByteArray& command = message.command;
    const QByteArrayList& args = message.arguments;
    // The branches below index args without checking its size and depend on this comparison.
    if (args.size() != MessageParser::argumentCount(command))
        return QStringLiteral("malformed message");

    if (command == "name") {
        const int player = playerNumber(args[0]);
        if (!player)
            return QStringLiteral("bad player line");
        if (tooLong(args[1]))
            return QStringLiteral("text too long");
        names[player - 1] = QString::fromUtf8(args[1]);
        // The current game has its own copy of the name, so a rename reaches it too; finished
        // games keep the names they were played under.
        gameList.last().players[player - 1].name = names[player - 1];
    } else if (command == "update") {
        return update(args[0], args[1], args[2]);
    } else if (command == "newRound") {
        ++roundCount;
        // finishGame() works on the last game, so it has to run before startGame() appends the
        // next one.
        finishGame();
        startGame(gameList.last().number + 1);
    } else if (command == "reset") {
        ++resetCount;
        // A reset drops the games, the rounds and the score, but the player names, the station and
        // the remote control setting stay; startGame() copies the names into the new game 1.
        roundCount = 0;
        scoreText.clear();
        gameList.clear();
        startGame(1);
    } else if (command == "resume") {
        return QStringLiteral("not a change of the series");
    } else if (command == "scores") {
        if (tooLong(args[0]))
            return QStringLiteral("text too long");
        const QString text = QString::fromUtf8(args[0]);
        // Remembers a score that is cleared, for finish(). After "2-1" and then "", scoreText is
        // empty and clearedScore is "2-1"; a second "" changes nothing, and the next text that is
        // not empty discards it.
        if (text.isEmpty() && !scoreText.isEmpty())
            clearedScore = scoreText;
        else if (!text.isEmpty())
            clearedScore.clear();
        scoreText = text;
    }
    return QString();
}

QString SeriesState::update(const QByteArray& playerLine, const QByteArray& key,
                            const QByteArray& value)
{
    GameRecord& game = gameList.last();
    // The player line "null" marks a value of the game or the setup rather than of a player.
    if (playerLine == "null") {
        if (key == "stage") {
            if (tooLong(value))
                return QStringLiteral("text too long");
            game.stage = QString::fromUtf8(value);
        } else if (key == "station") {
            return setStation(value);
        } else if (key == "remoteControl") {
            if (value != "0" && value != "1")
                return QStringLiteral("remoteControl is not 0 or 1");
            remoteAllowed = value == "1";
        } else if (key == "seconds") {
            bool ok = false;
            // Two checks work together: isInteger() holds the form, refusing the "+5" that
            // toLongLong() accepts, and ok holds the range, refusing digits that do not fit 64
            // bits.
            const qint64 seconds = value.toLongLong(&ok);
            if (!isInteger(value) || !ok)
                return QStringLiteral("seconds is not an integer");
            game.seconds = seconds;
            // The sample takes the figures as they stand now, so figures that arrive later show up
            // only with the next "seconds".
            addSample(game);
        } else {
            return QStringLiteral("unknown game key");
        }
        return QString();
    }

    const int player = playerNumber(playerLine);
    if (!player)
        return QStringLiteral("bad player line");
    PlayerFigures& figures = game.players[player - 1];
    if (key == "character") {
        if (tooLong(value))
            return QStringLiteral("text too long");
        figures.character = QString::fromUtf8(value);
    } else if (const int victim = victimOf(key)) {
        // A count: the program sends how much a counter rose since the game began.
        if (!isFigure(value))
            return QStringLiteral("value is not a figure");
        const double count = value.toDouble();
        // The round trip through qint64 drops any fraction: 2.000000 equals its whole part and
        // passes, 2.500000 becomes 2 and is refused.
        if (count < 0 || count != double(qint64(count)))
            return QStringLiteral("KOs are not a count");
        figures.kos[victim - 1] = count;
        // The bit records that a count came, so a reported 0 is still written by toJson().
        figures.kosReported |= 1u << (victim - 1);
    } else if (const int figure = FigureTable::indexOf(key); figure >= 0) {
        if (!isFigure(value))
            return QStringLiteral("value is not a figure");
        const double number = value.toDouble();
        // Only the first report without stocks sets the second. With 0 stocks at second 90
        // outSecond becomes 90, another 0 at second 95 leaves it, and a later 1 puts it back to
        // -1, still in the game.
        if (figure == int(Figure::Stocks)) {
            // The second the last stock went places the player in this game.
            if (number > 0)
                figures.outSecond = -1;
            else if (figures.outSecond < 0)
                figures.outSecond = game.seconds;
        }
        figures.figures.set(figure, number);
    } else {
        return QStringLiteral("unknown player key");
    }
    return QString();
}

QString SeriesState::setStation(const QByteArray& value)
{
    // Surrounding white space is not part of the name; the length bound and the UTF-8 comparison
    // below apply to what remains.
    const QByteArray trimmed = value.trimmed();
    if (trimmed.isEmpty())
        return QStringLiteral("empty station");
    if (trimmed.size() > MaxStationBytes)
        return QStringLiteral("station too long");
    const QString name = QString::fromUtf8(trimmed);
    // Invalid UTF-8 decodes to replacement characters: a name must come back as it was sent.
    if (name.toUtf8() != trimmed)
        return QStringLiteral("station is not UTF-8");
    for (const QChar c : name) {
        const ushort u = c.unicode();
        // Refuses the control characters below U+0020 and those from U+007F to U+009F.
        if (u < 0x20 || (u >= 0x7F && u <= 0x9F))
            return QStringLiteral("control character in station");
    }
    // Repeating the current name succeeds before the counter is touched, so a setup may send it
    // any number of times without using up its changes.
    if (name == stationName)
        return QString();
    if (stationChanges >= MaxStationChanges)
        return QStringLiteral("too many station changes");
    ++stationChanges;
    stationName = name;
    return QString();
}

bool SeriesState::hasPlay() const
{
    // A finished round counts as play even when none of its games reported anything.
    if (roundCount > 0)
        return true;
    for (const GameRecord& game : gameList) {
        // Player names, scores and a station alone are not play; it takes a stage, a clock that
        // moved, a character, a figure or a KO count.
        if (!game.stage.isEmpty() || game.seconds != 0)
            return true;
        for (const PlayerFigures& player : game.players) {
            if (!player.character.isEmpty() || player.figures.size() > 0 || player.kosReported)
                return true;
        }
    }
    return false;
}

// Gives an otherwise empty series that carries on with the same players and setup; games, scores
// and the round and reset counts start afresh.
SeriesState SeriesState::successor() const
{
    SeriesState next;
    for (int i = 0; i < 4; ++i) {
        next.names[i] = names[i];
        // The constructor has already started game 1 with empty names, so they are filled in here
        // as well.
        next.gameList.last().players[i].name = names[i];
    }
    next.takeSetupFrom(*this);
    return next;
}

void SeriesState::takeSetupFrom(const SeriesState& other)
{
    stationName = other.stationName;
    remoteAllowed = other.remoteAllowed;
    // The count travels with the station, so moving on to another series does not renew the
    // allowance of MaxStationChanges.
    stationChanges = other.stationChanges;
}

void SeriesState::finish()
{
    // A score cleared just before the end gives way to the last text that was not empty, so the
    // finished series keeps its result.
    if (scoreText.isEmpty())
        scoreText = clearedScore;
    clearedScore.clear();
}

QJsonArray SeriesState::kosMatrix(const GameRecord& game)
{
    QJsonArray rows;
    for (const PlayerFigures& player : game.players)
        rows.append(QJsonArray{player.kos[0], player.kos[1], player.kos[2], player.kos[3]});
    return rows;
}

QJsonArray SeriesState::kosMatrix() const
{
    // Rows are the players who scored the KOs, columns their victims. Only games still in the list
    // are summed: one removed at the MaxGames bound no longer counts.
    double sum[4][4] = {};
    for (const GameRecord& game : gameList) {
        for (int p = 0; p < 4; ++p) {
            for (int v = 0; v < 4; ++v)
                sum[p][v] += game.players[p].kos[v];
        }
    }
    QJsonArray rows;
    for (const auto& row : sum)
        rows.append(QJsonArray{row[0], row[1], row[2], row[3]});
    return rows;
}

void SeriesState::finishGame()
{
    GameRecord& game = gameList.last();
    std::array<Placings::Standing, 4> standings;
    for (int p = 0; p < 4; ++p) {
        const PlayerFigures& player = game.players[p];
        // Stocks read 0 both when never reported and when used up; played tells the two apart for
        // the ranking.
        standings[p].played = player.figures.has(int(Figure::Stocks));
        standings[p].stocks = player.figures.at(int(Figure::Stocks));
        standings[p].outSecond = player.outSecond;
    }
    const std::array<int, 4> places = Placings::rank(standings);
    for (int p = 0; p < 4; ++p)
        game.players[p].placing = places[p];
    // An end time above 0 marks the game as finished; toJson() leaves the field out until then.
    game.endedMs = QDateTime::currentMSecsSinceEpoch();
}

double SeriesState::perMinute(double value, qint64 seconds)
{
    // 120 actions in 90 seconds give 120 / 1.5 = 80 a minute. Less than one second counts as one,
    // which avoids a division by zero at the start of a game.
    return value / (double(qMax<qint64>(seconds, 1)) / 60.0);
}

void SeriesState::addSample(GameRecord& game)
{
    Sample sample;
    sample.second = game.seconds;
    for (int i = 0; i < 4; ++i) {
        constexpr int damage = int(Figure::Damage);
        constexpr int actions = int(Figure::Actions);
        const FigureTable& figures = game.players[i].figures;
        // A figure not reported yet is plotted as 0, the table's initial value.
        sample.damage[i] = figures.at(damage);
        sample.apm[i] = perMinute(figures.at(actions), game.seconds);
    }
    // A second reported again (the clock stood still) replaces its sample.
    if (!game.samples.isEmpty() && game.samples.last().second == sample.second)
        game.samples.last() = sample;
    else
        game.samples.append(sample);
    // The plot is a sliding window: past MaxSamples the oldest sample goes, and droppedSamples
    // counts how many have left the front.
    if (game.samples.size() > MaxSamples) {
        game.samples.removeFirst();
        ++game.droppedSamples;
    }
}

QJsonObject SeriesState::toJson() const
{
    QJsonArray nameArray;
    for (const QString& name : names)
        nameArray.append(name);
    QJsonArray gameArray;
    for (const GameRecord& game : gameList) {
        QJsonArray players;
        for (const PlayerFigures& player : game.players) {
            QJsonObject figures;
            for (int f = 0; f < FigureTable::Count; ++f) {
                // Figures never reported are left out rather than written as 0, so a reader can
                // tell the difference.
                if (player.figures.has(f))
                    figures.insert(QLatin1String(FigureTable::key(f)), player.figures.at(f));
            }
            for (int v = 0; v < 4; ++v) {
                if (player.hasKos(v))
                    figures.insert(QStringLiteral("kos%1").arg(v + 1), player.kos[v]);
            }
            QJsonObject object{{"character", player.character}, {"figures", figures}};
            object.insert("name", player.name);
            // A placing of 0 means not placed, whereas second 0 is a valid time to go out; hence
            // the different tests here and for outSecond.
            if (player.placing > 0)
                object.insert("placing", player.placing);
            if (player.outSecond >= 0)
                object.insert("out", double(player.outSecond));
            players.append(object);
        }
        QJsonObject object{{"number", game.number},
                           {"stage", game.stage},
                           {"seconds", double(game.seconds)},
                           {"players", players},
                           {"kos", kosMatrix(game)}};
        if (game.endedMs > 0)
            object.insert("endedMs", double(game.endedMs));
        gameArray.append(object);
    }
    QJsonObject json{{"names", nameArray},
                     {"scores", scoreText},
                     {"rounds", roundCount},
                     {"resets", resetCount},
                     {"games", gameArray}};
    // The KOs of the whole series, beside the matrix that each game carries for itself.
    json.insert("kos", kosMatrix());
    if (!stationName.isEmpty())
        json.insert("station", stationName);
    return json;
}

SeriesState SeriesState::fromStored(const QJsonObject& stored)
{
    // Missing fields fall back to defaults instead of failing. The station, the remote control
    // setting and the change count are not read here; takeSetupFrom() can bring them over from
    // another state.
    SeriesState state;
    const QJsonArray names = stored["names"].toArray();
    for (int i = 0; i < 4 && i < names.size(); ++i)
        state.names[i] = names[i].toString().left(MaxTextBytes);
    state.scoreText = stored["scores"].toString().left(MaxTextBytes);
    state.roundCount = stored["rounds"].toInt();
    state.resetCount = stored["resets"].toInt();
    const QJsonArray games = stored["games"].toArray();
    // The constructor's game 1 makes way only when stored games replace it, so the list is not
    // left empty.
    if (!games.isEmpty())
        state.gameList.clear();
    for (const QJsonValue& value : games) {
        GameRecord game;
        const QJsonObject object = value.toObject();
        game.number = object["number"].toInt(1);
        game.stage = object["stage"].toString();
        game.seconds = qint64(object["seconds"].toDouble());
        game.endedMs = qint64(object["endedMs"].toDouble());
        for (const QJsonValue& playerValue : object["players"].toArray()) {
            const QJsonObject player = playerValue.toObject();
            // A player's place comes from the "player" number, 1 to 4, not from the position in
            // the array; an entry without one gives -1 and is skipped.
            const int index = player["player"].toInt() - 1;
            if (index < 0 || index > 3)
                continue;
            game.players[index].character = player["character"].toString();
            game.players[index].name = player["name"].toString().left(MaxTextBytes);
            game.players[index].placing = qBound(0, player["placing"].toInt(), 4);
            // The default is -1 because a missing "out" means the player was not out; 0 would say
            // out at second 0.
            game.players[index].outSecond = qint64(player["out"].toDouble(-1));
            const QJsonObject figures = player["figures"].toObject();
            for (auto it = figures.begin(); it != figures.end(); ++it) {
                const int figure = FigureTable::indexOf(it.key());
                // KO counts and figures share one object, so each key is sorted by its form, and a
                // key that is neither is passed over.
                if (const int victim = victimOf(it.key().toLatin1())) {
                    game.players[index].kos[victim - 1] = it.value().toDouble();
                    game.players[index].kosReported |= 1u << (victim - 1);
                } else if (figure >= 0) {
                    game.players[index].figures.set(figure, it.value().toDouble());
                }
            }
        }
        state.gameList.append(game);
    }
    const QJsonObject plot = stored["plot"].toObject();
    // The plot belongs to a single game and is taken only when its number is that of the last one,
    // the game whose samples are kept.
    if (!state.gameList.isEmpty() && plot["game"].toInt() == state.gameList.last().number) {
        const QJsonArray seconds = plot["seconds"].toArray();
        const QJsonArray damage = plot["damage"].toArray();
        const QJsonArray apm = plot["apm"].toArray();
        for (int i = 0; i < seconds.size() && i < MaxSamples; ++i) {
            Sample sample;
            sample.second = qint64(seconds[i].toDouble());
            for (int p = 0; p < 4; ++p) {
                // Both arrays are ordered by player first and sample second, with i matching the
                // entry in seconds.
                sample.damage[p] = damage[p].toArray()[i].toDouble();
                sample.apm[p] = apm[p].toArray()[i].toDouble();
            }
            state.gameList.last().samples.append(sample);
        }
    }
    return state;
}
