#pragma once

#include "net/QueryProtocol.h"

#include <QThread>

struct Game;
class RVClient;

// One query connection of the local query server, answered with blocking socket calls in its
// own thread, no event loop. The thread object belongs to the GUI thread, which deletes it
// once run() has returned.
class RVServerThread : public QThread
{
    Q_OBJECT

public:
    static constexpr int ReadSize = 64;          // bytes taken per read
    static constexpr int SilenceLimitMs = 30000; // a peer silent this long is dropped

    RVServerThread(qintptr socketDescriptor, Game* game, RVClient* client);

protected:
    void run() override;

private:
    qintptr socketDescriptor;
    Game* game;
    RVClient* client;
    QueryProtocol protocol; // holds the player selection, which outlives each read
};
