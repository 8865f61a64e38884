/*
 * Turns the feed's questions into calls on the web side's helpers and waits for their answers on
 * the calling thread. Station rows are read by a job posted to the worker, which hands its result
 * back through a promise; a series is asked of the cache with the same time bound. A failed or
 * late read shows in the return value, and the output argument is written only when the read
 * succeeded.
 */
#include "statsd/feed/ServiceStations.h"

#include "statsd/storage/SeriesReader.h"
#include "statsd/storage/StationReader.h"
#include "statsd/web/ChangeBoard.h"
#include "statsd/web/ReadWorker.h"
#include "statsd/web/SeriesCache.h"

#include <QDateTime>
#include <QJsonDocument>
#include <future>
#include <optional>

ServiceStations::ServiceStations(ReadWorker* worker, SeriesCache* cache, const ChangeBoard* board,
                                 const QString& pagesBase)
    : worker(worker), cache(cache), board(board), pagesBase(pagesBase)
{}

quint64 ServiceStations::changes() const
{
    return board->total();
}

quint64 ServiceStations::version(const QByteArray& id) const
{
    return board->version(id.toStdString());
}

bool ServiceStations::stations(QHash<QString, Station>* out)
{
    using Rows = std::optional<QVector<StationRow>>;
    // Shared with the job, which can outlive this call: after a timeout the job may still set a
    // value, and the promise must exist then.
    auto rows = std::make_shared<std::promise<Rows>>();
    std::future<Rows> answer = rows->get_future();
    // One deadline serves both the post and the wait below, so time spent queued counts against
    // the same TimeoutMs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    worker->post(
        [rows](SeriesReader* reader) {
            if (!reader) {
                rows->set_value(std::nullopt);
                return true;
            }
            QVector<StationRow> found;
            StationReader stations(reader->database());
            if (!stations.stations(&found, QDateTime::currentMSecsSinceEpoch())) {
                rows->set_value(std::nullopt);
                return false;
            }
            rows->set_value(found);
            return true;
        },
        deadline);
    if (answer.wait_until(deadline) != std::future_status::ready)
        return false;
    const Rows found = answer.get();
    if (!found)
        return false;
    // Reached only with rows in hand, so a failed read leaves the caller's earlier map as it was.
    out->clear();
    for (const StationRow& row : *found)
        out->insert(row.name, Station{row.seriesId, row.live});
    return true;
}

StationSource::Read ServiceStations::series(const QByteArray& id, QJsonObject* out)
{
    const SeriesCache::Answer answer =
        cache->series(id.toStdString(), std::chrono::milliseconds(TimeoutMs));
    switch (answer.status) {
    case SeriesCache::Status::Found:
        *out = QJsonDocument::fromJson(QByteArray::fromStdString(*answer.json)).object();
        return Read::Found;
    case SeriesCache::Status::Missing:
        return Read::Missing;
    case SeriesCache::Status::Unavailable:
        // Leaves the switch for the common Failed return, which tells the feed to try again later,
        // unlike Missing.
        break;
    }
    return Read::Failed;
}

QString ServiceStations::link(const QByteArray& id) const
{
    return pagesBase + QStringLiteral("/series/") + QString::fromLatin1(id);
}
