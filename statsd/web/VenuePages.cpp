// The venue board: every station of the room on one page, live.
#include "statsd/web/VenuePages.h"

#include "statsd/storage/SeriesReader.h"
#include "statsd/storage/StationReader.h"
#include "statsd/web/ChangeBoard.h"
#include "statsd/web/ReadWorker.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <httplib.h>

namespace {

using Clock = std::chrono::steady_clock;

const char* const Html = "text/html; charset=utf-8";
const char* const Script = "text/javascript; charset=utf-8";

// The board as /api/venue gives it; false when the database failed the read.
bool readBoard(SeriesReader* reader, QJsonObject* out)
{
    // Runs on the thread of the reader whose database it borrows. `out` is set only after both
    // queries succeeded, so a failed try leaves nothing behind for the second one.
    StationReader stations(reader->database());
    QVector<StationRow> rows;
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    if (!stations.stations(&rows, nowMs))
        return false;
    QByteArrayList ids;
    for (const StationRow& row : qAsConst(rows))
        ids << row.seriesId;
    QHash<QByteArray, StationPlay> plays;
    if (!stations.plays(ids, &plays))
        return false;
    QJsonArray list;
    for (const StationRow& row : qAsConst(rows)) {
        // A series without an entry in `plays` gives a default StationPlay, so its station still
        // appears on the board.
        const StationPlay play = plays.value(row.seriesId);
        QJsonArray names, characters, stocks;
        // All four slots are written even when unused, so that one index means the same player in
        // names, characters and stocks.
        for (int p = 0; p < 4; ++p) {
            names.append(play.names[p]);
            characters.append(play.characters[p]);
            // Null says the stocks are not known, which a page can tell from a real 0.
            stocks.append(play.hasStocks[p] ? QJsonValue(play.stocks[p]) : QJsonValue());
        }
        const QString id = QString::fromLatin1(row.seriesId);
        list.append(QJsonObject{{"name", row.name},
                                {"live", row.live},
                                {"series", id},
                                {"link", QStringLiteral("/series/") + id},
                                {"names", names},
                                {"characters", characters},
                                {"stocks", stocks},
                                {"game", play.game},
                                {"stage", play.stage},
                                {"score", play.score},
                                {"remoteControl", row.remoteControl},
                                {"lastSeenMs", double(row.lastSeenMs)}});
    }
    *out = QJsonObject{{"stations", list}};
    return true;
}

} // namespace

VenuePages::VenuePages(ReadWorker* readWorker, ChangeBoard* board,
                       std::chrono::milliseconds readTimeout, Streams streamPlaces)
    : worker(readWorker), changes(board), timeout(readTimeout), streams(std::move(streamPlaces))
{
    // venue-operator.js comes with the operator's controls; without it the board is read-only
    // and the page's request for it is answered 404.
    for (const char* name : {"venue.html", "venue.js", "venue-operator.js"}) {
        // The files are Qt resources, copied into memory once. One that does not open gets no
        // entry in `files`, which the routes turn into a 404.
        QFile file(QStringLiteral(":/web/") + QLatin1String(name));
        if (file.open(QIODevice::ReadOnly))
            files[name] = file.readAll().toStdString();
    }
}

// Returns the board's JSON, or null when the read failed or took longer than `timeout`. Callers on
// several threads share one read: whoever finds no good entry stores a new future under the lock
// and posts the job, and the others wait on that future.
std::shared_ptr<const std::string> VenuePages::board()
{
    using Answer = std::shared_ptr<const std::string>;
    const Clock::time_point now = Clock::now();
    // Taken before the read starts. A change that lands during the read then makes this entry's
    // version old, and the next asker reads again; taken afterwards, it could mark old data as
    // current.
    const std::uint64_t version = changes->total();
    std::shared_ptr<std::promise<Answer>> promise;
    std::shared_future<Answer> answer;
    {
        std::lock_guard<std::mutex> lock(mutex);
        const bool fresh = hasLast && last.version == version &&
                           now - last.readAt < std::chrono::milliseconds(MaxAgeMs);
        // A failed read is not kept: the next asker tries again.
        const bool failed =
            hasLast && last.answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
            !last.answer.get();
        // A read still running counts as not failed and is shared. Its state is polled with a zero
        // wait before get(), so the lock is never held while a read runs.
        if (fresh && !failed) {
            answer = last.answer;
        } else {
            // Held by shared_ptr because a Job is a std::function, which must be copyable, and a
            // promise is not. It also outlives a caller that stops waiting.
            promise = std::make_shared<std::promise<Answer>>();
            answer = promise->get_future().share();
            last = Entry{version, now, answer};
            hasLast = true;
        }
    }
    // Posted after the lock is released: when the queue is full, post() runs the job right here
    // with a null reader, and the future is ready with null.
    if (promise) {
        // Readers that come while this read runs share it.
        worker->post(
            [promise](SeriesReader* reader) {
                // The promise must be set on this path too, or get() would throw at everyone
                // waiting for it.
                if (!reader) {
                    promise->set_value(nullptr);
                    return true;
                }
                QJsonObject object;
                // A connection idle through a restart of the database fails its next read
                // although the database is back: a fresh one tries once more.
                const bool read = readBoard(reader, &object) ||
                                  (reader->reconnect() && readBoard(reader, &object));
                promise->set_value(
                    read ? std::make_shared<const std::string>(
                               QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString())
                         : nullptr);
                // False tells the worker that its connection is broken, so it reopens it before
                // the next job.
                return read;
            },
            now + timeout);
    }
    // Giving up here does not cancel a read that has begun: its result still reaches `last`, where
    // a later asker can use it while it is fresh.
    if (answer.wait_for(timeout) != std::future_status::ready)
        return nullptr;
    return answer.get();
}

