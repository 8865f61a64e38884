/*
 * Holds the feed's picture of the match and writes what changes in it as JSON text into one
 * pending buffer. Figures come from putting a fixed request to the QueryProtocol and comparing the
 * fixed-size replies with the last ones, slot by slot; names, scores and events arrive through
 * apply, which reads the record first so that entries keep their order. takeChanges and takeKos
 * drain what has gathered, while snapshot builds the full state from the held values and drains
 * nothing.
 */
#include "net/FeedState.h"

#include "game/Game.h"
#include "game/Names.h"
#include "stats/FigureEvent.h"

#include <cstring>
#include <iterator>

namespace {

// The game's keys the record answers, then the figures of ports 1 to 4: every token the
// query server answers except the id (from the stream) and the stage (in full, by name).
constexpr const char* RecordGameKeys[] = {"menu", "secondsLeft", "seconds"};
constexpr int GameKeyCount = int(std::size(RecordGameKeys));
constexpr int FigureCount = int(std::size(QueryProtocol::FigureKeys));
// Slots number the replies in request order: 0 to 2 are the game keys, 3 is port 1's first figure,
// and 3 + FigureCount is port 2's first.
constexpr int SlotCount = GameKeyCount + 4 * FigureCount;

// Tokens end in a zero byte, and a figure takes two of them, the port and the key, as in "p1" and
// then the key. Replies are told apart by position alone, so this order must match slotKey and
// slotPort.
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

// Built on the first call and reused, since the record is read far more often than the keys could
// change.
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

// The figure the query server answers as text rather than as a whole number.
bool isTextSlot(int slot)
{
    return std::strcmp(slotKey(slot), "distanceFromCenter") == 0;
}

// Port 0 means a match-wide key, for which beginEntry writes no port. With three game keys, slot 2
// gives 0 and slot 3 gives 0 / FigureCount + 1 = 1.
int slotPort(int slot)
{
    return slot < GameKeyCount ? 0 : (slot - GameKeyCount) / FigureCount + 1;
}

// Rows and columns run in the same order as in appendMatrix, so a snapshot and a frame show the
// matrix alike.
QJsonArray matrixArray(const KoTable::Counts& counts)
{
    QJsonArray rows;
    for (const auto& row : counts)
        rows.append(QJsonArray{qint64(row[0]), qint64(row[1]), qint64(row[2]), qint64(row[3])});
    return rows;
}

void appendMatrix(QByteArray& json, const KoTable::Counts& counts)
{
    json.append('[');
    for (int by = 0; by < 4; ++by) {
        json.append(by == 0 ? "[" : ",[");
        for (int of = 0; of < 4; ++of) {
            if (of > 0)
                json.append(',');
            json.append(QByteArray::number(counts[by][of]));
        }
        json.append(']');
    }
    json.append(']');
}

QJsonArray winsArray(const std::array<int, 4>& wins)
{
    return QJsonArray{wins[0], wins[1], wins[2], wins[3]};
}

// A JSON string: quotes, backslashes and control characters escaped; the rest is UTF-8 as is.
void appendString(QByteArray& json, const char* text, int length)
{
    static const char hex[] = "0123456789abcdef";
    json.append('"');
    for (int i = 0; i < length; ++i) {
        // Where char is signed, the bytes of a multi-byte UTF-8 character would be negative and
        // fall below 0x20; as unsigned they pass through unescaped.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            json.append('\\');
            json.append(char(c));
        } else if (c < 0x20) {
            json.append("\\u00", 4);
            json.append(hex[c >> 4]);
            json.append(hex[c & 15]);
        } else {
            json.append(char(c));
        }
    }
    json.append('"');
}

void appendString(QByteArray& json, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    appendString(json, utf8.constData(), utf8.size());
}

} // namespace

// The first reading fills the replies, the matrix and the stage, so that snapshot has values from
// the start. The entries it produces are dropped, and later changes are measured against this
// reading.
FeedState::FeedState(const Game* game, WinsSource wins)
    : game(game), wins(std::move(wins)), protocol(game, nullptr)
{
    replies.reserve(SlotCount * QueryProtocol::ReplySize);
    reading.reserve(SlotCount * QueryProtocol::ReplySize);
    readRecord();
    pending.clear();
    kosChanged = false;
}

