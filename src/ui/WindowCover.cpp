#include "ui/WindowCover.h"

// Platforms without a watcher of their own: no cover is ever reported.
WindowCover* WindowCover::create(QWindow*, QObject*)
{
    return nullptr;
}
