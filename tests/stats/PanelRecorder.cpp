/*
 * Keeps in memory the panels that callers write through PanelWriter, so a test can read back
 * texts, pictures and scores without a window. Writes land in the newest panel, and a cell write
 * that alters the text is also logged until takeChangedCells() collects it. Opening a panel and
 * reset() both go through addPanel(), which brings the tally up to date and passes the score text
 * to the sink before the new panel is appended.
 */
#include "tests/stats/PanelRecorder.h"

#include "game/Names.h"
#include "stats/FigureEvent.h"
#include "stats/FigureSink.h"
#include "stats/PanelCells.h"
#include "stats/SeriesScore.h"

PanelRecorder::PanelRecorder(FigureSink* sink) : sink(sink)
{
    reset();
}

void PanelRecorder::reset()
{
    // Emptying the panels first makes addPanel() skip the credit, so a game cut off by a reset
    // changes no score.
    panels.clear();
    for (int& score : scores)
        score = -1;
    changedCells.clear();
    tally = PanelTally();
    addPanel(false);
}

const PanelRecorder::Panel* PanelRecorder::panel(int index) const
{
    return index >= 0 && index < panels.size() ? &panels.at(index) : nullptr;
}

QStringList PanelRecorder::takeChangedCells()
{
    const QStringList taken = changedCells;
    changedCells.clear();
    return taken;
}

void PanelRecorder::setCellText(int row, int column, const QString& text)
{
    QString& cell = newest().cells[row][column];
    // The window's cell tells the table of a change only when its text differs.
    if (cell == text)
        return;
    cell = text;
    if (column == DeathsColumn)
        tally.showDeaths(row, text);
    changedCells << QStringLiteral("%1,%2").arg(row).arg(column);
}

void PanelRecorder::setCellNumber(int row, int column, double value)
{
    setCellText(row, column, wholeNumber(value));
}

void PanelRecorder::setCharacter(int row, std::uint32_t character)
{
    newest().pictures[row] = QString::fromUtf8(characterName(character));
    tally.showCharacter(row, character);
}

void PanelRecorder::setStage(const char* stageName)
{
    newest().stage = QString::fromUtf8(stageName);
}

void PanelRecorder::openNextPanel()
{
    addPanel(false);
}

void PanelRecorder::openNextPanelKeepingPictures()
{
    // A copy, because newest() means the new panel once addPanel() has appended it, and appending
    // may move the panels in memory.
    const Panel ending = newest();
    addPanel(true);
    for (int row = 1; row <= 4; ++row)
        newest().pictures[row] = ending.pictures[row];
}

void PanelRecorder::addPanel(bool keepPlayers)
{
    if (!panels.isEmpty())
        tally.credit(scores);
    tally.next(keepPlayers);
    const QByteArray text = seriesScoreText(scores).toLatin1();
    sink->take(FigureEvent::scores(text.constData()));

    // A new panel as the window builds it: every figure 0, the empty slot's picture and the
    // unknown stage.
    Panel next;
    for (int row = 1; row <= 4; ++row) {
        next.pictures[row] = QStringLiteral("Empty");
        for (int column = KillsColumn; column <= SuicidesColumn; ++column)
            next.cells[row][column] = QStringLiteral("0");
    }
    next.stage = QStringLiteral("Unknown");
    panels.append(next);
}
