#pragma once

#include "ui/WindowCover.h"

#include <xcb/xcb.h>

class QSocketNotifier;
class QWindow;

// The X server tells each client that asks whether a window is unobscured, partly or fully
// obscured (VisibilityNotify). Qt does not pass that on, so this asks on a connection of its
// own to the same display. A compositing window manager reports every window as unobscured:
// there the window is always treated as seen.
class X11WindowCover : public WindowCover
{
    Q_OBJECT

public:
    X11WindowCover(QWindow* window, QObject* parent);
    ~X11WindowCover() override;

    // False when the display could not be reached; the watcher then never reports a cover.
    bool isWatching() const { return connection != nullptr; }

private:
    void readEvents();

    xcb_connection_t* connection = nullptr;
    QSocketNotifier* notifier = nullptr;
};
