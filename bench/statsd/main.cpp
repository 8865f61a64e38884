// bench-statsd: ringside-statsd under N simulated Ringside clients. Each client replays a
// recorded stretch of the demo series (demo-messages.txt: the bytes Ringside sent, eight
// seconds of play) over and over, at real time or faster; the messages between two "seconds"
// updates are spread evenly over that second. Reports the messages per second the service
// took, the p50/p99 delay from a message's arrival to the commit that stored it (from the
// service's /api/metrics), its CPU share and its resident memory.
//   bench-statsd [--seconds S] [--clients 1,16,64] [--speeds 1,4,0]   (speed 0: flat out)
//                [--services N] [--viewers M] [--db-delay MS] [--venue] [--balancer]
// With several services, or a delay to the database, the services share a throwaway
// PostgreSQL (reached through a delaying proxy on loopback when MS > 0), the clients are
// spread over them, and M viewers follow the series' pages as browsers do: a live stream
// each, or, when the service refuses one (every place taken), the page's poll every 3 s.
// A prober then asks /api/series/ID ten times a second: the page answer's p50/p99.
// With --venue every client names a station ("Setup 1".."Setup N") and the M viewers follow
// the venue board instead (/api/venue/events, or /api/venue every 3 s when refused a stream);
// twice a second one setup in turn sends a score text no other message sends, and each viewer
// notes when the board it receives first shows it: the figure-to-board delay's p50/p99.
//   bench-statsd --overlays [--stations 32] [--viewers 50] [--services N] [--seconds S]
// measures instead the overlays that follow stations through the service's feed. With
// --balancer the viewers of either reach the services through HAProxy, as at a venue.
#include "bench/statsd/Balancer.h"
#include "bench/statsd/DelayProxy.h"
#include "bench/statsd/OverlayLatency.h"
#include "protocol/MessageParser.h"
#include "statsd/tests/PostgresCluster.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

struct Timed
{
    qint64 ms; // time in the recording
    QByteArray bytes;
};

// The recording as messages with their times.
std::vector<Timed> loadRecording(qint64* length)
{
    QFile file(QStringLiteral(RINGSIDE_BENCH_MESSAGES));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    MessageParser parser;
    parser.append(file.readAll());
    std::vector<QByteArray> messages;
    std::vector<int> secondMarks; // indexes of the "seconds" updates
    Message message;
    while (parser.next(&message) == MessageParser::Result::Message) {
        QByteArray bytes = message.command + '\n';
        for (const QByteArray& argument : message.arguments)
            bytes += argument + '\n';
        if (message.command == "update" && message.arguments.value(1) == "seconds")
            secondMarks.push_back(int(messages.size()));
        messages.push_back(bytes);
    }
    std::vector<Timed> timed;
    for (size_t i = 0; i < messages.size(); ++i) {
        // The second this message falls in, and its place between the two marks around it.
        size_t s = 0;
        while (s + 1 < secondMarks.size() && secondMarks[s + 1] <= int(i))
            ++s;
        const int from = secondMarks.empty() ? 0 : secondMarks[s];
        const int to = s + 1 < secondMarks.size() ? secondMarks[s + 1] : int(messages.size());
        const qint64 ms = qint64(s) * 1000 + qint64(1000.0 * (int(i) - from) / qMax(1, to - from));
        timed.push_back({ms, messages[i]});
    }
    *length = qint64(qMax<size_t>(1, secondMarks.size() - 1)) * 1000;
    return timed;
}

QJsonObject getJson(quint16 port, const QString& path)
{
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(
        QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(port).arg(path))));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    const QJsonObject object = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return object;
}

// utime + stime of a process, in clock ticks.
qint64 cpuTicks(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return fields.value(11).toLongLong() + fields.value(12).toLongLong();
}

QByteArray statusField(qint64 pid, const QByteArray& name)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return QByteArray();
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(name + ':'))
            return line.mid(name.size() + 1).simplified();
    }
    return QByteArray();
}

struct Client
{
    std::unique_ptr<QTcpSocket> socket;
    size_t next = 0;
    qint64 lap = 0; // start of the current pass through the recording, in recording time
};

