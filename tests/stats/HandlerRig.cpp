/*
 * Plays scripted ticks through the stat handlers and compares the outcome with text expectations.
 * For each tick, run lets applyChanges edit memory_, tick copies memory_ into the Game and calls
 * the handlers, and verify reads the panels and the Game back. memory_ persists between ticks, so
 * a row needs to name only the fields that change. applyChanges and verify report problems as
 * text, where an empty string means success, and run turns any other text into a test failure.
 */
#include "tests/stats/HandlerRig.h"

#include <QHash>
#include <QTest>
#include <algorithm>
#include <cmath>

namespace {

// Base 0 lets the prefix choose the base: "0x10" is 16, "010" is octal 8 and "10" is ten. On
// failure the result is false and *out is 0.
bool parseInteger(const QString& text, qlonglong* out)
{
    bool ok = false;
    *out = text.toLongLong(&ok, 0);
    return ok;
}

} // namespace

// Updates all fields, including those that kept their value: an update with an equal value is what
// lets a `changed` flag from the tick before fall back.
void GameMemory::readInto(Game& game) const
{
    game.stage.update(stage);
    game.secondsLeft.update(secondsLeft);
    game.menu.update(menu);
    game.paused.update(paused);
    for (int index = 0; index < 4; ++index) {
        const Port& port = ports[index];
        Player& player = game.player(index);
        player.buttons.update(port.buttons);
        for (int axis = 0; axis < 4; ++axis)
            player.analog[axis].update(port.analog[axis]);
        player.character.update(port.character);
        player.suicides.update(port.suicides);
        player.stocks.update(port.stocks);
        player.damage.update(port.damage);
        for (int counter = 0; counter < 4; ++counter)
            player.kills[counter].update(port.kills[counter]);
        player.actionState.update(port.actionState);
        player.positionX.update(port.positionX);
        player.heightA.update(port.heightA);
        player.heightB.update(port.heightB);
    }
}

// Members are built in the order the class declares them, so figures_ exists before panels_ takes
// its address, and clock_ before the handlers take theirs. Keep that order when adding members.
HandlerRig::HandlerRig()
    : panels_(&figures_), handlers_(statHandlers(&clock_)), game_(std::make_unique<Game>())
{}

// Replaces the Game object, so a pointer obtained earlier from game() is dangling afterwards. The
// koStep_ switch is not touched and keeps its setting from case to case.
void HandlerRig::newCase()
{
    game_ = std::make_unique<Game>();
    memory_ = GameMemory();
    // Assigned in place: the handlers were created with the address of clock_, which must stay the
    // same.
    clock_ = GameClock();
    koMatrix_ = KoMatrix();
    panels_.reset();
    panels_.takeChangedCells();
    // Emptied last, so that anything the steps above may have reported to figures_ is dropped too.
    figures_.takeMessages();
}

void HandlerRig::tick()
{
    // The read comes first, so the handlers and the KO step see the same values of this tick.
    memory_.readInto(*game_);
    // As the tracker holds them: by value, in dispatch order.
    for (const StatHandler& handler : handlers_)
        handler(game_.get(), &panels_, &figures_);
    // Runs after the handlers, so its messages follow theirs in the tick's list.
    if (koStep_)
        koMatrix_.track(game_.get(), &figures_);
}

// Leaves memory_, clock_ and the panels alone; the next tick reads the same scripted memory into
// the reset record.
void HandlerRig::pressReset()
{
    game_->resetGame();
    koMatrix_.restartSeries(game_.get());
}

