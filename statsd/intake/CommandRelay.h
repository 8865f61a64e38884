// Station commands between services sharing a PostgreSQL database.
#pragma once

#include "statsd/intake/StationCommand.h"

#include <QByteArray>
#include <QString>
#include <QVector>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>

class SeriesWriter;

// A service that is asked for a station another service holds sends the command as a
// notification on CommandChannel naming that service and a nonce; the holding service's
// intake writes it to the setup and answers on AckChannel with the nonce and the result.
// Both travel on the writer's connection, which already listens for the other services'
// writes. The asking thread waits for its answer; the intake takes what came for it when it
// looks (take()), so that no thread waits for the intake.
class CommandRelay
{
public:
    static constexpr const char* CommandChannel = "ringside_commands";
    static constexpr const char* AckChannel = "ringside_command_acks";
    // Commands waiting for the intake at most; beyond it they go unanswered (504).
    static constexpr int MaxWaiting = 64;

    struct Incoming
    {
        QByteArray nonce;
        StationCommand command;
    };

    // `serviceId` is this service's, as it stands in the stations' rows.
    CommandRelay(SeriesWriter* writer, const QString& serviceId);

    // Listens on both channels; false where the database has no notifications.
    bool start();

    // Any thread: sends `command` to `service` and waits for its answer, NoAnswer after
    // `timeout`.
    StationCommand::Result send(const QString& service, const StationCommand& command,
                                std::chrono::milliseconds timeout);

    // The intake's thread: the commands for this service since the last call, and their
    // answers.
    QVector<Incoming> take();
    void answer(const QByteArray& nonce, StationCommand::Result result);

private:
    // The writer's thread.
    void heard(const QString& channel, const QString& payload);

    SeriesWriter* writer;
    QString ownId;
    std::mutex mutex;
    std::condition_variable answered;
    std::map<QByteArray, StationCommand::Result> answers; // by nonce, while their asker waits
    QVector<Incoming> inbox;
};
