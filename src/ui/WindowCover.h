#pragma once

#include <QObject>

class QWindow;

// Tells when other windows cover a top-level window completely, where the display can say so.
class WindowCover : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The watcher of the platform the application runs on, or null where it cannot tell.
    static WindowCover* create(QWindow* window, QObject* parent);

signals:
    void coveredChanged(bool covered);
};