// Applies the pairs from left to right and stops at the first bad one, returning its description;
// pairs before it stay applied. Integers are cut to the width of their field, so "p1.stocks=256"
// stores 0.
QString HandlerRig::applyChanges(const QString& changes)
{
    const QRegularExpression kills(QStringLiteral("^kills[0-3]$"));
    for (const QString& change : changes.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // Splits at the first '=', so a value may itself contain that sign.
        const int equals = change.indexOf(QLatin1Char('='));
        if (equals < 0)
            return QStringLiteral("bad change ") + change;
        const QString name = change.left(equals);
        const QString value = change.mid(equals + 1);
        qlonglong number = 0;
        // The value is tried both as integer and as float, and the branch for the field then
        // demands the kind it needs: "p1.stocks=1.5" is refused, while "p1.damage=12" passes as a
        // float.
        const bool integer = parseInteger(value, &number);
        bool isFloat = false;
        const float real = value.toFloat(&isFloat);

        // Must come before the test for a dot: a name such as "@0,2" has none and would be refused
        // as an unknown game field. The text goes into the cell unchanged, without turning '_'
        // into blanks.
        if (name.startsWith(QLatin1Char('@'))) {
            const QStringList cell = name.mid(1).split(QLatin1Char(','));
            panels_.newest().cells[cell.value(0).toInt()][cell.value(1).toInt()] = value;
            continue;
        }
        if (!name.contains(QLatin1Char('.'))) {
            if (name == QLatin1String("menu") && integer)
                memory_.menu = std::uint8_t(number);
            else if (name == QLatin1String("stage") && integer)
                memory_.stage = std::uint32_t(number);
            else if (name == QLatin1String("clock") && integer)
                memory_.secondsLeft = std::uint32_t(number);
            else if (name == QLatin1String("paused") && integer)
                memory_.paused = std::uint8_t(number);
            else
                return QStringLiteral("bad change ") + change;
            continue;
        }

        const QRegularExpressionMatch port =
            QRegularExpression(QStringLiteral("^p([1-4*])\\.(\\w+)$")).match(name);
        if (!port.hasMatch())
            return QStringLiteral("unknown field ") + name;
        const QString field = port.captured(2);
        // Ports count from 1 in the script and from 0 in memory: "p3" gives first = last = 2, "p*"
        // gives 0 to 3.
        const int first = port.captured(1) == QLatin1String("*") ? 0 : port.captured(1).toInt() - 1;
        const int last = port.captured(1) == QLatin1String("*") ? 3 : first;
        for (int index = first; index <= last; ++index) {
            GameMemory::Port& p = memory_.ports[index];
            // The position in this list is the index into analog, so the order matters: "bx" is
            // analog[2].
            const QStringList axes = {QStringLiteral("ax"), QStringLiteral("ay"),
                                      QStringLiteral("bx"), QStringLiteral("by")};
            if (field == QLatin1String("buttons") && integer)
                p.buttons = std::uint16_t(number);
            else if (axes.contains(field) && integer)
                p.analog[axes.indexOf(field)] = std::int8_t(number);
            else if (field == QLatin1String("character") && integer)
                p.character = std::uint32_t(number);
            else if (field == QLatin1String("stocks") && integer)
                p.stocks = std::uint8_t(number);
            else if (field == QLatin1String("suicides") && integer)
                p.suicides = std::uint16_t(number);
            else if (kills.match(field).hasMatch() && integer)
                p.kills[field.mid(5).toInt()] = std::uint32_t(number);
            else if (field == QLatin1String("state") && integer)
                p.actionState = std::uint32_t(number);
            else if (field == QLatin1String("damage") && isFloat)
                p.damage = real;
            else if (field == QLatin1String("pos") && isFloat)
                p.positionX = real;
            else if (field == QLatin1String("ha") && isFloat)
                p.heightA = real;
            else if (field == QLatin1String("hb") && isFloat)
                p.heightB = real;
            else
                return QStringLiteral("bad change ") + change;
        }
    }
    return QString();
}

