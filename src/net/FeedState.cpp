#include "FeedState.h"

#include "FigureEvent.h"
#include "Game.h"
#include "Names.h"

#include <cstring>
#include <iterator>

namespace {

// The game's keys the record answers, then the figures of ports 1 to 4: every token the
// query server answers except the id (from the stream) and the stage (in full, by name).
constexpr const char* RecordGameKeys[] = {"menu", "secondsLeft", "seconds"};
constexpr int GameKeyCount = int(std::size(RecordGameKeys));
constexpr int FigureCount = int(std::size(QueryProtocol::FigureKeys));
constexpr int SlotCount = GameKeyCount + 4 * FigureCount;

QByteArray recordRequest()
{
    QByteArray request;
    for (const char* key : RecordGameKeys) {
        request.append(key);
        request.append('\0');
    }
    for (int port = 1; port <= 4; ++port) {
        for (const char* key : QueryProtocol::FigureKeys) {
            request.append('p');
            request.append(char('0' + port));
            request.append('\0');
            request.append(key);
            request.append('\0');
        }
    }
    return request;
}

const QByteArray& request()
{
    static const QByteArray bytes = recordRequest();
    return bytes;
}

const char* slotKey(int slot)
{
    return slot < GameKeyCount ? RecordGameKeys[slot]
                               : QueryProtocol::FigureKeys[(slot - GameKeyCount) % FigureCount];
}

int slotPort(int slot)
{
    return slot < GameKeyCount ? 0 : (slot - GameKeyCount) / FigureCount + 1;
}

QJsonArray winsArray(const std::array<int, 4>& wins)
{
    return QJsonArray{wins[0], wins[1], wins[2], wins[3]};
}

QJsonObject entry(int port, const char* key, const QJsonValue& value)
{
    QJsonObject change;
    if (port > 0)
        change.insert(QStringLiteral("port"), port);
    change.insert(QStringLiteral("key"), QLatin1String(key));
    change.insert(QStringLiteral("value"), value);
    return change;
}

QJsonObject event(const char* name)
{
    return QJsonObject{{QStringLiteral("event"), QLatin1String(name)}};
}

} // namespace

FeedState::FeedState(const Game* game, WinsSource wins)
    : game(game), wins(std::move(wins)), protocol(game, nullptr)
{
    replies.reserve(SlotCount * QueryProtocol::ReplySize);
    reading.reserve(SlotCount * QueryProtocol::ReplySize);
    readRecord();
    pending = QJsonArray();
}

void FeedState::apply(const FigureEvent& figureEvent)
{
    using Kind = FigureEvent::Kind;
    switch (figureEvent.kind) {
    case Kind::Name:
        if (figureEvent.player >= 1 && figureEvent.player <= 4)
            setText(names[figureEvent.player - 1], figureEvent.text, figureEvent.player, "name");
        break;
    case Kind::Text:
        if (figureEvent.player >= 1 && figureEvent.player <= 4 &&
            std::strcmp(figureEvent.key, "character") == 0)
            setText(characters[figureEvent.player - 1], figureEvent.text, figureEvent.player,
                    "character");
        break;
    case Kind::GameText:
        // The stage goes out as the game starts: the game that the newest panel stands for.
        if (std::strcmp(figureEvent.key, "stage") == 0) {
            readRecord();
            QJsonObject start = event("gameStart");
            start.insert(QStringLiteral("game"), number);
            pending.append(start);
        }
        break;
    case Kind::NewRound:
        endGame();
        break;
    case Kind::Reset:
        resetSeries();
        break;
    case Kind::Scores:
        takeScores(figureEvent.text);
        break;
    case Kind::Id:
        setText(id, figureEvent.text, 0, "id");
        setText(link, figureEvent.link, 0, "link");
        break;
    case Kind::Attach:
    case Kind::Detach:
        readRecord();
        attached = figureEvent.kind == Kind::Attach;
        pending.append(event(attached ? "attach" : "detach"));
        break;
    case Kind::Value:
    case Kind::GameNumber:
    case Kind::TickEnd:
        break; // the record's reading has these figures as the query server answers them
    }
}

void FeedState::setText(QString& held, const char* text, int port, const char* key)
{
    const QString value = QString::fromUtf8(text);
    if (value == held)
        return;
    held = value;
    pending.append(entry(port, key, value));
}

