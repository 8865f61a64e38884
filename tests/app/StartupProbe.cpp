// ringside-startup-probe: the program's own start-up, with a test's hand on its message
// boxes. For each box it prints one line, "box|TITLE|TEXT|BUTTONS|WINDOW", where BUTTONS is
// "close" for a single Close button and WINDOW says whether the main window was already
// shown, then presses Close. When start-up completes it prints "started" and ends with 0.
#include "app/Program.h"
#include "tests/app/BoxCloser.h"

#include <QApplication>
#include <QWidget>
#include <cstdio>

int main(int argc, char** argv)
{
    // The window reuses this application object, so that the boxes can be watched from the
    // first one on.
    QApplication application(argc, argv);
    BoxCloser closer;
    closer.whileShown = [&closer] {
        bool windowShown = false;
        for (QWidget* widget : QApplication::topLevelWidgets())
            windowShown =
                windowShown || (widget->isVisible() && !qobject_cast<QMessageBox*>(widget));
        const BoxCloser::Seen& box = closer.seen.last();
        std::printf("box|%s|%s|%s|%s\n", qPrintable(box.title), qPrintable(box.text),
                    box.buttons == QMessageBox::Close ? "close" : "other",
                    windowShown ? "window shown" : "no window");
        std::fflush(stdout);
    };
    const Program program = startProgram(argc, argv, programEndpoints());
    std::printf("started\n");
    return 0;
}
