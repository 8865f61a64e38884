#pragma once

#include <QObject>

class QWidget;
class WindowCover;

// Whether anyone can see a top-level window: it is shown, not minimised and, where the display
// can tell, not covered entirely by other windows. The window's updates follow: while it is
// unseen, its widgets keep their contents but paint nothing; seen again, it repaints at once.
class WindowSight : public QObject
{
    Q_OBJECT

public:
    // `window` must be shown already (it has its native window). Owned by the window.
    explicit WindowSight(QWidget* window);

    bool isSeen() const { return seen; }

signals:
    void seenChanged(bool seen);

private:
    void update();

    QWidget* window;
    WindowCover* cover = nullptr;
    bool minimised = false;
    bool covered = false;
    bool seen = true;
};
