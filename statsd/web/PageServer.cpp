/*
 * Serves the web pages, overlays, JSON data and live event streams over HTTP, and carries the
 * operator's commands to the stations. Handlers run on the server's threads: database reads go
 * through the read worker with a time limit, and whatever touches the log, the metrics or the
 * intake runs as a job in ownerJobs. Series streams wait on the board, which notify() bumps when
 * series change, and are counted against shared limits. Keys and command hooks belong before
 * listen(); stop() raises the stopping flag and releases the waiters before it joins the serving
 * thread.
 */
#include "statsd/web/PageServer.h"

#include "statsd/storage/DatabaseConnection.h"
#include "statsd/storage/SeriesReader.h"
#include "statsd/storage/StationReader.h"
#include "statsd/web/OperatorPages.h"
#include "statsd/web/PlayerPages.h"
#include "statsd/web/ReadWorker.h"
#include "statsd/web/SeriesCache.h"
#include "statsd/web/VenuePages.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSqlQuery>
#include <chrono>
#include <future>
#include <httplib.h>

namespace {

// Nothing is loaded from elsewhere, nothing runs inline, nothing may frame the pages.
const char* const ContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The overlay pages' own policy (as in their files), and nothing may frame them.
const char* const OverlayPolicy =
    "default-src 'self'; connect-src ws: wss:; style-src 'self' 'unsafe-inline'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

const char* const IdPattern = "([A-Za-z0-9]{1,32})";

// Request bodies are never read: this is what a request may announce before it gets 413.
constexpr size_t PayloadLimit = 16 * 1024;
constexpr std::chrono::milliseconds StoreTimeout(PageServer::StoreTimeoutMs);

std::string json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

// Stands outside every namespace because Q_INIT_RESOURCE declares a function in the scope it is
// used in and would not link from within one.
static void initResources()
{
    // The pages are in the static library: the linker keeps them only when named.
    Q_INIT_RESOURCE(web);
    Q_INIT_RESOURCE(overlays);
}

// An event stream occupies a server thread for as long as it is open. Adding the stream limit to
// RequestThreads leaves that many threads for ordinary requests even when every stream is taken.
PageServer::Limits PageServer::defaultLimits()
{
    Limits limits;
    limits.http.threads = limits.streams + RequestThreads;
    return limits;
}

// Members are initialised in the order the class declares them, so reader has to stand before
// cache, which takes its pointer. Resources are registered before the files are read, and route()
// runs last because it hands the server to players, venue and operators.
PageServer::PageServer(const QString& location, const Limits& bounds)
    : limits(bounds), reader(std::make_unique<ReadWorker>(location)),
      cache(std::make_unique<SeriesCache>(reader.get(), &board)),
      server(std::make_unique<GuardedServer>(bounds.http))
{
    // The merges and the operator's commands are logged on this thread, where the service
    // writes its log.
    players = std::make_unique<PlayerPages>(reader.get(), StoreTimeout,
                                            [this](const QJsonObject& entry) { log(entry); });
    VenuePages::Streams places;
    places.take = [this](const std::string& peer) { return takeStream(peer); };
    places.give = [this](const std::string& peer) { giveStream(peer); };
    places.stopping = &stopping;
    places.pollMs = PollMs;
    places.idleMs = StreamIdleMs;
    places.lifetimeMs = StreamLifetimeMs;
    OperatorPages::Hooks hooks;
    hooks.log = [this](const QJsonObject& entry) { log(entry); };
    hooks.station = [this](const QString& name) { return station(name); };
    hooks.deliver = [this](const StationCommand& command, std::chrono::milliseconds timeout) {
        // To the intake's thread and back, without the database.
        const std::optional<std::string> answer = ownerJobs.run(
            [this, command] {
                const StationCommand::Result result =
                    deliverCommand ? deliverCommand(command) : StationCommand::Result::NotConnected;
                // A job answers with a string, so the enum crosses as its number and is turned
                // back with stoi below. No answer at all within the timeout becomes NoAnswer.
                return std::to_string(int(result));
            },
            timeout);
        return answer ? StationCommand::Result(std::stoi(*answer))
                      : StationCommand::Result::NoAnswer;
    };
    operators = std::make_unique<OperatorPages>(std::move(hooks));
    initResources();
    venue = std::make_unique<VenuePages>(reader.get(), &board, StoreTimeout, places);
    // A page served through files.at() in route() has to be in this list, since at() throws for an
    // absent name. The overlays below need no list: their whole directory is read and looked up
    // with find.
    for (const char* name : {"index.html", "series.html", "missing.html", "unavailable.html",
                             "style.css", "list.js", "series.js", "live.js"}) {
        QFile file(QStringLiteral(":/web/") + QLatin1String(name));
        if (file.open(QIODevice::ReadOnly))
            files[name] = file.readAll().toStdString();
    }
    for (const QString& name : QDir(QStringLiteral(":/overlays")).entryList(QDir::Files)) {
        QFile file(QStringLiteral(":/overlays/") + name);
        if (file.open(QIODevice::ReadOnly))
            overlayFiles[name.toStdString()] = file.readAll().toStdString();
    }
    route();
}

// Called from request threads. The entry is copied into the job, which hands it to logWriter; the
// empty string is there only because a job has to return one.
void PageServer::log(const QJsonObject& entry)
{
    ownerJobs.run(
        [this, entry] {
            if (logWriter)
                logWriter(entry);
            return std::string();
        },
        StoreTimeout);
}

void PageServer::setOperatorKey(const QByteArray& key)
{
    players->setOperatorKey(key);
    operators->setKey(key);
}

// deliver stays here, to be wrapped into a job for the intake's thread, while send goes to the
// pages and is called on the request's own thread. Either may be null: commands then end as
// NotConnected or HeldElsewhere.
void PageServer::setCommands(const QString& serviceId,
                             std::function<StationCommand::Result(const StationCommand&)> deliver,
                             std::function<StationCommand::Result(
                                 const QString&, const StationCommand&, std::chrono::milliseconds)>
                                 send)
{
    deliverCommand = std::move(deliver);
    operators->setServiceId(serviceId);
    operators->setSends(std::move(send));
}

void PageServer::setOperatorOrigins(const QStringList& origins)
{
    operators->setOrigins(origins);
}

OperatorPages::Station PageServer::station(const QString& name)
{
    using Station = OperatorPages::Station;
    // Shared with the job because the wait below may give up first; a late job still needs a
    // promise to write to.
    auto promise = std::make_shared<std::promise<Station>>();
    std::future<Station> answer = promise->get_future();
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    reader->post(
        [name, nowMs, promise](SeriesReader* store) {
            Station found;
            if (!store) {
                found.status = Station::Status::Unavailable;
                promise->set_value(found);
                return true;
            }
            StationRow row;
            auto attempt = [&] {
                return StationReader(store->database()).station(name, &row, nowMs);
            };
            bool known = attempt();
            // Not found, or the read failed: a connection idle through a restart of the
            // database fails its next statement although the database is back.
            bool answered = known || QSqlQuery(store->database()->database()).exec("SELECT 1");
            // SELECT 1 tells a missing row from a dead connection. A dead one gets a single
            // reconnect and a second try; if that fails as well the station is Unavailable, not
            // Missing.
            if (!answered && store->reconnect()) {
                known = attempt();
                answered = known || QSqlQuery(store->database()->database()).exec("SELECT 1");
            }
            if (!answered) {
                found.status = Station::Status::Unavailable;
                promise->set_value(found);
                return false;
            }
            found.status = known ? Station::Status::Found : Station::Status::Missing;
            found.live = row.live;
            found.service = row.service;
            found.remoteControl = row.remoteControl;
            promise->set_value(found);
            return true;
        },
        std::chrono::steady_clock::now() + StoreTimeout);
    if (answer.wait_for(StoreTimeout) != std::future_status::ready) {
        Station unavailable;
        unavailable.status = Station::Status::Unavailable;
        return unavailable;
    }
    return answer.get();
}

PageServer::~PageServer()
{
    stop();
}

void PageServer::route()
{
    httplib::Server& s = *server;
    s.set_payload_max_length(PayloadLimit);
    s.set_keep_alive_max_count(size_t(limits.http.requestsPerConnection));
    // An answer goes out as two writes (head, body): without this the body of every request
    // after a kept-alive connection's first waits for the client's delayed ACK, 40 ms.
    s.set_tcp_nodelay(true);
    s.set_default_headers({{"Content-Security-Policy", ContentSecurityPolicy},
                           {"X-Content-Type-Options", "nosniff"},
                           {"Referrer-Policy", "no-referrer"},
                           {"X-Frame-Options", "DENY"}});

    // Refused before any route is looked at: other methods than GET (and HEAD), whose
    // bodies are never read, but for the operator's merge form. (Several ranges are refused
    // earlier, by RequestStream.)
    s.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.method != "GET" && req.method != "HEAD" &&
            !PlayerPages::takesBody(req.method, req.path) &&
            !OperatorPages::takesBody(req.method, req.path)) {
            const std::string length = req.get_header_value("Content-Length");
            // Nine digits at most, so std::stoul cannot overflow. "20000" is over 16384 and gets
            // 413, as does "-5", which is not all digits; "100" or no length at all gets 405.
            if (!length.empty() &&
                (length.size() > 9 || length.find_first_not_of("0123456789") != std::string::npos ||
                 std::stoul(length) > PayloadLimit)) {
                res.status = 413;
            } else {
                res.status = 405;
                res.set_header("Allow", "GET, HEAD");
            }
            // The announced body stays unread on the connection, where the next request would be
            // looked for, so the connection ends here.
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    auto page = [this](const char* name, const char* type) {
        return [this, name, type](const httplib::Request&, httplib::Response& res) {
            res.set_content(files.at(name), type);
        };
    };
    s.Get("/", page("index.html", "text/html; charset=utf-8"));
    s.Get("/static/style.css", page("style.css", "text/css; charset=utf-8"));
    s.Get("/static/list.js", page("list.js", "text/javascript; charset=utf-8"));
    s.Get("/static/series.js", page("series.js", "text/javascript; charset=utf-8"));
    s.Get("/static/live.js", page("live.js", "text/javascript; charset=utf-8"));
    // The overlay pages, as they are in overlays/: they connect to the feed's port, which
    // the pages' own policy would not allow.
    s.Get("/overlays/([A-Za-z0-9-]+\\.(html|js|css))",
          [this](const httplib::Request& req, httplib::Response& res) {
              // Looked up by exact name among the files loaded at start, so no path on disk is
              // formed from the request. A miss leaves the body empty and the error handler fills
              // in the page.
              const auto file = overlayFiles.find(req.matches[1].str());
              if (file == overlayFiles.end()) {
                  res.status = 404;
                  return;
              }
              const std::string kind = req.matches[2].str();
              // set_header adds beside the default instead of replacing it, and a browser enforces
              // every policy it receives, so the stricter default would still block the overlay.
              res.headers.erase("Content-Security-Policy");
              res.set_header("Content-Security-Policy", OverlayPolicy);
              res.set_content(file->second, kind == "html" ? "text/html; charset=utf-8"
                                            : kind == "js" ? "text/javascript; charset=utf-8"
                                                           : "text/css; charset=utf-8");
          });

    // A database that does not answer is said so, never shown as a missing series or an
    // empty list.
    auto unavailable = [this](httplib::Response& res, bool html) {
        res.status = 503;
        res.set_header("Retry-After", "5");
        res.set_header("Cache-Control", "no-store");
        if (html)
            res.set_content(files.at("unavailable.html"), "text/html; charset=utf-8");
        else
            res.set_content("{\"error\":\"database unavailable\"}", "application/json");
    };

    players->route(s, unavailable);
    venue->route(s, unavailable);
    operators->route(s);

    s.Get(std::string("/series/") + IdPattern,
          [this, unavailable](const httplib::Request& req, httplib::Response& res) {
              const SeriesCache::Answer answer = cache->series(req.matches[1], StoreTimeout);
              if (answer.status == SeriesCache::Status::Unavailable) {
                  unavailable(res, true);
              } else if (answer.status == SeriesCache::Status::Missing) {
                  res.status = 404;
              } else {
                  res.set_header("Cache-Control", "no-store");
                  res.set_content(files.at("series.html"), "text/html; charset=utf-8");
              }
          });

    s.Get("/api/series", [this, unavailable](const httplib::Request&, httplib::Response& res) {
        const SeriesCache::Answer answer = cache->list(StoreTimeout);
        if (answer.status != SeriesCache::Status::Found) {
            unavailable(res, false);
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(*answer.json, "application/json");
    });

    s.Get("/api/metrics", [this](const httplib::Request&, httplib::Response& res) {
        const std::optional<std::string> body = ownerJobs.run(
            [this] {
                // Runs in ownerJobs because metrics is called there rather than on a request
                // thread. The stream count is shared with the request threads and needs the mutex;
                // without a metrics function the answer holds only that count.
                QJsonObject figures = metrics ? metrics() : QJsonObject();
                std::lock_guard<std::mutex> lock(streamsMutex);
                figures.insert("streams", streams);
                return json(figures);
            },
            StoreTimeout);
        if (!body) {
            res.status = 503;
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(*body, "application/json");
    });

    s.Get(std::string("/api/series/") + IdPattern,
          [this, unavailable](const httplib::Request& req, httplib::Response& res) {
              const SeriesCache::Answer answer = cache->series(req.matches[1], StoreTimeout);
              res.set_header("Cache-Control", "no-store");
              if (answer.status == SeriesCache::Status::Unavailable) {
                  unavailable(res, false);
              } else if (answer.status == SeriesCache::Status::Missing) {
                  res.status = 404;
                  res.set_content("{\"error\":\"no such series\"}", "application/json");
              } else {
                  res.set_content(*answer.json, "application/json");
              }
          });

    // The live page's stream: the whole series again whenever it changed.
    s.Get(std::string("/api/series/") + IdPattern + "/events",
          [this, unavailable](const httplib::Request& req, httplib::Response& res) {
              const std::string id = req.matches[1];
              const SeriesCache::Answer first = cache->series(id, StoreTimeout);
              if (first.status == SeriesCache::Status::Unavailable) {
                  unavailable(res, false);
                  return;
              }
              if (first.status == SeriesCache::Status::Missing) {
                  res.status = 404;
                  return;
              }
              const std::string peer = req.remote_addr;
              // Taken after the lookup, so an unknown id uses no place. Once taken, the place is
              // given back only by the release function at the end of this handler, so no early
              // return may be added between the two.
              if (!takeStream(peer)) {
                  res.status = 503;
                  res.set_header("Retry-After", "10");
                  return;
              }
              struct Stream
              {
                  std::shared_ptr<const std::string> last;
                  std::uint64_t seen = 0;
                  bool started = false;
                  std::chrono::steady_clock::time_point opened, changed;
              };
              auto stream = std::make_shared<Stream>();
              stream->last = first.json;
              stream->seen = board.version(id);
              stream->opened = stream->changed = std::chrono::steady_clock::now();
              res.set_header("Cache-Control", "no-store");
              res.set_chunked_content_provider(
                  "text/event-stream",
                  [this, id, stream](size_t, httplib::DataSink& sink) {
                      if (stopping)
                          return false;
                      // The first call sends the series at once, without waiting for a change. The
                      // retry field has a browser reconnect 2000 ms after the stream ends; the
                      // blank line completes the event.
                      if (!stream->started) {
                          stream->started = true;
                          const std::string event = "retry: 2000\ndata: " + *stream->last + "\n\n";
                          return sink.write(event.data(), event.size());
                      }
                      // The wait is cut to PollMs, so that even without a change the checks below
                      // run again and a gone client is noticed.
                      stream->seen =
                          board.wait(id, stream->seen, std::chrono::milliseconds(PollMs));
                      const auto now = std::chrono::steady_clock::now();
                      // Two times are kept: opened never moves and caps the whole life, changed
                      // moves with each new text and ends a stream whose series went quiet. A
                      // browser that is still there reconnects by itself.
                      if (stopping || !sink.is_writable() ||
                          now - stream->opened > std::chrono::milliseconds(StreamLifetimeMs) ||
                          now - stream->changed > std::chrono::milliseconds(StreamIdleMs))
                          return false;
                      const SeriesCache::Answer answer = cache->series(id, StoreTimeout);
                      // The same pointer means the same text, so the full comparison is made only
                      // for a new string. A version bump that left the text alike sends no event,
                      // and Unavailable keeps the stream open with what it last sent.
                      if (answer.status == SeriesCache::Status::Found &&
                          answer.json != stream->last && *answer.json != *stream->last) {
                          stream->last = answer.json;
                          stream->changed = now;
                          const std::string event = "data: " + *answer.json + "\n\n";
                          return sink.write(event.data(), event.size());
                      }
                      // A line starting with a colon is a comment to an event-stream reader:
                      // nothing reaches the page, but a write to a closed connection fails and
                      // ends the stream.
                      return sink.write(":\n\n", 3);
                  },
                  [this, peer](bool) { giveStream(peer); });
          });

    // Fills only answers without a body. A 404 for "/nothing" gets the HTML page; a 404 under
    // "/api/" or a 405 anywhere gets JSON such as {"error":"405"}.
    s.set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty())
            return;
        if (res.status == 404 && req.path.rfind("/api/", 0) != 0) {
            res.set_content(files.at("missing.html"), "text/html; charset=utf-8");
        } else {
            res.set_content("{\"error\":\"" + std::to_string(res.status) + "\"}",
                            "application/json");
        }
    });
}