// Waits up to `ms` for `ready`, serving this process's events meanwhile: the delaying proxy
// lives here, and the services reach their database only while it runs.
bool waitUntil(const std::function<bool()>& ready, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!ready()) {
        if (clock.elapsed() >= ms)
            return false;
        QEventLoop pause;
        QTimer::singleShot(10, &pause, &QEventLoop::quit);
        pause.exec();
    }
    return true;
}

struct Setup
{
    int services = 1;
    int viewers = 0;
    double dbDelayMs = 0;
    bool venue = false;
    bool balanced = false;               // the viewers through HAProxy
    PostgresCluster* postgres = nullptr; // when the services share PostgreSQL
};

// The board's figure-to-board delays: probe n went out at sentMs[n]; each viewer notes the
// first board it receives that shows it.
struct BoardProbes
{
    std::vector<qint64> sentMs;
    std::vector<qint64> delays[2]; // on a stream, by polling
    int streaming = 0, polling = 0;

    // A viewer's received bytes: the probes they show for the first time count.
    void received(const QByteArray& bytes, std::vector<bool>* seen, qint64 nowMs, bool polled)
    {
        seen->resize(sentMs.size(), false);
        // Only the probes of the last ten seconds are looked for.
        for (size_t n = sentMs.size(); n-- > 0;) {
            if (nowMs - sentMs[n] > 10000)
                break;
            if ((*seen)[n] || !bytes.contains("\"probe-" + QByteArray::number(qulonglong(n)) + '"'))
                continue;
            (*seen)[n] = true;
            delays[polled].push_back(nowMs - sentMs[n]);
        }
    }
};

