#pragma once

#include "stats/PanelTally.h"
#include "stats/PanelWriter.h"
#include "stats/ShownNumber.h"
#include "ui/WindowPictures.h"

#include <QObject>
#include <QString>

class QApplication;
class QLabel;
class QLineEdit;
class QPixmap;
class QPushButton;
class QScrollArea;
class QSelectableLabel;
class QTableWidget;
class PanelTable;
class QWidget;

// Owns the application object and every widget of the single window: the top bar (logo,
// Reset button, link label), the header (four name fields, the series score) and the scroll
// area with one table panel per game. Widgets are owned through their layouts; the top-level
// widget is scrollArea->window() and lives until the process ends. The statistics handlers
// write into the newest panel and the score through its PanelWriter side.
class MainWindow : public QObject, public PanelWriter
{
    Q_OBJECT

public:
    // argc must be main's own variable: the application object keeps referring to it.
    // An application object that already exists is reused instead of creating a second one.
    MainWindow(int& argc, char** argv, WindowPictures pictures = WindowPictures::Shown);

    // Turns on Qt's high-DPI scaling, which must happen before the application object exists:
    // the constructor calls it before it makes one; whoever makes one earlier calls it first.
    static void scaleWithTheScreen();

    int panelCount;
    QApplication* application;
    QPushButton* resetButton;
    QSelectableLabel* linkLabel;
    QLineEdit* nameEdits[4];
    QLabel* scoreLabel;
    QWidget* panelContainer;
    QScrollArea* scrollArea;
    // Games won per player since the last reset; -1 until the player is in a counted game.
    int scores[4];
    // Who the newest panel shows and their deaths, as the handlers wrote them: the score is
    // tallied from it, never from the widgets.
    PanelTally tally;

    // Tallies the game that has just ended, then appends the panel of the next game.
    void addGamePanel();
    // The statistics table of the newest panel.
    PanelTable* currentTable();
    // The stage picture of the newest panel.
    QLabel* currentStageLabel();
    // Counts the newest panel's game (when one exists) and publishes the score text.
    void updateOverallScore();
    // Removes every panel, clears the score and starts again with game 1.
    void resetPanels();
    // Names the window after the station ("ringside - Setup 3"); without one it keeps the
    // program's name alone.
    void showStation(const QString& station);
    // Writes a player's name (row 1 to 4) into the newest panel.
    void setPlayerName(int row, QString name);

    // PanelWriter: the newest panel's cells, pictures and stage, the next panel and the score.
    void setCellText(int row, int column, const QString& text) override;
    void setCellNumber(int row, int column, double value) override;
    void setCharacter(int row, std::uint32_t character) override;
    void setStage(const char* stageName) override;
    void openNextPanel() override;
    void openNextPanelKeepingPictures() override;
    int score(int port) const override;
    void setScore(int port, int games) override;

    // The panels as the user sees them, for tests and tools: `index` 0 is the panel of game 1,
    // panelCount - 1 the newest. Null or empty for a panel that does not exist.
    PanelTable* panelTable(int index) const;
    QString panelTitle(int index) const; // "Game 2"
    QLabel* panelStageLabel(int index) const;
    // The text of a cell of a panel's table (row 0 holds the column titles).
    QString cellText(int index, int row, int column) const;
    // The character picture of a player row (1 to 4) of a panel's table.
    static QLabel* characterLabel(const QTableWidget* table, int row);

signals:
    void signalScores(const char*);

public slots:
    void setId(const QString& id);

private:
    // A panel's title row holds the game label and the stage picture; the table follows it.
    QWidget* panel(int index) const;
    QLabel* titleRowLabel(int index, int position) const;
    // Tallies the newest panel, then appends the next, whose rows show the same players
    // (`keepPlayers`) or none; addGamePanel without them.
    void addPanel(bool keepPlayers);
    // A picture under "images/", or none when the window shows no pictures.
    QString picture(const QString& path) const;

    WindowPictures pictures;

    // The newest panel's table, kept at hand: the handlers write it several times a tick.
    PanelTable* newestTable = nullptr;
    // The last text made per cell position: a value to text memo, right for any panel.
    ShownNumber shownNumbers[5][8];
};
