#pragma once

#include "game/Game.h"
#include "game/Names.h"
#include "stats/GameClock.h"
#include "stats/KoMatrix.h"
#include "stats/StatHandler.h"
#include "tests/stats/FigureRecorder.h"
#include "tests/stats/PanelRecorder.h"

#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QtGlobal>
#include <array>
#include <cstdint>
#include <memory>

// What the emulator's memory holds for the fields the handlers look at. Every tick the rig
// reads all of it into the Game record, as the per-tick read does, so a field's `changed`
// flag says whether it differs from the previous tick.
struct GameMemory
{
    struct Port
    {
        std::uint16_t buttons = 0;
        std::int8_t analog[4] = {0, 0, 0, 0};
        std::uint32_t character = EmptyCharacter;
        std::uint16_t suicides = 0;
        std::uint8_t stocks = 0;
        float damage = 0.0f;
        std::uint32_t kills[4] = {0, 0, 0, 0};
        std::uint32_t actionState = 0;
        float positionX = 0.0f;
        float heightA = 0.0f;
        float heightB = 0.0f;
    };

    std::uint32_t stage = 0;
    std::uint32_t secondsLeft = 0;
    std::uint8_t menu = 0;
    std::uint8_t paused = 0;
    Port ports[4];

    void readInto(Game& game) const;
};

// One tick of a case: what changes before it, every watched message it sends (in order), and
// what the window and the record show after it.
//
// changes: blank-separated name=value pairs. Game: menu, stage, clock (seconds left), paused.
//   Ports: pK.<field> for K = 1..4, or p*.<field> for all four, with the fields buttons, ax,
//   ay (first stick), bx, by (second stick), character, stocks, suicides, damage, kills0..3,
//   state (action state), pos (x position), ha, hb (the two height parts).
//   "@r,c=text" writes a cell of the newest panel before the tick (to see whether the tick
//   rewrites it).
// messages: the messages the service would get, joined by blanks ("update p1 actions
//   0.500000"), only those the case watches.
// checks: blank-separated name=value pairs. "r,c=text" is a cell of the newest panel, and
//   "r,1=@Name" the picture of character Name in row r; "ended.r,c=text" the same in the
//   panel before the newest (the game that ended last); "stage=@Name", "panels=N",
//   "scores=a,b,c,d", "seconds=N", "inGame=0|1"; "pK.<figure>=x" with the figures samples,
//   actions, apm, dpm, rolls, spotDodges, airDodges, shielded, distance, averageDistance,
//   closest, above; "sum.closest=x" and "sum.above=x" add the share of all four players;
//   "kos.game=..." and "kos.series=..." the record's KO matrix, rows (the KO-ing port) split by
//   '/', counts by ',' ("0,1,0,0/0,0,0,0/0,0,0,0/0,0,0,0").
//   Names with blanks are written with '_' ("stage=@Final_Destination").
struct Tick
{
    QString changes;
    QStringList messages;
    QString checks;
};
using Ticks = QVector<Tick>;
Q_DECLARE_METATYPE(Tick)
Q_DECLARE_METATYPE(Ticks)

// Runs the six handlers tick by tick on scripted memory, as the tracker does, and records what
// they write into the panels and what they report: no window and no connection.
class HandlerRig
{
public:
    HandlerRig();

    // A fresh record and memory, a fresh series in the panels, the clock handler as after
    // start-up, and no pending messages.
    void newCase();

    // Runs a table of ticks through the six handlers in dispatch order; messages matching
    // `watch` are compared. Fails the current test on the first difference.
    void run(const Ticks& ticks, const QRegularExpression& watch);

    // Every message reported since the previous call, in order.
    QStringList takeMessages() { return figures_.takeMessages(); }

    Game* game() { return game_.get(); }
    PanelRecorder& panels() { return panels_; }
    GameMemory& memory() { return memory_; }

    // Runs the KO matrix step after the handlers, as the tracker does (off for a new rig, so
    // that the handlers' own tests see only their messages).
    void setKoStep(bool on) { koStep_ = on; }
    // The Reset button's share of the record: the game and the KO matrix start afresh.
    void pressReset();

    // Runs the handlers once on the current memory.
    void tick();
    QString applyChanges(const QString& changes);
    QString verify(const QString& checks);

private:
    FigureRecorder figures_;
    PanelRecorder panels_;
    GameClock clock_;
    KoMatrix koMatrix_;
    bool koStep_ = false;
    std::array<StatHandler, StatHandlerCount> handlers_;
    std::unique_ptr<Game> game_;
    GameMemory memory_;
};

// The start of every test of the handlers: one rig for the whole run, a fresh case for each
// test function and data row.
class HandlerTestCase : public QObject
{
    Q_OBJECT

protected:
    HandlerRig rig;

private slots:
    void init() { rig.newCase(); }
};