void VenuePages::route(httplib::Server& s,
                       std::function<void(httplib::Response&, bool html)> unavailable)
{
    // Makes a handler for one file. It keeps the bare pointers, so name and type must be string
    // constants, and it holds `this`, so the pages must outlive the server's use of the routes.
    auto file = [this](const char* name, const char* type) {
        return [this, name, type](const httplib::Request&, httplib::Response& res) {
            const auto it = files.find(name);
            if (it == files.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, type);
        };
    };
    s.Get("/venue", file("venue.html", Html));
    s.Get("/static/venue.js", file("venue.js", Script));
    s.Get("/static/venue-operator.js", file("venue-operator.js", Script));

    s.Get("/api/venue", [this, unavailable](const httplib::Request&, httplib::Response& res) {
        const std::shared_ptr<const std::string> json = board();
        if (!json) {
            unavailable(res, false);
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(*json, "application/json");
    });

    // The board again whenever it changed: after any series was written (here or, on
    // PostgreSQL, by another service), and when a station turned idle with time.
    s.Get("/api/venue/events",
          [this, unavailable](const httplib::Request& req, httplib::Response& res) {
              // The board is read before a place is taken, so a database that is down costs no
              // place.
              const std::shared_ptr<const std::string> first = board();
              if (!first) {
                  unavailable(res, false);
                  return;
              }
              const std::string peer = req.remote_addr;
              // From here on the place must be given back, which the provider's release callback
              // at the end does.
              if (!streams.take(peer)) {
                  res.status = 503;
                  res.set_header("Retry-After", "10");
                  return;
              }
              // What one stream remembers between calls of its provider; shared because the
              // provider is stored as a copyable function.
              struct Stream
              {
                  std::shared_ptr<const std::string> last;
                  std::uint64_t seen = 0;
                  bool started = false;
                  Clock::time_point opened, changed;
              };
              auto stream = std::make_shared<Stream>();
              stream->last = first;
              // A change between the read of `first` and this line is not waited for, but it is
              // not lost: board() is asked after each wait and its text compared.
              stream->seen = changes->total();
              stream->opened = stream->changed = Clock::now();
              res.set_header("Cache-Control", "no-store");
              res.set_chunked_content_provider(
                  "text/event-stream",
                  [this, stream](size_t, httplib::DataSink& sink) {
                      if (*streams.stopping)
                          return false;
                      // The first call sends the board at once, without waiting for a change.
                      // "retry" has the browser reconnect 2000 ms after the stream ends.
                      if (!stream->started) {
                          stream->started = true;
                          const std::string event = "retry: 2000\ndata: " + *stream->last + "\n\n";
                          return sink.write(event.data(), event.size());
                      }
                      stream->seen =
                          changes->waitAny(stream->seen, std::chrono::milliseconds(streams.pollMs));
                      // The wait may have been long, so stopping is checked again, and a page that
                      // has gone ends the stream and frees its place. `changed` moves only when a
                      // new board is sent, so the keep-alive lines do not extend idleMs.
                      const Clock::time_point now = Clock::now();
                      if (*streams.stopping || !sink.is_writable() ||
                          now - stream->opened > std::chrono::milliseconds(streams.lifetimeMs) ||
                          now - stream->changed > std::chrono::milliseconds(streams.idleMs))
                          return false;
                      const std::shared_ptr<const std::string> json = board();
                      // The same pointer means the same shared answer and spares the text
                      // comparison; a fresh read often gives equal text, which is not sent again.
                      // A failed read keeps the stream open on the last board.
                      if (json && json != stream->last && *json != *stream->last) {
                          stream->last = json;
                          stream->changed = now;
                          // Compact JSON holds no raw line break, so one data line carries it all;
                          // the empty line ends the event.
                          const std::string event = "data: " + *json + "\n\n";
                          return sink.write(event.data(), event.size());
                      }
                      // A line that starts with a colon is a comment to the browser: it keeps the
                      // connection in use without raising an event.
                      return sink.write(":\n\n", 3);
                  },
                  [this, peer](bool) { streams.give(peer); });
          });
}
