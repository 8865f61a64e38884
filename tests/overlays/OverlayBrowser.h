#pragma once

#include "tests/app/ChildProcess.h"

#include <QJsonObject>
#include <QString>
#include <QUrl>

// Overlay pages kept open in headless Chromium by overlaypages.js under Node, for as long as
// this object lives. Every call waits for the script's answer with the event loop running,
// so that a feed inside this very process goes on serving the pages meanwhile.
class OverlayBrowser
{
public:
    ~OverlayBrowser(); // ends Chromium

    // False with a reason in error() when Node cannot start the script.
    bool start();
    // Opens `url` in a tab of its own; the page's number, or -1.
    int open(const QUrl& url);
    // What page `page` shows (see overlaypages.js); {"error": ...} when it cannot be read.
    QJsonObject read(int page);
    // Shows page `page` as on a screen of `width` x `height` pixels.
    bool resize(int page, int width, int height);
    // Saves a screenshot of page `page`, transparent where the page is.
    bool screenshot(int page, const QString& file);

    QString error() const { return lastError; }

private:
    QJsonObject command(const QByteArray& line);

    ChildProcess process;
    QString lastError;
};
