#include "tests/stats/PanelRecorder.h"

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
    panels.clear();
    for (int& score : scores)
        score = -1;
    changedCells.clear();
    addPanel();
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
    changedCells << QStringLiteral("%1,%2").arg(row).arg(column);
}

void PanelRecorder::setCellNumber(int row, int column, double value)
{
    setCellText(row, column, wholeNumber(value));
}

void PanelRecorder::setCharacter(int row, const char* characterName)
{
    newest().pictures[row] = QString::fromUtf8(characterName);
}

void PanelRecorder::setStage(const char* stageName)
{
    newest().stage = QString::fromUtf8(stageName);
}

void PanelRecorder::openNextPanel()
{
    addPanel();
}

void PanelRecorder::openNextPanelKeepingPictures()
{
    const Panel ending = newest();
    addPanel();
    for (int row = 1; row <= 4; ++row)
        newest().pictures[row] = ending.pictures[row];
}

void PanelRecorder::addPanel()
{
    if (!panels.isEmpty()) {
        // The window counts a row as present when it shows a character's picture, which the
        // empty slot's picture is not.
        bool present[4];
        QString deaths[4];
        for (int row = 1; row <= 4; ++row) {
            present[row - 1] = newest().pictures[row] != QLatin1String("Empty");
            deaths[row - 1] = newest().cells[row][DeathsColumn];
        }
        creditSoleSurvivor(scores, present, deaths);
    }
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
