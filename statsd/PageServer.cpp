/*
 * Serves the pages, the JSON API and the live event streams over HTTP. A handler passes its
 * question to ask(), blocks until the text comes back or the wait runs out, and turns the outcome
 * into a status. A stream keeps its thread and sleeps on the board until notify() names its series
 * or the poll time ends, then compares the series with what it sent last. Routes and page files
 * are set up in the constructor, before listen() starts a thread, so handlers read them without a
 * lock.
 */
#include "PageServer.h"

#include "SeriesStore.h"

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <chrono>
#include <httplib.h>

namespace {

// Nothing is loaded from elsewhere, nothing runs inline, nothing may frame the pages.
const char* const ContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
    "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The parentheses make the id matches[1] in the handlers. A slash cannot match, so
// "/api/series/ab12/events" never lands in the route for "/api/series/ab12".
const char* const IdPattern = "([A-Za-z0-9]{1,32})";

// Compact output has no line breaks, which lets the event stream send a whole series as one
// "data:" line.
std::string json(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

qint64 now()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace

// Stays outside the unnamed namespace because Q_INIT_RESOURCE cannot be used inside one.
static void initResources()
{
    // The pages are in the static library: the linker keeps them only when named.
    Q_INIT_RESOURCE(web);
}

PageServer::PageServer(SeriesStore* store)
    : store(store), server(std::make_unique<httplib::Server>())
{
    initResources();
    for (const char* name : {"index.html", "series.html", "missing.html", "style.css", "list.js",
                             "series.js", "live.js"}) {
        QFile file(QStringLiteral(":/web/") + QLatin1String(name));
        if (file.open(QIODevice::ReadOnly))
            files[name] = file.readAll().toStdString();
    }
    route();
}

// A std::thread destroyed while still joinable ends the process, so the join in stop() must come
// first.
PageServer::~PageServer()
{
    stop();
}

void PageServer::route()
{
    httplib::Server& s = *server;
    // With 32 threads and at most 24 streams, 8 threads remain for pages and API calls. The server
    // takes ownership of the pool.
    s.new_task_queue = [] { return new httplib::ThreadPool(Threads); };
    s.set_payload_max_length(16 * 1024);
    s.set_read_timeout(5, 0);
    s.set_write_timeout(5, 0);
    s.set_keep_alive_timeout(5);
    s.set_keep_alive_max_count(100);
    s.set_default_headers({{"Content-Security-Policy", ContentSecurityPolicy},
                           {"X-Content-Type-Options", "nosniff"},
                           {"Referrer-Policy", "no-referrer"},
                           {"X-Frame-Options", "DENY"}});

    // Makes a handler for one fixed file. The handler keeps the two pointers, so callers must pass
    // string literals or other text that outlives the server.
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

    s.Get(std::string("/series/") + IdPattern,
          [this](const httplib::Request& req, httplib::Response& res) {
              // The text itself is not used, only whether the series exists: the page is the same
              // file for every id. The empty 503 and 404 answers get their body from the error
              // handler below.
              const std::optional<std::string> body = seriesJson(req.matches[1]);
              if (!body) {
                  res.status = 503;
              } else if (body->empty()) {
                  res.status = 404;
              } else {
                  res.set_header("Cache-Control", "no-store");
                  res.set_content(files.at("series.html"), "text/html; charset=utf-8");
              }
          });

    s.Get("/api/series", [this](const httplib::Request&, httplib::Response& res) {
        const std::optional<std::string> body = ask([this] { return json(store->list(now())); });
        if (!body) {
            res.status = 503;
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(*body, "application/json");
    });

    s.Get("/api/metrics", [this](const httplib::Request&, httplib::Response& res) {
        const std::optional<std::string> body =
            ask([this] { return json(metrics ? metrics() : QJsonObject()); });
        if (!body) {
            res.status = 503;
            return;
        }
        res.set_header("Cache-Control", "no-store");
        res.set_content(*body, "application/json");
    });

    s.Get(std::string("/api/series/") + IdPattern,
          [this](const httplib::Request& req, httplib::Response& res) {
              const std::optional<std::string> body = seriesJson(req.matches[1]);
              res.set_header("Cache-Control", "no-store");
              if (!body) {
                  res.status = 503;
              } else if (body->empty()) {
                  res.status = 404;
                  res.set_content("{\"error\":\"no such series\"}", "application/json");
              } else {
                  res.set_content(*body, "application/json");
              }
          });

    // The live page's stream: the whole series again whenever it changed.
    s.Get(std::string("/api/series/") + IdPattern + "/events", [this](const httplib::Request& req,
                                                                      httplib::Response& res) {
        const std::string id = req.matches[1];
        // Read before a stream slot is claimed, so an unknown id gets its 404 even when all slots
        // are taken.
        const std::optional<std::string> first = seriesJson(id);
        if (!first || first->empty()) {
            res.status = first ? 404 : 503;
            return;
        }
        // Counting first and checking after makes the claim one atomic step: with 24 streams open
        // the next request gets 25, gives it back and answers 503. Two requests cannot both take
        // the last slot.
        if (++streams > MaxStreams) {
            --streams;
            res.status = 503;
            res.set_header("Retry-After", "10");
            return;
        }
        // What one stream remembers between calls of its provider, which runs once per event. It
        // is held by a shared pointer so that copies of the provider work on the same state.
        struct Stream
        {
            std::string last;
            std::uint64_t seen = 0;
            bool started = false;
        };
        auto stream = std::make_shared<Stream>();
        stream->last = *first;
        stream->seen = board.version(id);
        res.set_header("Cache-Control", "no-store");
        // The server calls the provider again until it returns false. The last callback gives the
        // slot back however the stream ended.
        res.set_chunked_content_provider(
            "text/event-stream",
            [this, id, stream](size_t, httplib::DataSink& sink) {
                if (stopping)
                    return false;
                // The first call sends the text already read above, without waiting. "retry: 2000"
                // makes the browser reconnect 2 seconds after a lost connection.
                if (!stream->started) {
                    stream->started = true;
                    const std::string event = "retry: 2000\ndata: " + stream->last + "\n\n";
                    return sink.write(event.data(), event.size());
                }
                stream->seen = board.wait(id, stream->seen, std::chrono::milliseconds(PollMs));
                if (stopping || !sink.is_writable())
                    return false;
                const std::optional<std::string> body = seriesJson(id);
                // The text decides, not the wake-up: a write that leaves the JSON the same sends
                // no data. A store that did not answer in time does not end the stream either.
                if (body && !body->empty() && *body != stream->last) {
                    stream->last = *body;
                    const std::string event = "data: " + *body + "\n\n";
                    return sink.write(event.data(), event.size());
                }
                return sink.write(":\n\n", 3);
            },
            [this](bool) { --streams; });
    });

    s.set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty())
            return;
        // An unknown page gets missing.html, while "/api/nothing" gets {"error":"404"}. Other
        // statuses, such as a 503, get the JSON form on every path.
        if (res.status == 404 && req.path.rfind("/api/", 0) != 0) {
            res.set_content(files.at("missing.html"), "text/html; charset=utf-8");
        } else {
            res.set_content("{\"error\":\"" + std::to_string(res.status) + "\"}",
                            "application/json");
        }
    });
}

