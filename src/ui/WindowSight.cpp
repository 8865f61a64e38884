/*
 * Merges the window's own visibility and the platform's cover reports into one seen state: each
 * handler stores its flag and calls update(), which acts only when the combined result changes.
 */
#include "ui/WindowSight.h"

#include "ui/WindowCover.h"

#include <QWidget>
#include <QWindow>

WindowSight::WindowSight(QWidget* window) : QObject(window), window(window)
{
    QWindow* handle = window->windowHandle();
    connect(handle, &QWindow::visibilityChanged, this, [this](QWindow::Visibility visibility) {
        minimised = visibility == QWindow::Minimized || visibility == QWindow::Hidden;
        update();
    });
    cover = WindowCover::create(handle, this);
    if (cover) {
        connect(cover, &WindowCover::coveredChanged, this, [this](bool isCovered) {
            covered = isCovered;
            update();
        });
    }
}

void WindowSight::update()
{
    const bool nowSeen = !minimised && !covered;
    // A minimised window that also becomes covered was unseen already, so nothing is emitted.
    if (nowSeen == seen)
        return;
    seen = nowSeen;
    // Re-enabling updates repaints the whole window with what its widgets hold by then.
    window->setUpdatesEnabled(seen);
    emit seenChanged(seen);
}
