// The pages about players, their JSON and the operator's merges of aliases.
#include "statsd/web/PlayerPages.h"

#include "statsd/players/PlayerName.h"
#include "statsd/storage/DatabaseConnection.h"
#include "statsd/storage/PlayerReader.h"
#include "statsd/storage/PlayerStore.h"
#include "statsd/storage/SeriesReader.h"
#include "statsd/web/ReadWorker.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QStringList>
#include <future>
#include <httplib.h>

namespace {

const char* const Html = "text/html; charset=utf-8";
const char* const Json = "application/json";

std::string compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// Marks every error as no-store, so that a passing 404 or 503 is not replayed from a cache once
// the player exists or the database answers again.
void jsonError(httplib::Response& res, int status, const QString& error)
{
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(compact(QJsonObject{{"error", error}}), Json);
}

// The time stamp of log entries, in UTC with milliseconds and a closing Z, such as
// 2026-12-17T20:00:00.000Z.
QString now()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
}

// A leaderboard bound: a day (2026-12-17) or a time (2026-12-17T20:00:00Z); UTC when no zone
// is given. Invalid: -1.
qint64 timeOf(const std::string& text)
{
    // A bare day comes out as midnight UTC whichever branch takes it. Days before 1970 give
    // negative values, which the leaderboard route refuses just as it refuses the -1 of an
    // unreadable text.
    const QString value = QString::fromStdString(text);
    QDateTime time = QDateTime::fromString(value, Qt::ISODateWithMs);
    if (!time.isValid()) {
        const QDate day = QDate::fromString(value, Qt::ISODate);
        if (!day.isValid())
            return -1;
        time = QDateTime(day, QTime(0, 0), Qt::UTC);
    } else if (time.timeSpec() == Qt::LocalTime) {
        // Text without a zone is parsed as local time. Changing only the spec keeps the clock
        // reading, so 2026-12-17T20:00:00 means 20:00 UTC whatever zone the server runs in;
        // converting with toUTC() would shift it.
        time.setTimeSpec(Qt::UTC);
    }
    return time.toMSecsSinceEpoch();
}

} // namespace

// Loads the pages from Qt's resources into memory once. The handlers of route() then read this map
// from request threads without a lock, so it must not change afterwards. A name served there has
// to be in this list and in the resources, because files.at() throws for one that is absent. The
// worker must outlive this object, and logEntry has to accept calls from request threads.
PlayerPages::PlayerPages(ReadWorker* readWorker, std::chrono::milliseconds readTimeout,
                         std::function<void(const QJsonObject&)> logEntry)
    : worker(readWorker), timeout(readTimeout), log(std::move(logEntry))
{
    for (const char* name : {"players.html", "player.html", "versus.html", "leaderboard.html",
                             "missing-player.html", "players.js"}) {
        QFile file(QStringLiteral(":/web/") + QLatin1String(name));
        if (file.open(QIODevice::ReadOnly))
            files[name] = file.readAll().toStdString();
    }
}

bool PlayerPages::takesBody(const std::string& method, const std::string& path)
{
    // The prefix has 13 characters and the suffix 8, so more than 21 means at least one character
    // of name between them. /api/players/x/aliases has 22 and passes; /api/players/aliases has 20
    // and fails, although prefix and suffix both match by sharing a slash.
    return method == "POST" && path.rfind("/api/players/", 0) == 0 && path.size() > 21 &&
           path.compare(path.size() - 8, 8, "/aliases") == 0;
}

// Splits what follows the prefix into exactly count decoded names; an empty list means that the
// target does not fit. It needs the raw target, not the decoded path, and cuts the query off
// first.
QStringList PlayerPages::segments(const std::string& target, const char* prefix, int count)
{
    std::string path = target.substr(0, target.find('?'));
    const std::string start(prefix);
    if (path.rfind(start, 0) != 0)
        return {};
    // Splitting comes before decoding, so that an escaped slash stays inside its name:
    // /versus/a%2Fb/c gives "a/b" and "c", where the decoded path would give three parts and be
    // refused.
    const QByteArrayList raw = QByteArray::fromStdString(path.substr(start.size())).split('/');
    if (raw.size() != count)
        return {};
    QStringList names;
    for (const QByteArray& segment : raw) {
        // An empty part refuses the whole target, so /players/ with nothing behind it or a doubled
        // slash never reaches the database as an empty name.
        if (segment.isEmpty())
            return {};
        names << QString::fromUtf8(QByteArray::fromPercentEncoding(segment));
    }
    return names;
}