// Collects all mismatches instead of stopping at the first, joined by "; ". The branches either
// fill `actual` for the text comparison at the end of the loop, or compare numbers themselves and
// continue when they agree.
QString HandlerRig::verify(const QString& checks)
{
    QStringList wrong;
    const PanelRecorder::Panel* newest = panels_.panel(panels_.panelCount() - 1);
    // With a single panel this asks for index -1. A null result is handled below, where the cell
    // reads "(no ended panel)"; a check can expect that by writing "ended.0,2=(no_ended_panel)".
    const PanelRecorder::Panel* ended = panels_.panel(panels_.panelCount() - 2);
    for (const QString& check : checks.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const int equals = check.indexOf(QLatin1Char('='));
        const QString name = check.left(equals);
        // Names with blanks are written with '_' ("stage=@Final_Destination").
        const QString expected = check.mid(equals + 1).replace(QLatin1Char('_'), QLatin1Char(' '));
        QString actual;

        const QRegularExpressionMatch cell =
            QRegularExpression(QStringLiteral("^(ended\\.)?([0-4]),([0-7])$")).match(name);
        const QRegularExpressionMatch figure =
            QRegularExpression(QStringLiteral("^p([1-4])\\.(\\w+)$")).match(name);
        if (cell.hasMatch()) {
            const PanelRecorder::Panel* shown = cell.captured(1).isEmpty() ? newest : ended;
            const int row = cell.captured(2).toInt();
            const int column = cell.captured(3).toInt();
            // A picture is written "@Name", as its file is named.
            if (!shown)
                actual = QStringLiteral("(no ended panel)");
            else if (column == 1)
                actual = QLatin1Char('@') + shown->pictures[row];
            else
                actual = shown->cells[row][column];
        } else if (name == QLatin1String("stage")) {
            actual = QLatin1Char('@') + newest->stage;
        } else if (name == QLatin1String("panels")) {
            actual = QString::number(panels_.panelCount());
        } else if (name == QLatin1String("scores")) {
            QStringList scores;
            for (int score : panels_.scores)
                scores << QString::number(score);
            actual = scores.join(QLatin1Char(','));
        } else if (name == QLatin1String("seconds")) {
            actual = QString::number(game_->seconds.load());
        } else if (name == QLatin1String("kos.game") || name == QLatin1String("kos.series")) {
            const KoTable::Counts& counts =
                name.endsWith(QLatin1String("game")) ? game_->kos.game : game_->kos.series;
            QStringList rows;
            for (const auto& row : counts)
                rows << QStringLiteral("%1,%2,%3,%4")
                            .arg(row[0])
                            .arg(row[1])
                            .arg(row[2])
                            .arg(row[3]);
            actual = rows.join(QLatin1Char('/'));
        } else if (name == QLatin1String("inGame")) {
            actual = QString::number(int(game_->inGame));
        } else if (name == QLatin1String("sum.closest") || name == QLatin1String("sum.above")) {
            double sum = 0;
            for (const Player& p : game_->players)
                sum +=
                    name.endsWith(QLatin1String("closest")) ? p.closestFraction : p.aboveFraction;
            // The shares are floating-point sums, so they are compared with a tolerance rather
            // than as text. On a mismatch, 17 digits show even the smallest difference between two
            // doubles.
            if (std::fabs(sum - expected.toDouble()) <= 1e-9)
                continue;
            actual = QString::number(sum, 'g', 17);
        } else if (figure.hasMatch()) {
            const Player& p = game_->player(figure.captured(1).toInt() - 1);
            const QHash<QString, double> figures = {
                {QStringLiteral("samples"), double(p.samples)},
                {QStringLiteral("actions"), p.actions},
                {QStringLiteral("apm"), p.apm},
                {QStringLiteral("dpm"), p.dpm},
                {QStringLiteral("rolls"), double(p.rolls)},
                {QStringLiteral("spotDodges"), double(p.spotDodges)},
                {QStringLiteral("airDodges"), double(p.airDodges)},
                {QStringLiteral("shielded"), p.shieldedFraction},
                {QStringLiteral("distance"), p.distance},
                {QStringLiteral("averageDistance"), p.averageDistance},
                {QStringLiteral("closest"), p.closestFraction},
                {QStringLiteral("above"), p.aboveFraction},
            };
            if (!figures.contains(figure.captured(2))) {
                wrong << QStringLiteral("unknown figure ") + name;
                continue;
            }
            const double value = figures.value(figure.captured(2));
            const double want = expected.toDouble();
            // The tolerance is relative above 1 and absolute below: an expected 1800 allows
            // 0.0000018, an expected 0.5 allows 0.000000001.
            if (std::fabs(value - want) <= 1e-9 * std::max(1.0, std::fabs(want)))
                continue;
            actual = QString::number(value, 'g', 17);
        } else {
            wrong << QStringLiteral("unknown check ") + name;
            continue;
        }
        if (actual != expected)
            wrong << QStringLiteral("%1 is %2, expected %3").arg(name, actual, expected);
    }
    return wrong.join(QStringLiteral("; "));
}

// QVERIFY2 returns from this function only, so after a failure the calling test function still
// runs the statements that follow its call.
void HandlerRig::run(const Ticks& ticks, const QRegularExpression& watch)
{
    for (int index = 0; index < ticks.size(); ++index) {
        const Tick& t = ticks.at(index);
        // Ticks are numbered from 1 in failure texts, with their changes quoted to find the row in
        // the table.
        const QString where = QStringLiteral("tick %1 (%2): ").arg(index + 1).arg(t.changes);
        const QString bad = applyChanges(t.changes);
        QVERIFY2(bad.isEmpty(), qPrintable(where + bad));
        tick();
        QStringList seen;
        // Takes unwatched messages out as well, so none is left over for the next tick. The
        // pattern may match anywhere in a message unless it is anchored.
        for (const QString& message : takeMessages()) {
            if (watch.match(message).hasMatch())
                seen << message;
        }
        // Compares order and number too: a repeated or additional watched message fails the tick,
        // and an empty list demands silence.
        QVERIFY2(seen == t.messages,
                 qPrintable(where + QStringLiteral("messages\n   actual: ") +
                            seen.join(QStringLiteral(" | ")) + QStringLiteral("\n expected: ") +
                            t.messages.join(QStringLiteral(" | "))));
        const QString wrong = verify(t.checks);
        QVERIFY2(wrong.isEmpty(), qPrintable(where + wrong));
    }
}