// Events for a player outside 1 to 4 are passed over, because the arrays of names and characters
// hold four.
void FeedState::apply(const FigureEvent& figureEvent)
{
    using Kind = FigureEvent::Kind;
    if (figureEvent.kind == Kind::Value || figureEvent.kind == Kind::GameNumber ||
        figureEvent.kind == Kind::TickEnd)
        return; // the record's reading has these figures as the query server answers them

    // What the record shows by now happened before this event.
    readRecord();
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
        if (std::strcmp(figureEvent.key, "stage") == 0)
            addEvent("gameStart", number);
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
        attached = figureEvent.kind == Kind::Attach;
        addEvent(attached ? "attach" : "detach");
        break;
    // These kinds have already returned above; they are listed so that the switch names them too.
    case Kind::Value:
    case Kind::GameNumber:
    case Kind::TickEnd:
        break;
    }
}

// A text equal to the held one adds nothing, so a repeated event costs clients no entry. Null and
// empty QStrings compare equal, so an empty text before any name is no change either.
void FeedState::setText(QString& held, const char* text, int port, const char* key)
{
    const QString value = QString::fromUtf8(text);
    if (value == held)
        return;
    held = value;
    beginEntry(port, key);
    appendString(pending, held);
    pending.append('}');
}

// For port 2 and "name" this leaves {"port":2,"key":"name","value": open, and the caller must
// append a value and the closing brace. The key goes in unescaped, so it has to be a plain token,
// and the port has to be a single digit.
void FeedState::beginEntry(int port, const char* key)
{
    if (!pending.isEmpty())
        pending.append(',');
    pending.append('{');
    if (port > 0) {
        pending.append("\"port\":");
        pending.append(char('0' + port));
        pending.append(',');
    }
    pending.append("\"key\":\"");
    pending.append(key);
    pending.append("\",\"value\":");
}

// A negative game or winner is left out, while 0 is written: a gameEnd with winner 0 says that
// nobody gained a game.
void FeedState::addEvent(const char* name, int game, int winner)
{
    if (!pending.isEmpty())
        pending.append(',');
    pending.append("{\"event\":\"");
    pending.append(name);
    pending.append('"');
    if (game >= 0) {
        pending.append(",\"game\":");
        pending.append(QByteArray::number(game));
    }
    if (winner >= 0) {
        pending.append(",\"winner\":");
        pending.append(QByteArray::number(winner));
    }
    pending.append('}');
}

void FeedState::takeScores(const char* text)
{
    const QString value = QString::fromLatin1(text);
    // Without a source the wins count as zero, since calling an empty std::function would throw.
    std::array<int, 4> now = wins ? wins() : std::array<int, 4>{};
    for (int& games : now)
        games = std::max(games, 0); // -1: not yet in a counted game
    // Both are compared, because the wins can move while the score text stays the same.
    if (value == score && now == won)
        return;
    score = value;
    won = now;
    beginEntry(0, "score");
    appendString(pending, score);
    pending.append(",\"wins\":[");
    for (int index = 0; index < 4; ++index) {
        pending.append(QByteArray::number(won[index]));
        pending.append(index < 3 ? ',' : ']');
    }
    pending.append('}');
}

// With wonBefore at 1,0,0,0 and won at 1,1,0,0, index 1 has gained and the winner is 2. Should
// several have gained, the highest index is reported.
void FeedState::endGame()
{
    // The window has tallied the ending game (its score came first): whoever gained a game
    // since the last end won this one.
    int winner = 0;
    for (int index = 0; index < 4; ++index) {
        if (won[index] > wonBefore[index])
            winner = index + 1;
    }
    wonBefore = won;
    addEvent("gameEnd", number, winner);
    addEvent("newRound");
    // Raised after the events, so that gameEnd still carries the number of the game that ended.
    ++number;
    beginEntry(0, "number");
    pending.append(QByteArray::number(number));
    pending.append('}');
}

void FeedState::resetSeries()
{
    addEvent("reset");
    wonBefore = won;
    // A reset during game 1 leaves the number as clients know it, so no entry is needed.
    if (number != 1) {
        number = 1;
        beginEntry(0, "number");
        pending.append('1');
        pending.append('}');
    }
    // The new series' first panel shows no character until its game is sampled.
    for (int port = 1; port <= 4; ++port)
        setText(characters[port - 1], "", port, "character");
}

