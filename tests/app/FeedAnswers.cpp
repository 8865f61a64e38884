/*
 * Builds two lists that run side by side: the tokens to ask a query server and the answers that a
 * feed state implies for them. Both take the same five leading keys and then walk ports 1 to 4
 * over the same key table, so a token added or moved in one function must change in the other too.
 */
#include "tests/app/FeedAnswers.h"

#include "net/QueryProtocol.h"

#include <QJsonArray>
#include <QJsonValue>

namespace {

// A value that is no string goes through a double to a whole number, so 12.7 gives "12" and a
// missing key gives "0".
QString asText(const QJsonValue& value)
{
    return value.isString() ? value.toString() : QString::number(qint64(value.toDouble()));
}

} // namespace

QStringList allTokens()
{
    QStringList tokens{"id", "menu", "stage", "secondsLeft", "seconds"};
    for (int port = 1; port <= 4; ++port) {
        for (const char* key : QueryProtocol::FigureKeys)
            tokens << QStringLiteral("p%1").arg(port) << QString::fromLatin1(key);
    }
    return tokens;
}

QStringList answersFrom(const QJsonObject& state)
{
    const QJsonObject game = state.value("game").toObject();
    QStringList answers{state.value("id").toString(), asText(game.value("menu")),
                        // 16 bytes on the wire; the names are ASCII
                        game.value("stage").toString().left(QueryProtocol::ReplySize),
                        asText(game.value("secondsLeft")), asText(game.value("seconds"))};
    const QJsonArray players = state.value("players").toArray();
    for (int port = 1; port <= 4; ++port) {
        const QJsonObject figures = players.at(port - 1).toObject().value("figures").toObject();
        for (const char* key : QueryProtocol::FigureKeys)
            answers << asText(figures.value(QLatin1String(key)));
    }
    return answers;
}
