// Shows the main window with three games of a sample series. With --grab FILE it saves what
// the screen shows of the window to FILE once it is drawn, and quits.
#include "ui/MainWindow.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QTableWidget>
#include <QTimer>
#include <QWindow>
#include <cstdio>

namespace {

// One player's result in one game. The six figures are declared in the order in which
// fillNewestPanel() lays them out across the table.
struct Line
{
    const char* character;
    int kills, deaths, apm, damage, damagePerMinute, selfDestructs;
};

struct SampleGame
{
    const char* stage;
    Line lines[4];
};

// The four lines of every game follow the order of playerNames: Fox is Nova's character
// throughout, Quill plays Falco.
const SampleGame sampleGames[] = {
    {"Battlefield",
     {{"Fox", 3, 1, 312, 287, 71, 0},
      {"Marth", 1, 4, 248, 196, 48, 1},
      {"Peach", 0, 4, 187, 142, 35, 0},
      {"Falco", 2, 4, 296, 233, 58, 0}}},
    {"Final Destination",
     {{"Fox", 1, 4, 305, 164, 44, 1},
      {"Marth", 3, 2, 261, 302, 81, 0},
      {"Peach", 1, 4, 192, 171, 46, 0},
      {"Falco", 1, 4, 288, 210, 56, 0}}},
    {"Yoshi's Story",
     {{"Fox", 1, 1, 318, 98, 62, 0},
      {"Marth", 0, 2, 255, 61, 38, 0},
      {"Peach", 1, 0, 181, 84, 53, 0},
      {"Falco", 0, 1, 301, 77, 48, 0}}},
};

const char* const playerNames[4] = {"Nova", "Kestrel", "Moss", "Quill"};

// Writes to whatever currentTable() returns at the moment of the call, so a further game needs its
// panel added first.
void fillNewestPanel(MainWindow& window, const SampleGame& game)
{
    // As the handlers show them: the pictures drawn for the screen's scale.
    window.setStage(game.stage);
    QTableWidget* table = window.currentTable();
    for (int row = 1; row <= 4; ++row) {
        const Line& line = game.lines[row - 1];
        window.setCharacter(row, line.character);
        const int figures[6] = {line.kills,  line.deaths,          line.apm,
                                line.damage, line.damagePerMinute, line.selfDestructs};
        // Column 2 takes figures[0], the kills, and column 7 takes figures[5], the self-destructs.
        // Each cell must already hold an item, because item() returns null for a cell without one.
        for (int column = 2; column < 8; ++column)
            table->item(row, column)->setText(QString::number(figures[column - 2]));
    }
}

} // namespace

int main(int argc, char** argv)
{
    MainWindow window(argc, argv);
    const QStringList arguments = window.application->arguments();
    // Index 0 is the program's own name and -1 means the option is absent, so only a positive
    // index counts. With --grab as the last argument, value() yields an empty string instead of
    // reading past the end, and the usage message follows.
    const int grabAt = arguments.indexOf("--grab");
    const QString grabFile = grabAt > 0 ? arguments.value(grabAt + 1) : QString();
    if (grabAt > 0 && grabFile.isEmpty()) {
        std::fprintf(stderr, "usage: ringside-window-preview [--grab FILE.png]\n");
        return 2;
    }

    for (int i = 0; i < 4; ++i) {
        window.nameEdits[i]->setText(playerNames[i]);
        window.setPlayerName(i + 1, playerNames[i]);
    }
    window.setId("http://localhost:4666/series/7f3a9c21");
    const int gameCount = int(sizeof(sampleGames) / sizeof(sampleGames[0]));
    for (int g = 0; g < gameCount; ++g) {
        // The first game goes into the panel the window already has, so three games add two
        // panels.
        if (g > 0)
            window.addGamePanel();
        fillNewestPanel(window, sampleGames[g]);
    }

    if (grabFile.isEmpty())
        return window.application->exec();

    // As the timer's context object, the top-level widget cancels the grab if it is destroyed
    // first. The callback may use main's locals by reference because main is still inside exec()
    // when it runs.
    QWidget* topLevel = window.scrollArea->window();
    // Give the window system time to map and paint the window before reading the screen.
    QTimer::singleShot(1500, topLevel, [&] {
        const QPixmap shot = topLevel->screen()->grabWindow(topLevel->winId());
        if (shot.isNull() || !shot.save(grabFile, "PNG")) {
            std::fprintf(stderr, "ringside-window-preview: cannot save %s\n", qPrintable(grabFile));
            window.application->exit(1);
            return;
        }
        window.application->exit(0);
    });
    return window.application->exec();
}