bool PlayerPages::sameKey(const QByteArray& given, const QByteArray& key)
{
    // Both hashed first, so that the time spent tells nothing of the key's length either.
    const QByteArray a = QCryptographicHash::hash(given, QCryptographicHash::Sha256);
    const QByteArray b = QCryptographicHash::hash(key, QCryptographicHash::Sha256);
    // Differences are gathered over all bytes of the two equally long digests without an early
    // exit, so the time does not depend on where they first differ.
    unsigned char difference = 0;
    for (int i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    // An unset key matches nothing. Without this test an empty given key would have the same
    // digest and be accepted.
    return difference == 0 && !key.isEmpty();
}

// Runs job on a reader thread and blocks the request thread until it answers or the timeout
// passes. The job may still be queued or running after this has returned, so it must capture by
// value and write only to the object it is handed. On a timeout json is left untouched.
PlayerPages::Outcome PlayerPages::read(std::function<int(PlayerReader&, QJsonObject*)> job,
                                       std::string* json)
{
    // Shared between this call and the posted job: whichever finishes last frees the promise, so a
    // late set_value() still has somewhere to write. It also makes the lambda copyable, which a
    // promise held by value would not allow.
    auto promise = std::make_shared<std::promise<std::pair<Outcome, std::string>>>();
    std::future<std::pair<Outcome, std::string>> answer = promise->get_future();
    worker->post(
        [job, promise](SeriesReader* reader) {
            // Every path through the job sets the promise exactly once. A second set_value() would
            // throw, and a path without one would leave the request without its answer.
            if (!reader) {
                promise->set_value({Outcome::Unavailable, {}});
                return true;
            }
            QJsonObject object;
            auto attempt = [&] {
                // Each attempt starts with an empty object, so fields written before a failure do
                // not mix with the second try. The PlayerReader is built anew as well, to take the
                // connection as it stands after a reconnect.
                object = QJsonObject();
                PlayerReader players(reader->database());
                return PlayerReader::Read(job(players, &object));
            };
            // A connection idle through a restart of the database fails its next read
            // although the database is back: a fresh one tries once more.
            auto result = attempt();
            if (result == PlayerReader::Read::Failed && reader->reconnect())
                result = attempt();
            if (result == PlayerReader::Read::Failed) {
                promise->set_value({Outcome::Unavailable, {}});
                return false;
            }
            promise->set_value(
                {result == PlayerReader::Read::Found ? Outcome::Found : Outcome::Missing,
                 compact(object)});
            return true;
        },
        std::chrono::steady_clock::now() + timeout);
    if (answer.wait_for(timeout) != std::future_status::ready)
        return Outcome::Unavailable;
    auto [outcome, body] = answer.get();
    *json = std::move(body);
    return outcome;
}

// Answers 404 with one sentence for each name. The names come from the address and are escaped
// before they go into the HTML.
void PlayerPages::missingPage(httplib::Response& res, const QStringList& names)
{
    QStringList said;
    for (const QString& name : names)
        said << QStringLiteral("No player called “%1” has played here.").arg(name.toHtmlEscaped());
    // A copy, since the loaded template is shared by the request threads. The template has to
    // contain the mark: replace() throws when find() comes back with npos.
    std::string page = files.at("missing-player.html");
    const std::string mark = "<!--missing-->";
    page.replace(page.find(mark), mark.size(),
                 said.join(QStringLiteral(" ")).toUtf8().toStdString());
    res.status = 404;
    res.set_header("Cache-Control", "no-store");
    res.set_content(page, Html);
}

void PlayerPages::route(httplib::Server& s,
                        std::function<void(httplib::Response&, bool html)> unavailable)
{
    // Builds a handler for a fixed file. It keeps the bare pointers, so name and type must be
    // string literals or live as long as the server; the same holds for prefix and name in page
    // below. Since the handlers also hold this, the object has to outlive the serving.
    auto file = [this](const char* name, const char* type) {
        return [this, name, type](const httplib::Request&, httplib::Response& res) {
            res.set_content(files.at(name), type);
        };
    };
    s.Get("/players", file("players.html", Html));
    s.Get("/leaderboard", file("leaderboard.html", Html));
    s.Get("/static/players.js", file("players.js", "text/javascript; charset=utf-8"));

    // The routes take any path under their prefix: a name may hold "/" (as %2F), which the
    // decoded path cannot tell from a separator; segments() splits the raw target.
    // Which names of a path nobody played, for the 404 page; empty when every one did.
    auto check = [this](const QStringList& names, QStringList* missing) {
        for (const QString& name : names) {
            // The lookup goes by key, while the list of missing names keeps the spelling from the
            // address for the page. Names are read one after another, each with its own timeout,
            // so a versus page can wait up to twice as long as a player page.
            const QString key = PlayerName::key(name);
            std::string json;
            const Outcome outcome =
                read([key](PlayerReader& reader, QJsonObject*) { return int(reader.exists(key)); },
                     &json);
            // False means that the database gave no answer, which the caller must tell apart from
            // a missing player: the one becomes the unavailable page, the other a 404.
            if (outcome == Outcome::Unavailable)
                return false;
            if (outcome == Outcome::Missing)
                *missing << name;
        }
        return true;
    };
    auto page = [this, check, unavailable](const char* prefix, int count, const char* name) {
        return [this, check, unavailable, prefix, count, name](const httplib::Request& req,
                                                               httplib::Response& res) {
            const QStringList names = segments(req.target, prefix, count);
            QStringList missing;
            if (names.isEmpty()) {
                // The target did not split into the wanted number of names, so the page shows the
                // rest of the decoded path as it came. The cut stays within the path because the
                // route matched the same prefix on it.
                missingPage(res, {QString::fromUtf8(
                                     QByteArray::fromStdString(req.path.substr(strlen(prefix))))});
            } else if (!check(names, &missing)) {
                unavailable(res, true);
            } else if (!missing.isEmpty()) {
                missingPage(res, missing);
            } else {
                res.set_header("Cache-Control", "no-store");
                res.set_content(files.at(name), Html);
            }
        };
    };
    s.Get("/players/.+", page("/players/", 1, "player.html"));
    s.Get("/versus/.+", page("/versus/", 2, "versus.html"));

    // The common end of the JSON reads: it turns an outcome into a status and body. The missing
    // text is used only for Outcome::Missing.
    auto answer = [unavailable](httplib::Response& res, Outcome outcome, const std::string& json,
                                const char* missing) {
        res.set_header("Cache-Control", "no-store");
        if (outcome == Outcome::Unavailable)
            unavailable(res, false);
        else if (outcome == Outcome::Missing)
            jsonError(res, 404, QLatin1String(missing));
        else
            res.set_content(json, Json);
    };
    s.Get("/api/players", [this, answer](const httplib::Request&, httplib::Response& res) {
        std::string json;
        const Outcome outcome = read(
            [](PlayerReader& reader, QJsonObject* out) {
                // The list has no missing case: the reader's bool becomes Found or Failed, so the
                // 404 branch of answer is not reached from here. The leaderboard does the same.
                return int(reader.list(out) ? PlayerReader::Read::Found
                                            : PlayerReader::Read::Failed);
            },
            &json);
        answer(res, outcome, json, "");
    });
    s.Get("/api/players/.+", [this, answer](const httplib::Request& req, httplib::Response& res) {
        const QStringList names = segments(req.target, "/api/players/", 1);
        if (names.isEmpty())
            return jsonError(res, 404, QStringLiteral("no such player"));
        const QString key = PlayerName::key(names[0]);
        std::string json;
        const Outcome outcome = read(
            [key](PlayerReader& reader, QJsonObject* out) { return int(reader.player(key, out)); },
            &json);
        answer(res, outcome, json, "no such player");
    });
    s.Get("/api/versus/.+", [this, answer](const httplib::Request& req, httplib::Response& res) {
        const QStringList names = segments(req.target, "/api/versus/", 2);
        if (names.isEmpty())
            return jsonError(res, 404, QStringLiteral("no such player"));
        const QString a = PlayerName::key(names[0]), b = PlayerName::key(names[1]);
        std::string json;
        const Outcome outcome =
            read([a, b](PlayerReader& reader,
                        QJsonObject* out) { return int(reader.versus(a, b, out)); },
                 &json);
        answer(res, outcome, json, "no such player");
    });
    s.Get("/api/leaderboard", [this, answer](const httplib::Request& req, httplib::Response& res) {
        // Both bounds at 0 stand for a request without any range.
        qint64 from = 0, to = 0;
        if (req.has_param("day")) {
            from = timeOf(req.get_param_value("day"));
            // A day runs 86,400,000 ms from its midnight in UTC. The length test below keeps the
            // parameter to a bare date: 2026-12-17 has 10 characters, while 2026-12-17T20:00:00Z
            // parses too but has 20 and gets the 400.
            to = from + 24 * 3600 * 1000;
            if (from < 0 || req.get_param_value("day").size() != 10)
                return jsonError(res, 400, QStringLiteral("day is YYYY-MM-DD"));
        } else if (req.has_param("from") || req.has_param("to")) {
            // An absent bound becomes an extreme one: 1 ms after the epoch at the start, and half
            // of the largest value at the end, which leaves room for sums on it without overflow.
            // With only to=2026-12-17 the range runs from 1 to that midnight.
            from = req.has_param("from") ? timeOf(req.get_param_value("from")) : 1;
            to = req.has_param("to") ? timeOf(req.get_param_value("to"))
                                     : std::numeric_limits<qint64>::max() / 2;
            if (from < 0 || to < 0 || to <= from)
                return jsonError(res, 400,
                                 QStringLiteral("from and to are ISO dates or times, from first"));
        }
        // Either bound is enough: day=1970-01-01 gives from 0 and to 86,400,000, which is still a
        // range. Requests without one bypass the cache in both directions.
        const bool range = from != 0 || to != 0;
        std::string json;
        if (range && cachedRange(from, to, &json))
            return answer(res, Outcome::Found, json, "");
        const Outcome outcome = read(
            [from, to](PlayerReader& reader, QJsonObject* out) {
                return int(reader.leaderboard(from, to, out) ? PlayerReader::Read::Found
                                                             : PlayerReader::Read::Failed);
            },
            &json);
        // Only a found answer is kept, so a database outage is not repeated from the cache after
        // it has ended.
        if (range && outcome == Outcome::Found)
            keepRange(from, to, json);
        answer(res, outcome, json, "");
    });
    s.Post("/api/players/.+",
           [this](const httplib::Request& req, httplib::Response& res) { aliases(req, res); });
}

// Copies the kept answer out under the lock, so that a clear on another thread cannot pull it
// away. An entry too old counts as absent but stays in the map until keepRange() overwrites it or
// the map is cleared.
bool PlayerPages::cachedRange(qint64 from, qint64 to, std::string* json)
{
    // Two clocks on purpose: the age of an entry is measured on the steady one, which no clock
    // change can bend, while the end of the range is a calendar time and needs the wall clock.
    const auto now = std::chrono::steady_clock::now();
    const qint64 wallNow = QDateTime::currentMSecsSinceEpoch();
    std::lock_guard<std::mutex> lock(rangeMutex);
    const auto it = ranges.find({from, to});
    if (it == ranges.end())
        return false;
    // A range long past holds no game that could still end in it: only a merge changes it,
    // and the answer is kept a minute. A range that reaches now changes with every game.
    const bool settled = to < wallNow - SettledRangeMs;
    if (now - it->second.first >
        std::chrono::milliseconds(settled ? SettledRangeKeptMs : OpenRangeKeptMs))
        return false;
    *json = it->second.second;
    return true;
}

void PlayerPages::keepRange(qint64 from, qint64 to, const std::string& json)
{
    std::lock_guard<std::mutex> lock(rangeMutex);
    // The keys come from request parameters and could be endless, so a full map is emptied as a
    // whole. That costs only fresh reads, as every entry can be computed again.
    if (ranges.size() >= MaxRanges)
        ranges.clear();
    ranges[{from, to}] = {std::chrono::steady_clock::now(), json};
}

// Counts requests per address in a window of one minute that begins with the first of them.
// Refused requests count too but do not move the start: after a first request at 12:00:00, one at
// 12:01:01 opens a new window however many came between.
bool PlayerPages::admitAlias(const std::string& peer)
{
    const auto at = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(aliasMutex);
    if (aliasRequests.size() > 4096)
        aliasRequests.clear(); // a bound on what many addresses can make it keep
    auto& [start, count] = aliasRequests[peer];
    // A count of 0 marks an entry that the lookup above has just created, whose start means
    // nothing yet.
    if (count == 0 || at - start > std::chrono::minutes(1)) {
        start = at;
        count = 0;
    }
    return ++count <= AliasRequestsPerMinute;
}

// Takes a merge or its undo through a fixed order of checks, then writes on a reader thread and
// waits for the result. The limit comes first, so that attempts with a wrong key use it up as
// well.
void PlayerPages::aliases(const httplib::Request& req, httplib::Response& res)
{
    const QStringList names = segments(req.target, "/api/players/", 2);
    // Logs and answers a refusal in one step. value(0) gives an empty name when the path did not
    // split, where names[0] would be out of range.
    auto refused = [&](int status, const QString& reason) {
        // Never the key: only who asked, for what, and why it was refused.
        log(QJsonObject{{"event", "alias refused"},
                        {"time", now()},
                        {"peer", QString::fromStdString(req.remote_addr)},
                        {"player", names.value(0)},
                        {"reason", reason}});
        jsonError(res, status, reason);
    };
    if (!admitAlias(req.remote_addr))
        return refused(429, QStringLiteral("too many requests; try again in a minute"));
    if (names.size() != 2 || names[1] != QLatin1String("aliases"))
        return refused(404, QStringLiteral("no such player"));
    if (operatorKey.isEmpty())
        return refused(403, QStringLiteral("this service takes no merges (no operator key)"));
    if (req.body.size() > MaxAliasBody)
        return refused(413, QStringLiteral("request too large"));
    // Text that is not a JSON object yields an empty one: the key is then looked for in the
    // header, and the missing action ends in the 400 below.
    const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body)).object();
    const std::string header = req.get_header_value("X-Operator-Key");
    // A key in the body wins over the header as soon as the field is there, even if it is empty or
    // not a string.
    const QByteArray given =
        body.contains("key") ? body["key"].toString().toUtf8() : QByteArray::fromStdString(header);
    if (!sameKey(given, operatorKey))
        return refused(403, QStringLiteral("wrong operator key"));
    // The limit of 256 counts UTF-8 bytes, not characters, so a name of accented letters reaches
    // it sooner.
    const QString action = body["action"].toString();
    const QString alias = body["name"].toString();
    if ((action != QLatin1String("merge") && action != QLatin1String("undo")) ||
        alias.toUtf8().size() > 256 || PlayerName::key(alias).isEmpty())
        return refused(400, QStringLiteral("give an action (merge or undo) and a name"));

    const QString target = PlayerName::key(names[0]);
    const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
    auto promise = std::make_shared<std::promise<PlayerStore::Outcome>>();
    auto future = promise->get_future();
    // Everything is captured by value, because the job can outlast this request when the wait
    // below times out.
    worker->post(
        [=](SeriesReader* reader) {
            PlayerStore::Outcome outcome;
            if (!reader) {
                outcome.error = QStringLiteral("database unavailable");
                promise->set_value(outcome);
                return true;
            }
            QString player;
            // This lookup also tests the connection. Only it is repeated after a reconnect; the
            // merge or undo below runs once, so a write whose outcome is unclear is not applied a
            // second time.
            bool resolved = PlayerStore(reader->database()).resolve(target, &player);
            if (!resolved && reader->reconnect())
                resolved = PlayerStore(reader->database()).resolve(target, &player);
            // Built after the possible reconnect, so that it works on the connection that has just
            // answered.
            PlayerStore store(reader->database());
            if (!resolved) {
                outcome.error = QStringLiteral("database unavailable");
                promise->set_value(outcome);
                return false;
            }
            // The merge hangs the alias on the resolved player, not on the name from the address.
            // The undo needs only the alias, though the player in the address must still resolve.
            outcome = action == QLatin1String("merge") ? store.merge(alias, player, nowMs)
                                                       : store.unmerge(alias);
            promise->set_value(outcome);
            return true;
        },
        std::chrono::steady_clock::now() + timeout);
    if (future.wait_for(timeout) != std::future_status::ready)
        return jsonError(res, 503, QStringLiteral("database unavailable"));
    const PlayerStore::Outcome outcome = future.get();
    if (!outcome.ok)
        return refused(409, outcome.error);
    {
        // The block ends the lock before the log is written and the answer built, so other
        // leaderboard requests do not wait for those.
        std::lock_guard<std::mutex> lock(rangeMutex);
        ranges.clear(); // rated again
    }
    log(QJsonObject{{"event", action == QLatin1String("merge") ? "merge" : "unmerge"},
                    {"time", now()},
                    {"peer", QString::fromStdString(req.remote_addr)},
                    {"name", alias},
                    {"player", names[0]},
                    {"games", outcome.games}});
    res.set_header("Cache-Control", "no-store");
    res.set_content(compact(QJsonObject{{"ok", true}, {"games", outcome.games}}), Json);
}
