#include "app/EndSignals.h"

#include <QApplication>

void EndSignals::endProgram()
{
    // As the window's close button: the window (after a message box open over it) closes and
    // the last window's close ends the event loop; the quit covers a window never shown.
    QApplication::closeAllWindows();
    QCoreApplication::quit();
}
