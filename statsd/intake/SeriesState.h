#pragma once

#include "protocol/MessageParser.h"
#include "statsd/intake/FigureTable.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QVector>

// What the service knows of one connection's series: the players' names, the figures of
// every game, the stage and seconds, the rounds, resets and the latest score text. It is
// what the series page shows.
class SeriesState
{
public:
    // Games kept per series: older ones are dropped, so that a client cannot make the
    // state grow without end.
    static constexpr int MaxGames = 100;

    struct PlayerFigures
    {
        QString character;
        FigureTable figures;   // "kills", "damage", ...
        QString name;          // the name as it stood while the game was played
        qint64 outSecond = -1; // the game's second when the last stock went; -1 before
        int placing = 0;       // 1 = first, once the game is finished; 0 for no placing
        // The player's KOs of each port in this game ("kos1".."kos4"): only the reported
        // ones count, the others are 0.
        double kos[4] = {};
        unsigned kosReported = 0; // one bit per victim port
        bool hasKos(int victim) const { return kosReported & (1u << victim); } // victim 0..3
    };

    // Each player's damage and actions per minute at one elapsed second of a game: the
    // points of the page's plots.
    struct Sample
    {
        qint64 second = 0;
        double damage[4] = {};
        double apm[4] = {};
    };

    // Samples kept for the current game: one a second is two hours of play. Older games keep
    // none, so that a series stays below about a megabyte whatever its client sends.
    static constexpr int MaxSamples = 7200;
    // Longest name, stage, character or score text taken, in bytes.
    static constexpr int MaxTextBytes = 256;
    // Longest figure taken: Ringside's figures are counts and percentages, far below this.
    static constexpr int MaxFigureDigits = 15;
    // Longest station name taken, in bytes after trimming blanks.
    static constexpr int MaxStationBytes = 64;
    // Station names a connection may take: a setup names its station once per connection,
    // so a peer renaming it again and again cannot fill the board.
    static constexpr int MaxStationChanges = 8;

    struct GameRecord
    {
        int number = 1; // 1 for the series' first game
        QString stage;
        qint64 seconds = 0;
        PlayerFigures players[4];
        QVector<Sample> samples; // oldest first, one per elapsed second that was reported
        // Samples dropped from the front at MaxSamples: the writer counts what it stored
        // from the game's first sample.
        qint64 droppedSamples = 0;
        // When the game ended (ms since 1970 UTC); 0 while it is played, or when it never
        // finished (a reset in its middle).
        qint64 endedMs = 0;
    };

    SeriesState();

    // Applies one message. Returns an empty string, or why the message was refused; a
    // refused message changes nothing.
    QString apply(const Message& message);

    QString name(int player) const { return names[player - 1]; } // player 1..4
    QString scores() const { return scoreText; }
    int rounds() const { return roundCount; }
    int resets() const { return resetCount; }
    // The station the series is played at ("Setup 3"); empty for none.
    QString station() const { return stationName; }
    // Whether the setup lets the service set its names and start a new series.
    bool remoteControl() const { return remoteAllowed; }
    const QVector<GameRecord>& games() const { return gameList; }
    const GameRecord& currentGame() const { return gameList.last(); }

    // Whether anything of a game was reported: a Reset then ends this series and the setup
    // goes on with a new one, instead of clearing it.
    bool hasPlay() const;
    // The series that goes on after a Reset ends this one: the names and the station stay,
    // nothing else.
    SeriesState successor() const;
    // What the connection said of itself (its station, remote control and how often it
    // renamed the station) carried to the series it goes on with instead.
    void takeSetupFrom(const SeriesState& other);
    // This series as a Reset ends it: the window clears its score just before it sends the
    // reset, so the score it showed last is the one kept.
    void finish();

    // Each port's KOs of each port in `game` (row: the KO-ing player, column: the victim),
    // and summed over the series' games.
    static QJsonArray kosMatrix(const GameRecord& game);
    QJsonArray kosMatrix() const;

    QJsonObject toJson() const;
    // The state a stored series shows (the JSON API's form): names, score, counts, games and
    // the current game's plot, for a setup that continues its series on this service.
    static SeriesState fromStored(const QJsonObject& series);

    // A figure per minute of the game's elapsed seconds, as Ringside computes its rates: the
    // time base is at least one second.
    static double perMinute(double value, qint64 seconds);

private:
    QString update(const QByteArray& playerLine, const QByteArray& key, const QByteArray& value);
    QString setStation(const QByteArray& value);
    void addSample(GameRecord& game);
    void startGame(int number);
    // The current game ended: its placings and its end time.
    void finishGame();

    QString names[4];
    QString scoreText;
    QString clearedScore; // the score before an empty one cleared it
    int roundCount = 0;
    int resetCount = 0;
    QVector<GameRecord> gameList;
    QString stationName;
    bool remoteAllowed = false;
    int stationChanges = 0;
};
