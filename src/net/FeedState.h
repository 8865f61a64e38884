#pragma once

#include "game/KoTable.h"
#include "net/QueryProtocol.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <array>
#include <functional>

struct FigureEvent;
struct Game;

// What the feed tells its clients, without the sockets: the state a snapshot shows, and the
// changes since the last frame, in the order they happened. The figures and the game's keys
// are the query server's own answers, read from the record through a QueryProtocol, so that
// a client can rebuild every answer; names, characters, the score, the id and the events come
// from the figure stream; the KO matrix is the record's. GUI thread only.
class FeedState
{
public:
    static constexpr int Version = 1;

    // Games won per player (index 0 to 3) since the last reset, as the window counts them.
    using WinsSource = std::function<std::array<int, 4>()>;

    FeedState(const Game* game, WinsSource wins);

    // Takes one event of the stream; what it changes is added to the pending changes.
    void apply(const FigureEvent& event);
    // Compares the record with its last reading and adds every answer that differs.
    void readRecord();

    bool hasChanges() const { return !pending.isEmpty() || kosChanged; }
    // The pending changes as the members of a JSON array ("{...},{...}"), which are then
    // cleared. Written directly rather than through QJsonObject: this runs at the end of
    // every tick, and a document object per entry would cost more than the tick itself.
    QByteArray takeChanges();
    // The KO matrix as the frame's "kos" member when it changed since it was last taken,
    // otherwise empty; taken with the changes.
    QByteArray takeKos();
    // The whole state now (read the record first); `seq` is the last frame's number.
    QJsonObject snapshot(qint64 seq) const;

private:
    void setText(QString& held, const char* text, int port, const char* key);
    // Starts an entry: "{", the port when there is one, the key; the value follows.
    void beginEntry(int port, const char* key);
    void addEvent(const char* name, int game = -1, int winner = -1);
    void takeScores(const char* text);
    void endGame();
    void resetSeries();
    QJsonValue answer(int slot) const;

    const Game* game;
    WinsSource wins;
    QueryProtocol protocol;
    QByteArray pending;

    QByteArray replies; // the last reading: 16 bytes per key of the request
    QByteArray reading; // the reading under way
    const char* stage = nullptr;
    KoTable kos;             // the matrix as the clients last heard it
    bool kosChanged = false; // since the last frame

    bool attached = false;
    QString id;
    QString link;
    int number = 1; // the game the newest panel stands for
    QString score;
    std::array<int, 4> won{};
    std::array<int, 4>
        wonBefore{}; // at the last game's end or reset: the winner is the one who gained
    std::array<QString, 4> names;
    std::array<QString, 4> characters;
};
