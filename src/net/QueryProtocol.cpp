#include "net/QueryProtocol.h"

#include "game/Game.h"
#include "game/Names.h"
#include "protocol/FigureKeys.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

// Every answered token gets exactly 16 bytes: the text, cut to 16 bytes, padded with NULs.
void appendReply(std::string_view text, QByteArray& replies)
{
    const int start = replies.size();
    replies.append(QueryProtocol::ReplySize, '\0');
    const auto length = std::min<std::size_t>(text.size(), QueryProtocol::ReplySize);
    // An empty answer's view may hold no pointer at all, and memcpy takes none, even for
    // no bytes.
    if (length > 0)
        std::memcpy(replies.data() + start, text.data(), length);
}

template <typename T> void appendInteger(T value, QByteArray& replies)
{
    char text[24];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    appendReply(std::string_view(text, end - text), replies);
}

// Truncation toward zero into 32 bits. Garbage read from the game's memory (NaN, huge
// floats) must not be undefined behaviour: NaN gives 0, and the rest saturates.
std::int32_t truncated(double value)
{
    if (std::isnan(value))
        return 0;
    if (value >= 2147483648.0)
        return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483649.0)
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

void appendTruncated(double value, QByteArray& replies)
{
    appendInteger(truncated(value), replies);
}

// The "%f" form in the C locale, whatever locale the program runs in, cut to 5 characters.
void appendDistance(double value, QByteArray& replies)
{
    char text[400]; // room for the longest double in fixed notation with six decimals
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    const auto length =
        result.ec == std::errc() ? std::min<std::ptrdiff_t>(result.ptr - text, 5) : 0;
    appendReply(std::string_view(text, length), replies);
}

int playerIndex(std::string_view token)
{
    if (token.size() == 2 && token[0] == 'p' && token[1] >= '1' && token[1] <= '4')
        return token[1] - '1';
    return -1;
}

} // namespace

QueryProtocol::QueryProtocol(const Game* game, IdSource currentId)
    : game(game), currentId(std::move(currentId))
{}

void QueryProtocol::receive(const char* data, int size, QByteArray& replies)
{
    int offset = 0;
    while (offset < size) {
        const char* start = data + offset;
        const int rest = size - offset;
        const auto* end = static_cast<const char*>(std::memchr(start, '\0', rest));
        if (!end) {
            keepPartialToken(start, rest);
            return;
        }
        const int length = int(end - start);
        offset += length + 1;

        if (discarding) {
            discarding = false;
            handleOverlongToken(replies);
        } else if (partialLength == 0) {
            if (length < TokenLimit)
                handleToken(std::string_view(start, length), replies);
            else
                handleOverlongToken(replies);
        } else if (partialLength + length < TokenLimit) {
            std::memcpy(partial + partialLength, start, length);
            const std::string_view token(partial, partialLength + length);
            partialLength = 0;
            handleToken(token, replies);
        } else {
            partialLength = 0;
            handleOverlongToken(replies);
        }
    }
}

void QueryProtocol::keepPartialToken(const char* data, int length)
{
    if (discarding)
        return;
    if (partialLength + length >= TokenLimit) {
        partialLength = 0;
        discarding = true;
        return;
    }
    std::memcpy(partial + partialLength, data, length);
    partialLength += length;
}

void QueryProtocol::handleToken(std::string_view token, QByteArray& replies)
{
    if (playerSelected) {
        // Whatever follows a player token is that player's figure key, answered even when
        // it is no key at all, so that the peer can count its replies.
        playerSelected = false;
        answerFigure(game->player(playerIndex(std::string_view(playerToken.constData(), 2))), token,
                     replies);
        return;
    }
    if (playerIndex(token) >= 0) {
        playerSelected = true;
        playerToken = QByteArray(token.data(), int(token.size()));
        return;
    }
    answerGameKey(token, replies);
}

void QueryProtocol::handleOverlongToken(QByteArray& replies)
{
    // No key is that long: it is an unknown token, answered only in the figure position.
    if (playerSelected) {
        playerSelected = false;
        appendReply({}, replies);
    }
}

void QueryProtocol::answerGameKey(std::string_view token, QByteArray& replies) const
{
    if (token == "id") {
        // The id is copied whole under the client's own guard: an old id or a new one.
        const QByteArray id = currentId ? currentId() : QByteArray();
        appendReply(std::string_view(id.constData(), id.size()), replies);
    } else if (token == "menu") {
        appendInteger(unsigned(game->menu.value.load()), replies);
    } else if (token == "stage") {
        appendReply(stageName(game->stage.value.load()), replies);
    } else if (token == "secondsLeft") {
        appendInteger(game->secondsLeft.value.load(), replies);
    } else if (token == "seconds") {
        appendInteger(game->seconds.load(), replies);
    }
    // Any other token outside the figure position gets no reply at all.
}

void QueryProtocol::answerFigure(const Player& p, std::string_view token, QByteArray& replies) const
{
    // The figures the service is sent too, by their query token in the table of figure keys.
    if (const int index = figureIndexOfQuery(token); index >= 0) {
        switch (Figure(index)) {
        case Figure::AbovePercentage:
            appendTruncated(p.aboveFraction.load() * 100, replies);
            break;
        case Figure::Actions:
            appendTruncated(p.actions.load(), replies);
            break;
        case Figure::AirDodges:
            appendInteger(p.airDodges.load(), replies);
            break;
        case Figure::ClosestPercentage:
            appendTruncated(p.closestFraction.load() * 100, replies);
            break;
        case Figure::Damage:
            appendTruncated(p.damage.value.load(), replies);
            break;
        case Figure::Kills:
            appendInteger(p.killTotal(), replies);
            break;
        case Figure::Rolls:
            appendInteger(p.rolls.load(), replies);
            break;
        case Figure::ShieldedPercentage:
            appendTruncated(p.shieldedFraction.load() * 100, replies);
            break;
        case Figure::SpotDodges:
            appendInteger(p.spotDodges.load(), replies);
            break;
        case Figure::Stocks:
            appendInteger(unsigned(p.stocks.value.load()), replies);
            break;
        case Figure::Suicides:
            appendInteger(unsigned(p.suicides.value.load()), replies);
            break;
        }
        return;
    }
    // The rates and the distance, which the service is not sent.
    if (token == "apm")
        appendTruncated(p.apm.load(), replies);
    else if (token == "distanceFromCenter")
        appendDistance(p.averageDistance.load(), replies);
    else if (token == "dpm")
        appendTruncated(p.dpm.load(), replies);
    else
        appendReply({}, replies);
}
