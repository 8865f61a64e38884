// The operator's routes: signing in and out on the board, and the commands to stations.
#pragma once

#include "statsd/intake/StationCommand.h"
#include "statsd/web/CrossSiteCheck.h"
#include "statsd/web/OperatorSession.h"
#include "statsd/web/SignInThrottle.h"

#include <QJsonObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

// Sign-in takes the operator key from a POST body (never from an address), answers a wrong
// one after SignInThrottle's delay and sets the signed session cookie for a right one. Every
// change is a POST that must come from the service's own pages (CrossSiteCheck) with the
// session's token in X-CSRF-Token. A command goes to the station's Ringside through the
// service that holds the station: this one's intake, or another service's through the
// relay; the answer waits for that service to confirm, at most CommandTimeoutMs.
class OperatorPages
{
public:
    static constexpr std::size_t MaxBody = 2048;
    static constexpr int CommandTimeoutMs = 1500;
    // Wrong keys waiting out their delay at once; beyond it they are refused at once (429).
    static constexpr int MaxDelayed = 8;

    // A station as the pages see it in the database.
    struct Station
    {
        enum class Status
        {
            Found,
            Missing,
            Unavailable,
        };
        Status status = Status::Missing;
        bool live = false;
        QString service; // the id of the service holding it
        bool remoteControl = false;
    };

    struct Hooks
    {
        // Any thread: the station's row.
        std::function<Station(const QString& name)> station;
        // Any thread: has this service's intake deliver; NoAnswer when it did not in time.
        std::function<StationCommand::Result(const StationCommand&, std::chrono::milliseconds)>
            deliver;
        // Any thread: has another service deliver; null where no service can reach another.
        std::function<StationCommand::Result(const QString& service, const StationCommand&,
                                             std::chrono::milliseconds)>
            send;
        // Writes one entry to the service's log.
        std::function<void(const QJsonObject&)> log;
    };

    explicit OperatorPages(Hooks hooks) : hooks(std::move(hooks)) {}

    // Set before the server listens. Without a key nobody signs in.
    void setKey(const QByteArray& operatorKey);
    void setServiceId(const QString& id) { ownId = id; }
    // Origins whose pages may send changes besides the service's own.
    void setOrigins(const QStringList& origins) { crossSite = CrossSiteCheck(origins); }
    void setSends(decltype(Hooks::send) send) { hooks.send = std::move(send); }

    void route(httplib::Server& server);
    // Whether a request of this method and path is one of the operator's POSTs.
    static bool takesBody(const std::string& method, const std::string& path);
    // Wakes the sign-ins waiting out a delay: the server is stopping.
    void stop() { stopping = true; }

private:
    void signIn(const httplib::Request& req, httplib::Response& res);
    void signOut(const httplib::Request& req, httplib::Response& res);
    void session(const httplib::Request& req, httplib::Response& res);
    void command(const httplib::Request& req, httplib::Response& res);
    // The session's id when the request carries a valid cookie; empty otherwise.
    QByteArray sessionOf(const httplib::Request& req) const;
    bool sameSite(const httplib::Request& req) const;
    void refuse(const httplib::Request& req, httplib::Response& res, int status,
                const QString& error, const QJsonObject& more = QJsonObject());
    void waitOut(qint64 ms) const;
    static qint64 steadyMs();

    QByteArray key;
    QString ownId;
    OperatorSession sessions{QByteArray()};
    CrossSiteCheck crossSite;
    SignInThrottle throttle;
    Hooks hooks;
    std::atomic<int> delayed{0};
    std::atomic<bool> stopping{false};
};
