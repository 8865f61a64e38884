// bench-panel-paint: what painting a tick's changed cells of the newest game panel costs.
//   build/bin/bench-panel-paint [--repaints N] [--cells C]
// The window is shown on Qt's offscreen platform (set QT_QPA_PLATFORM to measure another);
// each round writes C figures (default 3, as a tick of a game changes a few) through the
// window's PanelWriter side and repaints their cells at once, as the event loop does after a
// tick. N rounds (default 20000); the median and p90 of one round's repaint, in microseconds.
// Run it from the build folder, where the window finds its pictures.
#include "ui/MainWindow.h"
#include "ui/PanelTable.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollArea>
#include <QtTest>
#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

int benchArgc = 1;
char benchName[] = "bench-panel-paint";
char* benchArgv[] = {benchName, nullptr};

} // namespace

int main(int argc, char** argv)
{
    int repaints = 20000;
    int cells = 3;
    for (int i = 1; i + 1 < argc; ++i) {
        if (qstrcmp(argv[i], "--repaints") == 0)
            repaints = std::max(100, atoi(argv[++i]));
        else if (qstrcmp(argv[i], "--cells") == 0)
            cells = std::clamp(atoi(argv[++i]), 1, 24);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    MainWindow window(benchArgc, benchArgv);
    QWidget* topLevel = window.scrollArea->window();
    topLevel->resize(1200, 900);
    if (!QTest::qWaitForWindowExposed(topLevel)) {
        std::fprintf(stderr, "bench-panel-paint: the window was not shown\n");
        return 1;
    }
    QTest::qWait(300);
    PanelWriter& panels = window;
    PanelTable* table = window.currentTable();

    std::vector<double> micros;
    micros.reserve(std::size_t(repaints));
    for (int k = 0; k < repaints; ++k) {
        QRegion changed;
        for (int i = 0; i < cells; ++i) {
            // The 24 figure cells in turn, each with a value it did not show before.
            const int cell = (k * cells + i) % 24;
            const int row = 1 + cell / 6;
            const int column = 2 + cell % 6;
            panels.setCellText(row, column, QString::number((k * 7 + i * 13) % 400 + k % 2));
            changed += table->cellRect(row, column);
        }
        QElapsedTimer timer;
        timer.start();
        table->viewport()->repaint(changed);
        micros.push_back(timer.nsecsElapsed() / 1000.0);
    }
    std::sort(micros.begin(), micros.end());
    std::printf("repaint of %d changed cells, %d rounds: median %.1f us, p90 %.1f us\n", cells,
                repaints, micros[micros.size() / 2], micros[micros.size() * 9 / 10]);
    return 0;
}