// One HTTP GET on a connection of its own; `done` gets the status and the body.
void fetchBody(quint16 port, const QByteArray& path, std::function<void(int, QByteArray)> done)
{
    auto* socket = new QTcpSocket;
    auto* answer = new QByteArray;
    QObject::connect(socket, &QTcpSocket::connected, [=] {
        socket->write("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    });
    QObject::connect(socket, &QTcpSocket::readyRead, [=] { *answer += socket->readAll(); });
    auto finish = [=] {
        const int status = answer->startsWith("HTTP/1.1 ") ? answer->mid(9, 3).toInt() : 0;
        done(status, answer->mid(answer->indexOf("\r\n\r\n") + 4));
        delete answer;
        socket->deleteLater();
    };
    QObject::connect(socket, &QTcpSocket::disconnected, finish);
    QObject::connect(socket, &QAbstractSocket::errorOccurred, [=] {
        if (socket->state() == QAbstractSocket::UnconnectedState)
            finish();
    });
    socket->connectToHost(QHostAddress::LocalHost, port);
}

// One HTTP GET on a connection of its own; `done` gets the status and the time taken.
void fetch(quint16 port, const QByteArray& path, std::function<void(int, qint64)> done)
{
    auto* socket = new QTcpSocket;
    auto* answer = new QByteArray;
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(socket, &QTcpSocket::connected, [=] {
        socket->write("GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    });
    QObject::connect(socket, &QTcpSocket::readyRead, [=] { *answer += socket->readAll(); });
    auto finish = [=] {
        const int status = answer->startsWith("HTTP/1.1 ") ? answer->mid(9, 3).toInt() : 0;
        done(status, clock->elapsed());
        delete answer;
        delete clock;
        socket->deleteLater();
    };
    QObject::connect(socket, &QTcpSocket::disconnected, finish);
    QObject::connect(socket, &QAbstractSocket::errorOccurred, [=] {
        if (socket->state() == QAbstractSocket::UnconnectedState)
            finish();
    });
    socket->connectToHost(QHostAddress::LocalHost, port);
}

void run(const std::vector<Timed>& recording, qint64 length, int clients, double speed, int seconds,
         bool quiet, const Setup& setup)
{
    static int runs = 0;
    ++runs;
    QTemporaryDir folder;
    // The proxy on a thread of its own, so that the clients' pacing does not add to its delay.
    QThread proxyThread;
    QObject proxyHome;
    proxyHome.moveToThread(&proxyThread);
    proxyThread.start();
    DelayProxy* proxy = nullptr;
    auto endProxy = qScopeGuard([&] {
        QMetaObject::invokeMethod(
            &proxyHome, [&] { delete proxy; }, Qt::BlockingQueuedConnection);
        proxyThread.quit();
        proxyThread.wait();
    });
    QString database = folder.filePath("series.sqlite");
    if (setup.postgres) {
        database = setup.postgres->createDatabase(QStringLiteral("bench%1").arg(runs));
        if (setup.dbDelayMs > 0) {
            const QUrl url(database);
            QMetaObject::invokeMethod(
                &proxyHome, [&] { proxy = new DelayProxy(quint16(url.port()), setup.dbDelayMs); },
                Qt::BlockingQueuedConnection);
            database.replace(QStringLiteral(":%1/").arg(url.port()),
                             QStringLiteral(":%1/").arg(proxy->port()));
        }
    }
    std::vector<std::unique_ptr<QProcess>> services;
    std::vector<quint16> ports, httpPorts;
    for (int s = 0; s < setup.services; ++s) {
        auto service = std::make_unique<QProcess>();
        service->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString logPath = folder.filePath(QStringLiteral("statsd%1.log").arg(s));
        service->start(
            QCoreApplication::applicationDirPath() + "/ringside-statsd",
            QStringList{"--port", "0", "--http-port", "0", "--database", database, "--log", logPath,
                        // every simulated setup and viewer comes from 127.0.0.1
                        "--max-connections", "1000", "--connections-per-peer", "1000",
                        "--http-connections-per-peer", "1000", "--streams-per-peer", "1000"} +
                (quiet ? QStringList{"--quiet"} : QStringList{}));
        QJsonObject listening;
        waitUntil(
            [&] {
                QFile log(logPath);
                if (log.open(QIODevice::ReadOnly))
                    listening = QJsonDocument::fromJson(log.readLine()).object();
                return !listening.isEmpty() || service->state() == QProcess::NotRunning;
            },
            15000);
        ports.push_back(quint16(listening["port"].toInt()));
        httpPorts.push_back(quint16(listening["httpPort"].toInt()));
        if (!ports.back() || !httpPorts.back()) {
            std::fprintf(stderr, "bench-statsd: a service did not start\n");
            return;
        }
        services.push_back(std::move(service));
    }
    // Behind HAProxy, as at a venue, the viewers reach the services only through it.
    Balancer balancer;
    std::vector<quint16> viewerPorts = httpPorts;
    if (setup.balanced) {
        std::vector<Balancer::Backend> backends;
        for (const quint16 port : httpPorts)
            backends.push_back({port, 0});
        if (!balancer.start(backends))
            return;
        viewerPorts = {balancer.httpPort()};
    }

    std::vector<Client> all(static_cast<size_t>(clients));
    QByteArrayList ids;
    for (size_t c = 0; c < all.size(); ++c) {
        all[c].socket = std::make_unique<QTcpSocket>();
        all[c].socket->connectToHost(QHostAddress::LocalHost, ports[c % ports.size()]);
        QByteArray greeting;
        QTcpSocket* socket = all[c].socket.get();
        waitUntil(
            [&] {
                greeting += socket->readAll();
                return greeting.count('\n') >= 2;
            },
            5000);
        ids << greeting.split('\n').value(1);
        if (setup.venue)
            socket->write("update\nnull\nstation\nSetup " + QByteArray::number(qulonglong(c + 1)) +
                          "\nupdate\nnull\nremoteControl\n0\n");
        // Clients are spread over the recording, as setups that started at different times.
        all[c].next = c * recording.size() / all.size();
        all[c].lap = -recording[all[c].next].ms;
    }
    QCoreApplication::processEvents();

    // The viewers: a stream each while the service grants one, else the page's poll. They
    // come two seconds in, once every series has been written.
    std::vector<std::unique_ptr<QTcpSocket>> streams;
    int streaming = 0, polling = 0;
    QTimer polls;
    std::vector<std::pair<quint16, QByteArray>> pollers;
    std::vector<qint64> pageMs;
    int pageErrors = 0;
    QTimer probe;
    int probes = 0;
    QElapsedTimer clock;
    BoardProbes board;
    std::vector<std::unique_ptr<std::vector<bool>>> seenBy; // per board viewer
    QTimer boardPolls, boardProbe;
    auto openBoardViewers = [&] {
        std::vector<quint16> pollingPorts;
        for (int v = 0; v < setup.viewers; ++v) {
            const quint16 http = viewerPorts[size_t(v) % viewerPorts.size()];
            streams.push_back(std::make_unique<QTcpSocket>());
            seenBy.push_back(std::make_unique<std::vector<bool>>());
            QTcpSocket* viewer = streams.back().get();
            std::vector<bool>* seen = seenBy.back().get();
            auto decided = std::make_shared<bool>(false);
            auto tail = std::make_shared<QByteArray>();
            QObject::connect(viewer, &QTcpSocket::connected, viewer, [viewer] {
                viewer->write("GET /api/venue/events HTTP/1.1\r\nHost: x\r\n\r\n");
            });
            QObject::connect(viewer, &QTcpSocket::readyRead, viewer, [=, &board, &clock] {
                const QByteArray bytes = viewer->readAll();
                if (!*decided) {
                    *decided = true;
                    if (!bytes.startsWith("HTTP/1.1 200")) {
                        ++board.polling;
                        viewer->abort();
                        // Polls /api/venue every 3 s, as the page does when refused.
                        auto* timer = new QTimer(viewer);
                        QObject::connect(timer, &QTimer::timeout, [=, &board, &clock] {
                            fetchBody(http, "/api/venue",
                                      [=, &board, &clock](int, QByteArray body) {
                                          board.received(body, seen, clock.elapsed(), true);
                                      });
                        });
                        timer->start(3000);
                        return;
                    }
                    ++board.streaming;
                }
                // A probe's text may straddle two reads.
                const QByteArray joined = *tail + bytes;
                board.received(joined, seen, clock.elapsed(), false);
                *tail = joined.right(32);
            });
            viewer->connectToHost(QHostAddress::LocalHost, http);
        }
        // A score text no other message sends, from one setup in turn, twice a second.
        QObject::connect(&boardProbe, &QTimer::timeout, [&] {
            const size_t n = board.sentMs.size();
            board.sentMs.push_back(clock.elapsed());
            all[n % all.size()].socket->write("scores\nprobe-" + QByteArray::number(qulonglong(n)) +
                                              "\n");
        });
        boardProbe.start(500);
    };
    auto openViewers = [&] {
        // All at once, answered as they come: a refused stream becomes a polling page.
        for (int v = 0; v < setup.viewers && !ids.isEmpty(); ++v) {
            const quint16 http = viewerPorts[size_t(v) % viewerPorts.size()];
            const QByteArray path = "/api/series/" + ids[v % ids.size()];
            streams.push_back(std::make_unique<QTcpSocket>());
            QTcpSocket* viewer = streams.back().get();
            auto decided = std::make_shared<bool>(false);
            QObject::connect(viewer, &QTcpSocket::connected, viewer, [viewer, path] {
                viewer->write("GET " + path + "/events HTTP/1.1\r\nHost: x\r\n\r\n");
            });
            QObject::connect(viewer, &QTcpSocket::readyRead, viewer,
                             [=, &streaming, &polling, &pollers] {
                                 const QByteArray bytes = viewer->readAll();
                                 if (*decided)
                                     return;
                                 *decided = true;
                                 if (bytes.startsWith("HTTP/1.1 200")) {
                                     ++streaming;
                                 } else {
                                     ++polling;
                                     pollers.emplace_back(http, path);
                                     viewer->abort();
                                 }
                             });
            viewer->connectToHost(QHostAddress::LocalHost, http);
        }
        // Each polling page asks every 3 s, the pages spread over those 3 s as browsers are.
        QObject::connect(&polls, &QTimer::timeout, [&pollers, next = size_t(0)]() mutable {
            if (pollers.empty())
                return;
            const auto poller = pollers[next++ % pollers.size()];
            fetch(poller.first, poller.second, [](int, qint64) {});
        });
        polls.start(qMax(1, 3000 / qMax(1, setup.viewers)));

        // The prober: what a new viewer waits for a page's data.
        QObject::connect(&probe, &QTimer::timeout, [&] {
            if (ids.isEmpty())
                return;
            const int n = probes++;
            fetch(httpPorts[size_t(n) % httpPorts.size()], "/api/series/" + ids[n % ids.size()],
                  [&](int status, qint64 ms) {
                      if (status == 200)
                          pageMs.push_back(ms);
                      else
                          ++pageErrors;
                  });
        });

        probe.start(100);
    };
    if (setup.venue)
        QTimer::singleShot(2000, openBoardViewers);
    else
        QTimer::singleShot(2000, openViewers);

    std::vector<qint64> cpuBefore;
    for (auto& service : services)
        cpuBefore.push_back(cpuTicks(service->processId()));
    clock.start();
    QEventLoop loop;
    QTimer pace;
    pace.setInterval(speed > 0 ? 16 : 1);
    QObject::connect(&pace, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        for (Client& client : all) {
            QByteArray batch;
            for (;;) {
                const Timed& message = recording[client.next];
                if (speed > 0 && double(client.lap + message.ms) / speed > double(now))
                    break;
                if (speed <= 0 && (client.socket->bytesToWrite() + batch.size()) > 256 * 1024)
                    break;
                batch += message.bytes;
                if (++client.next == recording.size()) {
                    client.next = 0;
                    client.lap += length;
                }
            }
            client.socket->write(batch);
        }
        if (now >= seconds * 1000)
            loop.quit();
    });
    pace.start();
    loop.exec();
    probe.stop();
    polls.stop();
    boardProbe.stop();
    const double wall = double(clock.elapsed()) / 1000.0;
    double cpu = 0;
    for (size_t s = 0; s < services.size(); ++s)
        cpu += double(cpuTicks(services[s]->processId()) - cpuBefore[s]) /
               double(sysconf(_SC_CLK_TCK)) / wall;
    // Lets the last batch reach the database.
    QTimer::singleShot(1500, &loop, &QEventLoop::quit);
    loop.exec();

    double messages = 0;
    int p50 = 0, p99 = 0;
    QByteArrayList memory;
    for (size_t s = 0; s < services.size(); ++s) {
        const QJsonObject metrics = getJson(httpPorts[s], "/api/metrics");
        messages += metrics["messages"].toDouble();
        const QJsonObject latency = metrics["commitLatencyMs"].toObject();
        p50 = qMax(p50, latency["p50"].toInt());
        p99 = qMax(p99, latency["p99"].toInt());
        memory << statusField(services[s]->processId(), "VmRSS") + " / " +
                      statusField(services[s]->processId(), "VmHWM");
    }
    std::printf("%5s  %7d  %6s  %11.0f  %8d  %8d  %7.1f %%  %s\n", quiet ? "quiet" : "full",
                clients, speed > 0 ? qPrintable(QString::number(speed) + "x") : "max",
                messages / wall, p50, p99, 100.0 * cpu, memory.join(", ").constData());
    if (setup.venue) {
        // Probes of the last ten seconds may not have reached every viewer before the end.
        std::printf("       venue board: %d stations on %d service(s) (%s), %d viewers (%d "
                    "streaming, %d polling), %zu probes\n",
                    clients, setup.services, setup.postgres ? "PostgreSQL" : "SQLite",
                    setup.viewers, board.streaming, board.polling, board.sentMs.size());
        for (const bool polled : {false, true}) {
            std::vector<qint64> delays = board.delays[polled];
            if (delays.empty())
                continue;
            std::sort(delays.begin(), delays.end());
            auto at = [&](double share) {
                return delays[std::min(delays.size() - 1, size_t(share * double(delays.size())))];
            };
            std::printf("         figure to board, %s: p50 %lld ms, p99 %lld ms, max %lld ms (%zu "
                        "sightings)\n",
                        polled ? "polling viewers" : "streaming viewers",
                        static_cast<long long>(at(0.5)), static_cast<long long>(at(0.99)),
                        static_cast<long long>(delays.back()), delays.size());
        }
    } else if (setup.services > 1 || setup.viewers > 0 || setup.dbDelayMs > 0) {
        std::sort(pageMs.begin(), pageMs.end());
        auto at = [&](double share) {
            return pageMs.empty()
                       ? qint64(-1)
                       : pageMs[std::min(pageMs.size() - 1, size_t(share * double(pageMs.size())))];
        };
        std::printf("       %d services, database %.1f ms away, %d viewers (%d streaming, %d "
                    "polling): page p50 %lld ms, p99 %lld ms, %d of %zu page requests failed\n",
                    setup.services, setup.dbDelayMs, setup.viewers, streaming, polling,
                    static_cast<long long>(at(0.5)), static_cast<long long>(at(0.99)), pageErrors,
                    pageMs.size() + size_t(pageErrors));
    }
    std::fflush(stdout);
    pace.stop();
    for (Client& client : all)
        client.socket->abort();
    for (auto& stream : streams)
        stream->abort();
    for (auto& service : services) {
        service->terminate();
        QProcess* ending = service.get();
        waitUntil([ending] { return ending->state() == QProcess::NotRunning; }, 15000);
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption secondsOption("seconds", "Seconds per run (default 20).", "S", "20");
    const QCommandLineOption clientsOption("clients", "Client counts (default 1,16,64).", "LIST",
                                           "1,16,64");
    const QCommandLineOption speedsOption(
        "speeds", "Replay speeds, 1 for real time, 0 flat out (default 1,4,0).", "LIST", "1,4,0");
    const QCommandLineOption logOption(
        "log", "The service's log: quiet (--quiet), full (every message) or both (default quiet).",
        "KIND", "quiet");
    const QCommandLineOption servicesOption(
        "services", "Services sharing one throwaway PostgreSQL (default 1: SQLite).", "N", "1");
    const QCommandLineOption viewersOption("viewers", "Page viewers (default 0).", "M", "0");
    const QCommandLineOption delayOption(
        "db-delay", "Milliseconds each way to the database (PostgreSQL; default 0).", "MS", "0");
    const QCommandLineOption venueOption(
        "venue", "Every client names a station and the viewers follow the venue board: the "
                 "figure-to-board delay.");
    const QCommandLineOption overlaysOption(
        "overlays", "Measure the overlays following stations through the feed instead.");
    const QCommandLineOption stationsOption("stations", "Stations for --overlays (default 32).",
                                            "N", "32");
    const QCommandLineOption balancerOption(
        "balancer", "The viewers reach the services through HAProxy, as at a venue.");
    parser.addOptions({secondsOption, clientsOption, speedsOption, logOption, servicesOption,
                       viewersOption, delayOption, venueOption, overlaysOption, stationsOption,
                       balancerOption});
    parser.process(app);

    Setup setup;
    setup.services = qMax(1, parser.value(servicesOption).toInt());
    setup.viewers = qMax(0, parser.value(viewersOption).toInt());
    setup.dbDelayMs = qMax(0.0, parser.value(delayOption).toDouble());
    setup.venue = parser.isSet(venueOption);
    setup.balanced = parser.isSet(balancerOption);
    PostgresCluster postgres;
    if (setup.services > 1 || setup.dbDelayMs > 0) {
        if (!postgres.start()) {
            std::fprintf(stderr, "bench-statsd: PostgreSQL: %s\n", qPrintable(postgres.why()));
            return 1;
        }
        setup.postgres = &postgres;
    }

    if (parser.isSet(overlaysOption)) {
        measureOverlayLatency(setup.postgres ? postgres.createDatabase(QStringLiteral("overlays"))
                                             : QString(),
                              setup.services, qMax(1, parser.value(stationsOption).toInt()),
                              parser.isSet(viewersOption) ? setup.viewers : 50,
                              qMax(3, parser.value(secondsOption).toInt()), setup.balanced);
        return 0;
    }

    qint64 length = 0;
    const std::vector<Timed> recording = loadRecording(&length);
    if (recording.empty()) {
        std::fprintf(stderr, "bench-statsd: cannot read %s\n", RINGSIDE_BENCH_MESSAGES);
        return 1;
    }
    std::printf("recording: %zu messages in %lld s (%.0f a second for one client)\n",
                recording.size(), length / 1000, recording.size() * 1000.0 / double(length));
    std::printf(
        "log    clients   speed  messages/s  p50 (ms)  p99 (ms)  CPU share  memory (RSS / peak)\n");
    for (const QString& clients : parser.value(clientsOption).split(',')) {
        for (const QString& speed : parser.value(speedsOption).split(',')) {
            for (const bool quiet : {true, false}) {
                const QString kind = parser.value(logOption);
                if (kind == "both" || (kind == "quiet") == quiet)
                    run(recording, length, clients.toInt(), speed.toDouble(),
                        parser.value(secondsOption).toInt(), quiet, setup);
            }
        }
    }
    return 0;
}
