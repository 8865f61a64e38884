#include "statsd/web/SeriesCache.h"

#include "statsd/storage/SeriesReader.h"
#include "statsd/web/ChangeBoard.h"
#include "statsd/web/ReadWorker.h"

#include <QDateTime>
#include <QJsonDocument>

namespace {

using Clock = std::chrono::steady_clock;

bool isReady(const std::shared_future<SeriesCache::Answer>& answer)
{
    return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::shared_ptr<const std::string> json(const QJsonObject& object)
{
    return std::make_shared<const std::string>(
        QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString());
}

} // namespace

SeriesCache::SeriesCache(ReadWorker* worker, const ChangeBoard* board)
    : worker(worker), board(board)
{}

SeriesCache::Answer SeriesCache::series(const std::string& id, std::chrono::milliseconds timeout)
{
    const std::shared_future<Answer> answer = lookUp(id, board->version(id), timeout);
    if (answer.wait_for(timeout) != std::future_status::ready)
        return Answer();
    return answer.get();
}

SeriesCache::Answer SeriesCache::list(std::chrono::milliseconds timeout)
{
    const std::shared_future<Answer> answer = lookUp(std::string(), board->total(), timeout);
    if (answer.wait_for(timeout) != std::future_status::ready)
        return Answer();
    return answer.get();
}

std::shared_future<SeriesCache::Answer> SeriesCache::lookUp(const std::string& key,
                                                            std::uint64_t version,
                                                            std::chrono::milliseconds timeout)
{
    const Clock::time_point now = Clock::now();
    std::shared_ptr<std::promise<Answer>> promise;
    std::shared_future<Answer> answer;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const auto it = entries.find(key);
        // A finished "missing" is not kept: another service may have written the series
        // since, and its notification may not have come yet (or never does, on SQLite).
        if (it != entries.end() && it->second.version == version &&
            now - it->second.readAt < std::chrono::milliseconds(MaxAgeMs) &&
            !(isReady(it->second.answer) &&
              (it->second.answer.get().status == Status::Unavailable ||
               it->second.answer.get().status == Status::Missing)))
            return it->second.answer;
        if (entries.size() >= MaxEntries) {
            for (auto old = entries.begin(); old != entries.end();) {
                if (isReady(old->second.answer))
                    old = entries.erase(old);
                else
                    ++old;
            }
        }
        promise = std::make_shared<std::promise<Answer>>();
        answer = promise->get_future().share();
        entries[key] = Entry{version, now, answer};
    }
    // Readers that come while this read runs share it; it is given up when its first
    // asker no longer waits for it.
    worker->post(
        [key, promise](SeriesReader* reader) {
            Answer result;
            QJsonObject object;
            // False when the database failed the read.
            const auto read = [&] {
                const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
                if (key.empty()) {
                    const bool read = reader->list(nowMs, &object);
                    result.status = read ? Status::Found : Status::Unavailable;
                    return read;
                }
                switch (reader->series(QByteArray::fromStdString(key), nowMs, &object)) {
                case SeriesReader::Read::Found:
                    result.status = Status::Found;
                    return true;
                case SeriesReader::Read::Missing:
                    result.status = Status::Missing;
                    return true;
                case SeriesReader::Read::Failed:
                    break;
                }
                result.status = Status::Unavailable;
                return false;
            };
            bool healthy = true;
            if (reader) {
                // A connection idle through a restart of the database fails its next read
                // although the database is back: a fresh one tries once more.
                healthy = read() || (reader->reconnect() && read());
                if (result.status == Status::Found)
                    result.json = json(object);
            }
            promise->set_value(result);
            return healthy;
        },
        now + timeout);
    return answer;
}