// Indexing creates an entry of 0 for a new peer. On refusal such an entry is erased again, so
// streamsOf holds only peers with an open stream; mine must not be touched after that.
bool PageServer::takeStream(const std::string& peer)
{
    std::lock_guard<std::mutex> lock(streamsMutex);
    int& mine = streamsOf[peer];
    if (streams >= limits.streams || mine >= limits.streamsPerPeer) {
        if (mine == 0)
            streamsOf.erase(peer);
        return false;
    }
    ++streams;
    ++mine;
    return true;
}

// Must be called once for each takeStream that returned true and never otherwise, or the total
// drifts from the streams really open.
void PageServer::giveStream(const std::string& peer)
{
    std::lock_guard<std::mutex> lock(streamsMutex);
    --streams;
    if (--streamsOf[peer] <= 0)
        streamsOf.erase(peer);
}

// Binds on the caller's thread, so a taken port is reported as false, and serves on a thread of
// its own. Port 0 lets the system choose; boundPort then holds the number it gave, or -1 on
// failure.
bool PageServer::listen(const QString& address, int port)
{
    if (port == 0)
        boundPort = server->bind_to_any_port(address.toStdString());
    else
        boundPort = server->bind_to_port(address.toStdString(), port) ? port : -1;
    if (boundPort <= 0)
        return false;
    serving = std::thread([this] {
        server->listen_after_bind();
        servingEnded = true;
    });
    // The server's stop() does nothing until its loop runs: a stop that came earlier would
    // leave the loop serving and the join in stop() waiting for ever.
    while (!server->is_running() && !servingEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

// The order matters: first the flag, then whoever waits on a sign-in delay, an owner job or the
// board is released, and only then can the join end soon. The reader goes last, because handlers
// still at work until the join may post to it.
void PageServer::stop()
{
    stopping = true;
    operators->stop();
    ownerJobs.close();
    board.close();
    server->stop();
    if (serving.joinable())
        serving.join();
    reader->stop();
}

void PageServer::notify(const QByteArrayList& ids)
{
    std::vector<std::string> changed;
    changed.reserve(ids.size());
    for (const QByteArray& id : ids)
        changed.push_back(id.toStdString());
    board.bump(changed);
}
