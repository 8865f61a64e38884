#pragma once

#include "game/KoTable.h"
#include "stats/FigureSink.h"

#include <QByteArray>
#include <QString>
#include <QVector>
#include <array>
#include <functional>

struct Game;

// Every game of a replayed series with each player's figures as the game left them: the
// window's (kills, deaths, actions per minute, damage, damage per minute, self-destructs) and
// the service's (stocks, actions, rolls, dodges, the shares), with the game's number, stage
// and length, and who took whose stocks in the game and in its series up to its end. A game ends at
// its end scene (or when the clock starts a new one), at Reset, when the emulator is lost, or where
// the recording ends; `ended` says which. Fed by the figure stream, it reads the record when a game
// ends. GUI thread only. docs/recording.md holds the JSON and CSV schemas.
class SeriesExport : public FigureSink
{
public:
    // The name typed for a player (1 to 4) as the window shows it.
    using NameSource = std::function<QString(int player)>;

    struct PlayerRow
    {
        int port = 0;
        QString name;
        QString character;
        double kills = 0, deaths = 0, stocks = 0, suicides = 0;
        double damage = 0, dpm = 0, actions = 0, apm = 0;
        double rolls = 0, spotDodges = 0, airDodges = 0;
        double shieldedPercentage = 0, closestPercentage = 0, abovePercentage = 0;
        double averageDistance = 0;
    };
    struct GameRow
    {
        int series = 1; // counts the series of the recording: a Reset or a lost emulator
        int game = 1;   // the game's number in its series, as its panel in the window
        QString stage;
        qint64 seconds = 0;
        QString ended; // "end", "reset", "detached" or "recording"
        std::array<PlayerRow, 4> players;
        KoTable kos; // the game's and the series' as the game left them
    };

    SeriesExport(const Game* game, NameSource names);

    void take(const FigureEvent& event) override;
    // The recording is over: a game still under way is kept as it stands.
    void finish();

    const QVector<GameRow>& games() const { return rows; }
    QByteArray json() const;
    // RFC 4180: a header row, one row per game and player, CRLF line ends, texts quoted with
    // their quotes doubled, UTF-8 with a byte order mark so that spreadsheets read names right.
    QByteArray csv() const;

private:
    GameRow current(const QString& ended) const;
    void closeGame(const QString& ended);

    const Game* game;
    NameSource names;
    QVector<GameRow> rows;
    GameRow underWay;
    bool playing = false;
    int series = 1;
    int number = 1;
    QString stage;
};