// Relies on the protocol answering the request in full, one ReplySize block per key, because the
// loop finds each reply by its slot's offset.
void FeedState::readRecord()
{
    reading.resize(0); // keeps the capacity
    protocol.receive(request().constData(), request().size(), reading);
    // The sizes differ while replies is still empty; then each slot counts as changed and is
    // copied, whatever bytes the resize left there.
    const bool first = replies.size() != reading.size();
    if (first)
        replies.resize(reading.size());
    for (int slot = 0; slot < SlotCount; ++slot) {
        const int offset = slot * QueryProtocol::ReplySize;
        if (first || std::memcmp(reading.constData() + offset, replies.constData() + offset,
                                 QueryProtocol::ReplySize) != 0) {
            std::memcpy(replies.data() + offset, reading.constData() + offset,
                        QueryProtocol::ReplySize);
            // The answer's own text: a whole number, or the distance as a string.
            const char* reply = replies.constData() + offset;
            // A reply may fill its block with no zero byte at the end, so the search for one stops
            // at ReplySize.
            const auto length = int(strnlen(reply, QueryProtocol::ReplySize));
            beginEntry(slotPort(slot), slotKey(slot));
            if (isTextSlot(slot))
                appendString(pending, reply, length);
            else if (length > 0)
                pending.append(reply, length);
            else
                pending.append('0');
            pending.append('}');
        }
    }
    // A flag rather than an entry: however often the matrix changes between two frames, takeKos
    // sends the latest one once.
    if (std::memcmp(&game->kos, &kos, sizeof kos) != 0) {
        kos = game->kos;
        kosChanged = true;
    }

    const char* now = stageName(game->stage.value.load());
    // Compared by name, so moving between two ids that are both "Unknown" adds no entry. Keeping
    // the bare pointer is fine, as stageName returns literals.
    if (stage == nullptr || std::strcmp(now, stage) != 0) {
        stage = now;
        beginEntry(0, "stage");
        appendString(pending, stage, int(std::strlen(stage)));
        pending.append('}');
    }
}

QJsonValue FeedState::answer(int slot) const
{
    const char* reply = replies.constData() + slot * QueryProtocol::ReplySize;
    const auto length = int(strnlen(reply, QueryProtocol::ReplySize));
    // Wraps the bytes in replies without copying them, which holds because the text is converted
    // before the function returns.
    const QByteArray text = QByteArray::fromRawData(reply, length);
    if (isTextSlot(slot))
        return QString::fromLatin1(text);
    return text.toLongLong();
}

QByteArray FeedState::takeChanges()
{
    QByteArray changes;
    // The swap hands over the buffer without copying and leaves pending empty, so the next entry
    // starts without a comma.
    std::swap(changes, pending);
    return changes;
}

// Written from the held copy, which is the matrix as of the last readRecord, so it fits the
// changes taken with it.
QByteArray FeedState::takeKos()
{
    if (!kosChanged)
        return QByteArray();
    kosChanged = false;
    QByteArray json("{\"game\":");
    appendMatrix(json, kos.game);
    json.append(",\"series\":");
    appendMatrix(json, kos.series);
    json.append('}');
    return json;
}

// Changes still pending already show here and also stay queued for the next takeChanges.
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
            // The inverse of slotPort and slotKey: port 2 with k = 0 gives 3 + FigureCount.
            const int slot = GameKeyCount + (port - 1) * FigureCount + k;
            figures.insert(QLatin1String(slotKey(slot)), answer(slot));
        }
        players.append(QJsonObject{{QStringLiteral("port"), port},
                                   {QStringLiteral("name"), names[port - 1]},
                                   {QStringLiteral("character"), characters[port - 1]},
                                   {QStringLiteral("figures"), figures}});
    }

    return QJsonObject{
        {QStringLiteral("type"), QStringLiteral("snapshot")},
        {QStringLiteral("version"), Version},
        {QStringLiteral("seq"), seq},
        {QStringLiteral("attached"), attached},
        {QStringLiteral("id"), id},
        {QStringLiteral("link"), link},
        {QStringLiteral("game"), gameObject},
        {QStringLiteral("score"), score},
        {QStringLiteral("wins"), winsArray(won)},
        {QStringLiteral("players"), players},
        {QStringLiteral("kos"), QJsonObject{{QStringLiteral("game"), matrixArray(kos.game)},
                                            {QStringLiteral("series"), matrixArray(kos.series)}}}};
}