void FeedState::takeScores(const char* text)
{
    const QString value = QString::fromLatin1(text);
    std::array<int, 4> now = wins ? wins() : std::array<int, 4>{};
    for (int& games : now)
        games = std::max(games, 0); // -1: not yet in a counted game
    if (value == score && now == won)
        return;
    score = value;
    won = now;
    QJsonObject change = entry(0, "score", value);
    change.insert(QStringLiteral("wins"), winsArray(won));
    pending.append(change);
}

void FeedState::endGame()
{
    // The window has tallied the ending game (its score came first): whoever gained a game
    // since the last end won this one.
    readRecord();
    int winner = 0;
    for (int index = 0; index < 4; ++index) {
        if (won[index] > wonBefore[index])
            winner = index + 1;
    }
    wonBefore = won;
    QJsonObject end = event("gameEnd");
    end.insert(QStringLiteral("game"), number);
    end.insert(QStringLiteral("winner"), winner);
    pending.append(end);
    pending.append(event("newRound"));
    ++number;
    pending.append(entry(0, "number", number));
}

void FeedState::resetSeries()
{
    readRecord();
    pending.append(event("reset"));
    wonBefore = won;
    if (number != 1) {
        number = 1;
        pending.append(entry(0, "number", number));
    }
    // The new series' first panel shows no character until its game is sampled.
    for (int port = 1; port <= 4; ++port)
        setText(characters[port - 1], "", port, "character");
}

void FeedState::readRecord()
{
    reading.clear();
    protocol.receive(request().constData(), request().size(), reading);
    const bool first = replies.size() != reading.size();
    if (first)
        replies.resize(reading.size());
    for (int slot = 0; slot < SlotCount; ++slot) {
        const int offset = slot * QueryProtocol::ReplySize;
        if (first || std::memcmp(reading.constData() + offset, replies.constData() + offset,
                                 QueryProtocol::ReplySize) != 0) {
            std::memcpy(replies.data() + offset, reading.constData() + offset,
                        QueryProtocol::ReplySize);
            pending.append(entry(slotPort(slot), slotKey(slot), answer(slot)));
        }
    }
    const char* now = stageName(game->stage.value.load());
    if (stage == nullptr || std::strcmp(now, stage) != 0) {
        stage = now;
        pending.append(entry(0, "stage", QLatin1String(stage)));
    }
}

QJsonValue FeedState::answer(int slot) const
{
    const char* reply = replies.constData() + slot * QueryProtocol::ReplySize;
    const auto length = int(strnlen(reply, QueryProtocol::ReplySize));
    const QByteArray text = QByteArray::fromRawData(reply, length);
    if (std::strcmp(slotKey(slot), "distanceFromCenter") == 0)
        return QString::fromLatin1(text);
    return text.toLongLong();
}

QJsonArray FeedState::takeChanges()
{
    QJsonArray changes;
    std::swap(changes, pending);
    return changes;
}

QJsonObject FeedState::snapshot(qint64 seq) const
{
    QJsonObject gameObject{{QStringLiteral("number"), number},
                           {QStringLiteral("stage"), QLatin1String(stage ? stage : "")}};
    for (int slot = 0; slot < GameKeyCount; ++slot)
        gameObject.insert(QLatin1String(slotKey(slot)), answer(slot));

    QJsonArray players;
    for (int port = 1; port <= 4; ++port) {
        QJsonObject figures;
        for (int k = 0; k < FigureCount; ++k) {
            const int slot = GameKeyCount + (port - 1) * FigureCount + k;
            figures.insert(QLatin1String(slotKey(slot)), answer(slot));
        }
        players.append(QJsonObject{{QStringLiteral("port"), port},
                                   {QStringLiteral("name"), names[port - 1]},
                                   {QStringLiteral("character"), characters[port - 1]},
                                   {QStringLiteral("figures"), figures}});
    }

    return QJsonObject{{QStringLiteral("type"), QStringLiteral("snapshot")},
                       {QStringLiteral("version"), Version},
                       {QStringLiteral("seq"), seq},
                       {QStringLiteral("attached"), attached},
                       {QStringLiteral("id"), id},
                       {QStringLiteral("link"), link},
                       {QStringLiteral("game"), gameObject},
                       {QStringLiteral("score"), score},
                       {QStringLiteral("wins"), winsArray(won)},
                       {QStringLiteral("players"), players}};
}
