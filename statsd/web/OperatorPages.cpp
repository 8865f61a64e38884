// The operator's routes: signing in and out on the board, and the commands to stations.
#include "statsd/web/OperatorPages.h"

#include "statsd/web/PlayerPages.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>
#include <httplib.h>
#include <thread>

namespace {

const char* const Json = "application/json";

std::string compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// The scheme is known only from the X-Forwarded-Proto header, which a proxy in front has to set to
// exactly "https". Without it the answer is false and the cookies go out without Secure.
bool overHttps(const httplib::Request& req)
{
    return req.get_header_value("X-Forwarded-Proto") == "https";
}

} // namespace

// The raw key checks what is typed and the session object signs with a key derived from it, so
// both change together. Cookies signed under another key no longer verify afterwards, and an empty
// key makes signIn refuse everybody.
void OperatorPages::setKey(const QByteArray& operatorKey)
{
    key = operatorKey;
    sessions = OperatorSession(operatorKey);
}

// PageServer's pre-routing check asks this before a route is matched, so a new POST route in
// route() has to be listed here too or it is answered 405. The rfind with position 0 is a prefix
// test: "/api/stations/x/names" passes.
bool OperatorPages::takesBody(const std::string& method, const std::string& path)
{
    return method == "POST" && (path == "/venue/sign-in" || path == "/venue/sign-out" ||
                                path.rfind("/api/stations/", 0) == 0);
}

qint64 OperatorPages::steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void OperatorPages::route(httplib::Server& s)
{
    s.Post("/venue/sign-in",
           [this](const httplib::Request& req, httplib::Response& res) { signIn(req, res); });
    s.Post("/venue/sign-out",
           [this](const httplib::Request& req, httplib::Response& res) { signOut(req, res); });
    s.Get("/api/venue/session",
          [this](const httplib::Request& req, httplib::Response& res) { session(req, res); });
    s.Post("/api/stations/.+",
           [this](const httplib::Request& req, httplib::Response& res) { command(req, res); });
}

QByteArray OperatorPages::sessionOf(const httplib::Request& req) const
{
    QByteArray id;
    const QByteArray cookie = OperatorSession::fromHeader(req.get_header_value("Cookie"));
    if (cookie.isEmpty() || !sessions.verify(cookie, QDateTime::currentMSecsSinceEpoch(), &id))
        return QByteArray();
    return id;
}

bool OperatorPages::sameSite(const httplib::Request& req) const
{
    return crossSite.sameSite(req.get_header_value("Origin"), req.get_header_value("Referer"),
                              req.get_header_value("Host"));
}

