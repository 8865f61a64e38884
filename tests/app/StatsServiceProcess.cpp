/*
 * Runs the statistics service as a child process and learns what it did from its log, which holds
 * one JSON object per line. start() waits for the line that names the ports. After that each query
 * first reads whatever the log has gained and then answers from lists that only grow, so a test
 * can ask again and again until an expected entry turns up. The log is the only source, so a query
 * sees no more than the service has written by then.
 */
#include "tests/app/StatsServiceProcess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

// Has the same form as a logged message, parts joined by bars, so the result can be given to
// count() or looked up in messages().
QString update(const QString& player, const QString& key, const QString& value)
{
    return QStringList{QStringLiteral("update"), player, key, value}.join('|');
}

StatsServiceProcess::~StatsServiceProcess()
{
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
    }
}

QString StatsServiceProcess::ownAddress()
{
    // Every 127.x.y.z address reaches this machine: one per process id, never 127.0.0.1.
    const qint64 pid = QCoreApplication::applicationPid();
    return QStringLiteral("127.%1.%2.%3")
        .arg((pid >> 16 & 0x7F) | 0x80)
        .arg(pid >> 8 & 0xFF)
        .arg(pid & 0xFF);
}

bool StatsServiceProcess::start(quint16 port, const QString& address)
{
    logPath = directory.filePath(QStringLiteral("statsd.log"));
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.start(QString::fromLocal8Bit(qgetenv("RINGSIDE_BIN")) + "/ringside-statsd",
                  {QStringLiteral("--listen"), address, QStringLiteral("--port"),
                   QString::number(port), QStringLiteral("--log"), logPath,
                   QStringLiteral("--http-port"), QStringLiteral("0"), QStringLiteral("--database"),
                   directory.filePath(QStringLiteral("series.sqlite"))});
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        if (process.state() == QProcess::NotRunning) {
            lastError = QStringLiteral("ringside-statsd ended (is port %1 of %2 taken?)")
                            .arg(port)
                            .arg(address);
            return false;
        }
        // The first line tells that it listens, and on which port.
        QFile log(logPath);
        const QByteArray bytes = log.open(QIODevice::ReadOnly) ? log.readAll() : QByteArray();
        // A line is parsed only once its line break is there; a half-written one is read again on
        // the next round.
        if (bytes.contains('\n')) {
            const QByteArray line = bytes.left(bytes.indexOf('\n'));
            const QJsonObject first = QJsonDocument::fromJson(line).object();
            if (first.value("event").toString() == "listening") {
                // The ports are taken from the log and not from the arguments, because the HTTP
                // port is requested as 0.
                listeningPort = quint16(first.value("port").toInt());
                pagePort = quint16(first.value("httpPort").toInt());
                return true;
            }
        }
        // Serves as the pause between two looks at the log, cut short when the process ends, and
        // lets QProcess notice that end without an event loop.
        process.waitForFinished(50);
    }
    lastError = QStringLiteral("ringside-statsd did not start listening");
    return false;
}

QStringList StatsServiceProcess::connections()
{
    readLog();
    return connectionIds;
}

QStringList StatsServiceProcess::endedConnections()
{
    readLog();
    return endedIds;
}

QStringList StatsServiceProcess::messages()
{
    readLog();
    return logged;
}

QStringList StatsServiceProcess::messages(const QString& connection)
{
    readLog();
    return loggedBy.value(connection);
}

QStringList StatsServiceProcess::refused()
{
    readLog();
    return refusals;
}

// A message ending in a bar counts as a prefix: "update|1|name|" matches "update|1|name|Ann" too,
// while "update|1|name" matches only itself.
int StatsServiceProcess::count(const QString& message)
{
    int n = 0;
    for (const QString& logged : messages()) {
        if (message.endsWith('|') ? logged.startsWith(message) : logged == message)
            ++n;
    }
    return n;
}

void StatsServiceProcess::readLog()
{
    // A log that cannot be opened changes nothing, and the next call tries again from the same
    // offset.
    QFile log(logPath);
    if (!log.open(QIODevice::ReadOnly) || !log.seek(logOffset))
        return;
    const QByteArray bytes = log.readAll();
    logOffset += bytes.size();
    // What follows the last line break waits here for its rest. If a read brings one and a half
    // lines, the first is handled now and the half is completed by the next read.
    partialLine += bytes;
    // The lines are taken where they lie and the buffer is cut once: cutting it line by line
    // took minutes on the log of a whole series.
    int start = 0;
    int end;
    while ((end = partialLine.indexOf('\n', start)) >= 0) {
        const QJsonObject entry =
            QJsonDocument::fromJson(partialLine.mid(start, end - start)).object();
        start = end + 1;
        const QString event = entry.value("event").toString();
        // After a Reset the connection goes on under its new series' id: it is still the
        // connection of the id it was greeted with.
        const QString connection = greetedAs.value(entry.value("connection").toString(),
                                                   entry.value("connection").toString());
        if (event == "connected") {
            connectionIds.append(connection);
        } else if (event == "series") {
            // The new id is mapped straight to the first one, however many series follow. When "a"
            // becomes "b", b maps to a; when "b" becomes "c", the lookup of b gives a, so c maps
            // to a as well. An id without an entry stands for itself.
            greetedAs.insert(entry.value("connection").toString(),
                             greetedAs.value(entry.value("finished").toString(),
                                             entry.value("finished").toString()));
        } else if (event == "disconnected") {
            endedIds.append(connection);
        } else if (event == "message") {
            QStringList parts{entry.value("command").toString()};
            for (const QJsonValue& arg : entry.value("args").toArray())
                parts.append(arg.toString());
            logged.append(parts.join('|'));
            loggedBy[connection].append(logged.last());
            // A refused message has already been added to the lists above, so messages() and
            // count() include it.
            if (entry.contains("refused"))
                refusals.append(logged.last() + ": " + entry.value("refused").toString());
        }
    }
    partialLine.remove(0, start);
}
