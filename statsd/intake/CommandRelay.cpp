// Station commands between services sharing a PostgreSQL database.
#include "statsd/intake/CommandRelay.h"

#include "statsd/storage/SeriesWriter.h"

#include <QJsonDocument>
#include <QRandomGenerator>

CommandRelay::CommandRelay(SeriesWriter* seriesWriter, const QString& serviceId)
    : writer(seriesWriter), ownId(serviceId)
{}

bool CommandRelay::start()
{
    return writer->listenTo(
        {QLatin1String(CommandChannel), QLatin1String(AckChannel)},
        [this](const QString& channel, const QString& payload) { heard(channel, payload); });
}

StationCommand::Result CommandRelay::send(const QString& service, const StationCommand& command,
                                          std::chrono::milliseconds timeout)
{
    quint32 random[4];
    // Four 32-bit words are 16 bytes, so the nonce is 32 hex digits, within the 64 that heard()
    // accepts.
    QRandomGenerator::system()->fillRange(random);
    const QByteArray nonce =
        QByteArray(reinterpret_cast<const char*>(random), sizeof random).toHex();
    QJsonObject message = command.toJson();
    message.insert("service", service);
    message.insert("nonce", QString::fromLatin1(nonce));
    {
        // The entry must stand before the command goes out: the answer comes on the writer's
        // thread, perhaps before this one starts waiting, and heard() drops an answer whose nonce
        // it does not find.
        std::lock_guard<std::mutex> lock(mutex);
        answers.emplace(nonce, StationCommand::Result::NoAnswer);
    }
    writer->notify(QLatin1String(CommandChannel),
                   QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
    std::unique_lock<std::mutex> lock(mutex);
    // The asker's own entry is tested, not just the wake-up, because one notify_all() wakes every
    // waiting asker. After a timeout the entry still holds NoAnswer, which is then the result.
    answered.wait_for(lock, timeout,
                      [&] { return answers.at(nonce) != StationCommand::Result::NoAnswer; });
    const StationCommand::Result result = answers.at(nonce);
    // With the entry gone, an answer that comes late is ignored by heard().
    answers.erase(nonce);
    return result;
}

QVector<CommandRelay::Incoming> CommandRelay::take()
{
    std::lock_guard<std::mutex> lock(mutex);
    QVector<Incoming> taken;
    // Swapping empties the inbox under the lock, so a command is taken once and MaxWaiting counts
    // from zero again.
    taken.swap(inbox);
    return taken;
}

void CommandRelay::answer(const QByteArray& nonce, StationCommand::Result result)
{
    const QJsonObject ack{{"nonce", QString::fromLatin1(nonce)},
                          {"result", StationCommand::resultName(result)}};
    writer->notify(QLatin1String(AckChannel),
                   QString::fromUtf8(QJsonDocument(ack).toJson(QJsonDocument::Compact)));
}

void CommandRelay::heard(const QString& channel, const QString& payload)
{
    const QJsonObject message = QJsonDocument::fromJson(payload.toUtf8()).object();
    const QByteArray nonce = message.value("nonce").toString().toLatin1();
    if (nonce.isEmpty() || nonce.size() > 64)
        return;
    if (channel == QLatin1String(AckChannel)) {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = answers.find(nonce);
        if (it == answers.end())
            return; // another service's, or given up
        it->second = StationCommand::resultFromName(message.value("result").toString());
        // NoAnswer in the table means "still waiting", so an answer that reads as NoAnswer is
        // stored as NotConnected; otherwise the asker would sleep on until its timeout.
        if (it->second == StationCommand::Result::NoAnswer)
            it->second = StationCommand::Result::NotConnected;
        answered.notify_all();
        return;
    }
    // The channel is shared: a command naming another service is left for that one.
    if (message.value("service").toString() != ownId)
        return;
    Incoming incoming;
    incoming.nonce = nonce;
    if (!StationCommand::fromJson(message, &incoming.command))
        return;
    std::lock_guard<std::mutex> lock(mutex);
    // A command that finds the inbox full is dropped without an answer, and its asker runs into
    // its timeout.
    if (inbox.size() < MaxWaiting)
        inbox.append(incoming);
}
