#pragma once

#include "stats/PanelTally.h"
#include "stats/PanelWriter.h"

#include <QString>
#include <QStringList>
#include <QVector>

class FigureSink;

// A PanelWriter that keeps what the window would show: every panel's cell texts, the
// character picture of each row and the stage picture, by name, and the series score, which it
// tallies as the window does (a PanelTally) whenever a panel closes. As the window's score signal
// is wired into the figure stream at start-up, each tally hands the score text to `sink`.
class PanelRecorder : public PanelWriter
{
public:
    struct Panel
    {
        QString cells[5][8]; // row 0 and column 0 hold no figures
        QString pictures[5]; // rows 1 to 4: a character's name
        QString stage;       // a stage's name
    };

    explicit PanelRecorder(FigureSink* sink);

    // As the window's Reset: every panel goes, the score is cleared and game 1 opens.
    void reset();

    int panelCount() const { return panels.size(); }
    // `index` 0 is the panel of game 1; null for a panel that does not exist.
    const Panel* panel(int index) const;
    Panel& newest() { return panels.last(); }
    // The cells ("row,column") whose text the writes since the last call changed, in order.
    QStringList takeChangedCells();

    void setCellText(int row, int column, const QString& text) override;
    void setCellNumber(int row, int column, double value) override;
    void setCharacter(int row, std::uint32_t character) override;
    void setStage(const char* stageName) override;
    void openNextPanel() override;
    void openNextPanelKeepingPictures() override;
    int score(int port) const override { return scores[port - 1]; }
    void setScore(int port, int games) override { scores[port - 1] = games; }

    int scores[4] = {-1, -1, -1, -1};

private:
    // Tallies the newest panel (when one exists), hands on the score, then opens the next,
    // whose rows show the same players or none.
    void addPanel(bool keepPlayers);

    FigureSink* sink;
    QVector<Panel> panels;
    PanelTally tally;
    QStringList changedCells;
};
