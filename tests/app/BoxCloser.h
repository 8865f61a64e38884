#pragma once

#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

// Plays the user in front of the program's message boxes: it watches for a modal message
// box, notes what it shows, runs an optional check while the box is up (inside the box's
// own event loop) and presses its Close button.
class BoxCloser : public QObject
{
    Q_OBJECT

public:
    struct Seen
    {
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
    };

    BoxCloser();

    QList<Seen> seen;
    // Runs while a box is up, before it is closed; a box it brings up is handled too.
    std::function<void()> whileShown;

private:
    void look();

    QTimer timer;
    QList<QMessageBox*> handling; // seen, not yet closed
};
