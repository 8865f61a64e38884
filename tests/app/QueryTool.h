#pragma once

#include <QStringList>

// Runs ringside-query with `tokens` against the query server on `port` of this machine and
// returns the answers it printed, one per line. Keeps the event loop running meanwhile, so
// that a query server inside this very process can accept the connection.
QStringList askQuery(quint16 port, const QStringList& tokens);

// Waits up to a minute for port 4667 to be free, so that the program under test gets it
// rather than answering nothing (or another program answering in its place).
bool waitUntilQueryPortIsFree();
