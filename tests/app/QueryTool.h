#pragma once

#include <QStringList>

// Runs ringside-query with `tokens` against the program's query server and returns the
// answers it printed, one per line. Keeps the event loop running meanwhile, so that a
// query server inside this very process can accept the connection.
QStringList askQuery(const QStringList& tokens);