bool PageServer::listen(const QString& address, int port)
{
    // Port 0 lets the system choose a free port, which port() then reports.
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

// The flag is set before the board is closed, so a stream that wakes ends instead of reading
// again. A second call, such as the destructor's after an explicit stop, finds nothing to join.
void PageServer::stop()
{
    stopping = true;
    storeJobs.close();
    board.close();
    server->stop();
    if (serving.joinable())
        serving.join();
}

void PageServer::notify(const QByteArrayList& ids)
{
    std::vector<std::string> changed;
    changed.reserve(ids.size());
    for (const QByteArray& id : ids)
        changed.push_back(id.toStdString());
    board.bump(changed);
}

// Has three outcomes: no value when the store did not answer in time, an empty string when there
// is no such series, otherwise the JSON. Empty is unambiguous because even an empty object is
// written as "{}".
std::optional<std::string> PageServer::seriesJson(const std::string& id)
{
    const QByteArray key = QByteArray::fromStdString(id);
    return ask([this, key] {
        const QJsonObject series = store->series(key, now());
        return series.isEmpty() ? std::string() : json(series);
    });
}

std::optional<std::string> PageServer::ask(std::function<std::string()> job)
{
    return storeJobs.run(std::move(job), std::chrono::milliseconds(StoreTimeoutMs));
}