// Returns nothing so that handlers can write "return refuse(...)" as their way out. Headers set
// before the call, such as Retry-After, stay on the answer; the client gets only the error text
// while the log gets the rest.
void OperatorPages::refuse(const httplib::Request& req, httplib::Response& res, int status,
                           const QString& error, const QJsonObject& more)
{
    // Who asked, for what and why; never the key, never the session.
    QJsonObject entry{{"event", "operator refused"},
                      {"time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                      {"peer", QString::fromStdString(req.remote_addr)},
                      {"path", QString::fromStdString(req.path).left(200)},
                      {"status", status},
                      {"reason", error}};
    for (auto it = more.begin(); it != more.end(); ++it)
        entry.insert(it.key(), it.value());
    if (hooks.log)
        hooks.log(entry);
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(compact(QJsonObject{{"error", error}}), Json);
}

// Sleeps in slices of 50 ms, so stop() is noticed within about one slice instead of after the
// whole delay. A delay of 120 ms takes three slices, 150 ms; zero or less returns at once.
void OperatorPages::waitOut(qint64 ms) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stopping && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void OperatorPages::signIn(const httplib::Request& req, httplib::Response& res)
{
    if (!sameSite(req))
        return refuse(req, res, 403, QStringLiteral("cross-site request refused"));
    if (key.isEmpty())
        return refuse(req, res, 403, QStringLiteral("this service has no operator key"));
    const qint64 wait = throttle.admit(req.remote_addr, steadyMs());
    if (wait > 0) {
        // Rounded up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2, and 1 ms gives 1,
        // never 0.
        res.set_header("Retry-After", std::to_string((wait + 999) / 1000));
        return refuse(req, res, 429, QStringLiteral("too many sign-ins; try again later"));
    }
    if (req.body.size() > MaxBody)
        return refuse(req, res, 413, QStringLiteral("request too large"));
    const QByteArray body = QByteArray::fromStdString(req.body);
    QByteArray given;
    // A prefix test, so "application/json; charset=utf-8" counts as well. Malformed JSON or a key
    // that is no string ends as an empty key, which is a failed sign-in below.
    if (req.get_header_value("Content-Type").rfind("application/json", 0) == 0) {
        given = QJsonDocument::fromJson(body).object().value("key").toString().toUtf8();
    } else {
        // A form's body: key=...
        QUrlQuery form(QString::fromUtf8(QByteArray(body).replace('+', ' ')));
        // Percent codes are decoded only after each plus became a space, so a key's own plus, sent
        // as %2B, survives.
        given = form.queryItemValue(QStringLiteral("key"), QUrl::FullyDecoded).toUtf8();
    }
    if (given.isEmpty() || !OperatorSession::equal(given, key)) {
        const qint64 delay = throttle.failed(req.remote_addr, steadyMs());
        // The delay holds a request thread: only a few wait it out at once.
        if (++delayed > MaxDelayed) {
            // With eight waiting the ninth counts to 9, is over MaxDelayed and gives its place
            // back. Every path out of this branch has to undo the increment, or the places run
            // out.
            --delayed;
            res.set_header("Retry-After", "10");
            return refuse(req, res, 429, QStringLiteral("too many sign-ins; try again later"));
        }
        waitOut(delay);
        --delayed;
        return refuse(req, res, 403, QStringLiteral("wrong operator key"));
    }
    throttle.succeeded(req.remote_addr);
    const QByteArray cookie = sessions.issue(QDateTime::currentMSecsSinceEpoch());
    // The token is made from the session's id, which issue returns only inside the cookie, so
    // verify is used to take it out.
    QByteArray id;
    sessions.verify(cookie, QDateTime::currentMSecsSinceEpoch(), &id);
    if (hooks.log)
        hooks.log({{"event", "operator signed in"},
                   {"time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                   {"peer", QString::fromStdString(req.remote_addr)}});
    res.set_header("Set-Cookie", OperatorSession::setCookie(cookie, overHttps(req)));
    res.set_header("Cache-Control", "no-store");
    res.set_content(
        compact(QJsonObject{{"ok", true}, {"csrf", QString::fromLatin1(sessions.csrfToken(id))}}),
        Json);
}

// Asks for no session: nothing is stored here to end, so signing out only has the browser drop its
// cookie and may be repeated.
void OperatorPages::signOut(const httplib::Request& req, httplib::Response& res)
{
    if (!sameSite(req))
        return refuse(req, res, 403, QStringLiteral("cross-site request refused"));
    res.set_header("Set-Cookie", OperatorSession::clearCookie(overHttps(req)));
    res.set_header("Cache-Control", "no-store");
    res.set_content("{\"ok\":true}", Json);
}

// Lets a page that was loaded again recover its token without another sign-in. Nobody signed in is
// a normal 200 answer with signedIn false, not a refusal.
void OperatorPages::session(const httplib::Request& req, httplib::Response& res)
{
    const QByteArray id = sessionOf(req);
    QJsonObject answer{{"operator", !key.isEmpty()}, {"signedIn", !id.isEmpty()}};
    if (!id.isEmpty())
        answer.insert("csrf", QString::fromLatin1(sessions.csrfToken(id)));
    res.set_header("Cache-Control", "no-store");
    res.set_content(compact(answer), Json);
}

// The checks run from who is asking to what is asked: site, session, token, then path, size and
// body, and the database last. A caller without a session therefore gets the same 403 whether or
// not the station exists.
void OperatorPages::command(const httplib::Request& req, httplib::Response& res)
{
    const QStringList parts = PlayerPages::segments(req.target, "/api/stations/", 2);
    const QString station = parts.value(0);
    StationCommand command;
    command.station = station;
    // Built before the number of parts is known; value() gives an empty string for a missing part.
    // The cuts keep a long path from filling the log.
    const QJsonObject about{{"station", station.left(64)}, {"command", parts.value(1).left(32)}};
    if (!sameSite(req))
        return refuse(req, res, 403, QStringLiteral("cross-site request refused"), about);
    const QByteArray id = sessionOf(req);
    if (id.isEmpty())
        return refuse(req, res, 403, QStringLiteral("sign in first"), about);
    if (!sessions.csrfMatches(id, QByteArray::fromStdString(req.get_header_value("X-CSRF-Token"))))
        return refuse(req, res, 403, QStringLiteral("cross-site request refused"), about);
    // Measured in UTF-8 bytes, not characters: 33 letters of two bytes each make 66 and are
    // refused.
    if (parts.size() != 2 || station.toUtf8().size() > 64 ||
        (parts[1] != QLatin1String("names") && parts[1] != QLatin1String("new-series")))
        return refuse(req, res, 404, QStringLiteral("no such station"), about);
    if (req.body.size() > MaxBody)
        return refuse(req, res, 413, QStringLiteral("request too large"), about);
    QJsonParseError error;
    const QJsonDocument body = QJsonDocument::fromJson(QByteArray::fromStdString(req.body), &error);
    if (error.error != QJsonParseError::NoError || !body.isObject())
        return refuse(req, res, 400, QStringLiteral("the body is a JSON object"), about);
    if (parts[1] == QLatin1String("names")) {
        command.kind = StationCommand::Kind::Names;
        const QJsonArray names = body.object().value("names").toArray();
        for (const QJsonValue& name : names) {
            if (!name.isString())
                return refuse(req, res, 400, QStringLiteral("names are four strings"), about);
            command.names << name.toString();
        }
        const QString invalid = StationCommand::invalidNames(command.names);
        if (!invalid.isEmpty())
            return refuse(req, res, 400, invalid, about);
    }

    const Station row = hooks.station ? hooks.station(station) : Station();
    if (row.status == Station::Status::Unavailable) {
        res.set_header("Retry-After", "5");
        return refuse(req, res, 503, QStringLiteral("database unavailable"), about);
    }
    if (row.status == Station::Status::Missing)
        return refuse(req, res, 404, QStringLiteral("no such station"), about);
    StationCommand::Result result = StationCommand::Result::NotConnected;
    const std::chrono::milliseconds timeout(CommandTimeoutMs);
    // The row's live flag and service choose the way: not live reaches nobody, our own id goes to
    // this service's intake, another id through the relay, and with no relay the answer is
    // HeldElsewhere.
    if (!row.live)
        result = StationCommand::Result::NotConnected;
    else if (row.service == ownId)
        result = hooks.deliver(command, timeout);
    else if (hooks.send)
        result = hooks.send(row.service, command, timeout);
    else
        result = StationCommand::Result::HeldElsewhere;

    switch (result) {
    case StationCommand::Result::Written:
        break;
    case StationCommand::Result::NotConnected:
        return refuse(req, res, 409, QStringLiteral("%1 is not connected").arg(station), about);
    case StationCommand::Result::ControlledAtSetup:
        return refuse(req, res, 409, QStringLiteral("controlled at the setup"), about);
    case StationCommand::Result::HeldElsewhere:
        return refuse(req, res, 409, QStringLiteral("held by another service"), about);
    case StationCommand::Result::NoAnswer:
        return refuse(req, res, 504,
                      QStringLiteral("the service holding %1 did not answer").arg(station), about);
    }
    // Reached only for Written; each other result returned from the switch, so this entry means
    // the holding service confirmed.
    QJsonObject entry{{"event", "operator command"},
                      {"time", QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs)},
                      {"peer", QString::fromStdString(req.remote_addr)},
                      {"station", station},
                      {"command", command.commandName()},
                      {"service", row.service}};
    if (hooks.log)
        hooks.log(entry);
    res.set_header("Cache-Control", "no-store");
    res.set_content("{\"ok\":true}", Json);
}
