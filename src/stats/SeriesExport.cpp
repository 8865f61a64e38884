#include "stats/SeriesExport.h"

#include "game/Game.h"
#include "game/Names.h"
#include "stats/FigureEvent.h"
#include "stats/FigureText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstring>

namespace {

// The figures of a player row in the order of the CSV columns and the JSON members.
struct Column
{
    const char* name;
    double SeriesExport::PlayerRow::*figure;
    bool count; // a whole number
};

const Column Figures[] = {
    {"kills", &SeriesExport::PlayerRow::kills, true},
    {"deaths", &SeriesExport::PlayerRow::deaths, true},
    {"stocks", &SeriesExport::PlayerRow::stocks, true},
    {"suicides", &SeriesExport::PlayerRow::suicides, true},
    {"damage", &SeriesExport::PlayerRow::damage, false},
    {"damagePerMinute", &SeriesExport::PlayerRow::dpm, false},
    {"actions", &SeriesExport::PlayerRow::actions, false},
    {"actionsPerMinute", &SeriesExport::PlayerRow::apm, false},
    {"rolls", &SeriesExport::PlayerRow::rolls, true},
    {"spotDodges", &SeriesExport::PlayerRow::spotDodges, true},
    {"airDodges", &SeriesExport::PlayerRow::airDodges, true},
    {"shieldedPercentage", &SeriesExport::PlayerRow::shieldedPercentage, false},
    {"closestPercentage", &SeriesExport::PlayerRow::closestPercentage, false},
    {"abovePercentage", &SeriesExport::PlayerRow::abovePercentage, false},
    {"averageDistance", &SeriesExport::PlayerRow::averageDistance, false},
};

QJsonArray matrix(const KoTable::Counts& counts)
{
    QJsonArray rows;
    for (const auto& row : counts)
        rows.append(QJsonArray{qint64(row[0]), qint64(row[1]), qint64(row[2]), qint64(row[3])});
    return rows;
}

// Figures as the service gets them: six decimals, C locale.
QByteArray figureText(double value)
{
    const FigureText text(value);
    return QByteArray(text.data(), text.size());
}

QByteArray quoted(const QString& text)
{
    QByteArray bytes = text.toUtf8();
    // A name such as "=1+2" would be taken for a formula by a spreadsheet: a leading
    // apostrophe keeps it text.
    static const char Formula[] = "=+-@\t\r";
    if (!bytes.isEmpty() && std::strchr(Formula, bytes[0]))
        bytes.prepend('\'');
    bytes.replace('"', "\"\"");
    return '"' + bytes + '"';
}

} // namespace

SeriesExport::SeriesExport(const Game* game, NameSource names) : game(game), names(std::move(names))
{}

void SeriesExport::take(const FigureEvent& event)
{
    using Kind = FigureEvent::Kind;
    switch (event.kind) {
    case Kind::GameText:
        if (std::strcmp(event.key, "stage") == 0)
            stage = QString::fromUtf8(event.text);
        break;
    case Kind::NewRound:
        // The record still holds the ending game: the reset comes after.
        underWay = current(QStringLiteral("end"));
        playing = true;
        closeGame(QStringLiteral("end"));
        ++number;
        break;
    case Kind::Reset:
        closeGame(QStringLiteral("reset"));
        ++series;
        number = 1;
        break;
    case Kind::Detach:
        closeGame(QStringLiteral("detached"));
        ++series;
        number = 1;
        break;
    case Kind::TickEnd:
        // The last state of a game under way, for when it ends without its end scene.
        if (game->inGame) {
            underWay = current(QString());
            playing = true;
        }
        break;
    default:
        break;
    }
}

void SeriesExport::finish()
{
    closeGame(QStringLiteral("recording"));
}

SeriesExport::GameRow SeriesExport::current(const QString& ended) const
{
    GameRow row;
    row.series = series;
    row.game = number;
    row.stage = stage;
    row.seconds = game->seconds.load();
    row.ended = ended;
    row.kos = game->kos;
    for (int k = 0; k < 4; ++k) {
        const Player& player = game->players[k];
        PlayerRow& out = row.players[std::size_t(k)];
        out.port = k + 1;
        out.name = names ? names(k + 1) : QString();
        out.character = QString::fromUtf8(characterName(player.character.value));
        out.kills = player.killTotal();
        out.stocks = player.stocks.value;
        out.deaths = 4 - int(player.stocks.value);
        out.suicides = player.suicides.value;
        out.damage = double(player.damage.value);
        out.dpm = player.dpm;
        out.actions = player.actions;
        out.apm = player.apm;
        out.rolls = player.rolls;
        out.spotDodges = player.spotDodges;
        out.airDodges = player.airDodges;
        out.shieldedPercentage = player.shieldedFraction * 100;
        out.closestPercentage = player.closestFraction * 100;
        out.abovePercentage = player.aboveFraction * 100;
        out.averageDistance = player.averageDistance;
    }
    return row;
}

void SeriesExport::closeGame(const QString& ended)
{
    if (!playing)
        return;
    underWay.ended = ended;
    rows.append(underWay);
    playing = false;
}

QByteArray SeriesExport::json() const
{
    QJsonArray games;
    for (const GameRow& row : rows) {
        QJsonArray players;
        for (const PlayerRow& player : row.players) {
            QJsonObject object{
                {"port", player.port}, {"name", player.name}, {"character", player.character}};
            for (const Column& column : Figures) {
                const double value = player.*column.figure;
                object.insert(QLatin1String(column.name),
                              column.count ? QJsonValue(qint64(value)) : QJsonValue(value));
            }
            players.append(object);
        }
        games.append(QJsonObject{{"series", row.series},
                                 {"game", row.game},
                                 {"stage", row.stage},
                                 {"seconds", double(row.seconds)},
                                 {"ended", row.ended},
                                 {"players", players},
                                 {"kos", matrix(row.kos.game)},
                                 {"seriesKos", matrix(row.kos.series)}});
    }
    return QJsonDocument(
               QJsonObject{{"format", "ringside-series"}, {"version", 1}, {"games", games}})
        .toJson(QJsonDocument::Indented);
}

QByteArray SeriesExport::csv() const
{
    QByteArray text("\xEF\xBB\xBF"); // the byte order mark: spreadsheets then read UTF-8
    text += "series,game,stage,seconds,ended,port,name,character";
    for (const Column& column : Figures)
        text += QByteArray(",") + column.name;
    text += ",kos1,kos2,kos3,kos4,seriesKos1,seriesKos2,seriesKos3,seriesKos4";
    text += "\r\n";
    for (const GameRow& row : rows) {
        for (const PlayerRow& player : row.players) {
            text += QByteArray::number(row.series) + ',' + QByteArray::number(row.game) + ',' +
                    quoted(row.stage) + ',' + QByteArray::number(row.seconds) + ',' +
                    quoted(row.ended) + ',' + QByteArray::number(player.port) + ',' +
                    quoted(player.name) + ',' + quoted(player.character);
            for (const Column& column : Figures) {
                const double value = player.*column.figure;
                text +=
                    ',' + (column.count ? QByteArray::number(qint64(value)) : figureText(value));
            }
            // The player's KOs of ports 1 to 4, in the game and in the series up to it.
            const int by = player.port - 1;
            for (const KoTable::Counts* counts : {&row.kos.game, &row.kos.series}) {
                for (int of = 0; of < 4; ++of)
                    text += ',' + QByteArray::number((*counts)[by][of]);
            }
            text += "\r\n";
        }
    }
    return text;
}
