#pragma once

#include "tests/app/ChildProcess.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// The stand-in statistics service as a real process, listening on a loopback address of this
// test process's own, so that services of tests running beside this one never answer our
// client. Its JSON log is read back line by line; each message it logged
// becomes one text: the command and its argument lines joined by "|", as in
// "update|p1|kills|2.000000" or "newRound".
class StatsServiceProcess
{
public:
    ~StatsServiceProcess(); // ends the process if it still runs

    // The address to put into RINGSIDE_STATS_HOST.
    static QString ownAddress();

    // Starts the service on `port` (0: one of the system's choosing) of `address` and waits
    // until it listens.
    bool start(quint16 port = 0, const QString& address = ownAddress());
    // The port it listens on, once started.
    quint16 port() const { return listeningPort; }
    // The connection ids of the clients that connected so far, oldest first.
    QStringList connections();
    // The connections that have ended, in the order the service saw them end. The service
    // logs a connection's end after every message it read from it.
    QStringList endedConnections();
    // Every message logged so far, in order.
    QStringList messages();
    // Every message logged so far of one connection, in order.
    QStringList messages(const QString& connection);
    // The messages it refused so far, each as "MESSAGE: REASON" ("update|null|x|1: unknown game
    // key"); a refused message is also among messages().
    QStringList refused();
    // How many of them are `message`, or begin with it when it ends with "|".
    int count(const QString& message);

    QString error() const { return lastError; }
    // The port of its web pages, a free one it picked.
    quint16 httpPort() const { return pagePort; }

private:
    void readLog();

    QTemporaryDir directory;
    ChildProcess process;
    QString logPath;
    qint64 logOffset = 0;
    QByteArray partialLine;
    QStringList connectionIds;
    QStringList endedIds;
    QHash<QString, QStringList> loggedBy; // by connection id
    QHash<QString, QString> greetedAs;    // a series' id -> the id its connection was greeted with
    QStringList logged;
    QStringList refusals;
    QString lastError;
    quint16 pagePort = 0;
    quint16 listeningPort = 0;
};

// "update" with its three argument lines.
QString update(const QString& player, const QString& key, const QString& value);
