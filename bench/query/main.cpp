// bench-query [SECONDS]
//
// Starts the query server (on a port of the system's choosing) beside a 60 Hz tick that
// writes every field it answers, then asks it one token at a time over 1, 8 and 64
// connections, for SECONDS (default 5) each. Prints the answered tokens per second and the
// p50, p99 and p99.9 round trip of one token.
//
// The peers work as redis-benchmark's do: one thread drives every connection through epoll,
// each connection has one request in flight (pipelining 1) and sends the next as soon as its
// 16-byte answer is in. Beside the server, the same run starts its own redis-server (Debian's
// redis-server and redis-tools; a free 127.0.0.1 port, nothing saved) and runs
// `redis-benchmark -t ping` at 8 and 64 connections, and prints the server's answers per
// second as a share of redis's. Without those programs that comparison is left out.

#include "config/Settings.h"
#include "game/Game.h"
#include "net/QueryProtocol.h"
#include "net/RVClient.h"
#include "net/RVServer.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <string>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Every key, each request one answered token.
std::vector<QByteArray> requests()
{
    std::vector<QByteArray> list;
    for (const char* key : QueryProtocol::GameKeys)
        list.push_back(QByteArray(key) + '\0');
    for (int p = 1; p <= 4; ++p)
        for (const char* key : QueryProtocol::FigureKeys)
            list.push_back(QByteArray("p") + char('0' + p) + '\0' + key + '\0');
    return list;
}

int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

struct Run
{
    double answersPerSecond = 0;
    double p50 = 0, p99 = 0, p999 = 0; // microseconds
    int failures = 0;
};

// One connection of the event loop: its request in flight and the answer's bytes so far.
struct Peer
{
    int fd = -1;
    std::size_t next = 0; // the request to send next
    int got = 0;
    Clock::time_point sent;
};

// All connections from one thread, each with one request in flight.
Run ask(quint16 port, int connections, double seconds)
{
    Run run;
    const std::vector<QByteArray> list = requests();
    const int poller = epoll_create1(EPOLL_CLOEXEC);
    std::vector<Peer> peers(connections);
    auto send = [&](Peer& peer) {
        const QByteArray& request = list[peer.next++ % list.size()];
        peer.got = 0;
        peer.sent = Clock::now();
        return ::send(peer.fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) ==
               request.size();
    };
    for (int i = 0; i < connections; ++i) {
        Peer& peer = peers[i];
        peer.fd = connectTo(port);
        peer.next = std::size_t(i) * 7; // the peers ask different keys at any moment
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.u32 = std::uint32_t(i);
        if (peer.fd < 0 || epoll_ctl(poller, EPOLL_CTL_ADD, peer.fd, &event) != 0) {
            ++run.failures;
            peer.fd = -1;
        }
    }

    const auto begin = Clock::now();
    const auto recordFrom = begin + std::chrono::milliseconds(300); // a warm-up
    const auto end = recordFrom + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
    std::vector<long> latencies;
    latencies.reserve(std::size_t(seconds * 400000));
    for (Peer& peer : peers)
        if (peer.fd >= 0 && !send(peer))
            ++run.failures;
    epoll_event events[128];
    char answer[64];
    while (Clock::now() < end) {
        const int ready = epoll_wait(poller, events, 128, 100);
        for (int k = 0; k < ready; ++k) {
            Peer& peer = peers[events[k].data.u32];
            const auto n = ::recv(peer.fd, answer, sizeof answer, 0);
            if (n <= 0) {
                ++run.failures;
                epoll_ctl(poller, EPOLL_CTL_DEL, peer.fd, nullptr);
                continue;
            }
            peer.got += int(n);
            if (peer.got < QueryProtocol::ReplySize)
                continue;
            const auto now = Clock::now();
            if (peer.sent >= recordFrom && now < end)
                latencies.push_back(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(now - peer.sent).count());
            if (!send(peer))
                ++run.failures;
        }
    }
    for (Peer& peer : peers)
        if (peer.fd >= 0)
            ::close(peer.fd);
    ::close(poller);

    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&](double p) {
        return latencies.empty()
                   ? 0.0
                   : latencies[std::min(latencies.size() - 1, std::size_t(p * latencies.size()))] /
                         1000.0;
    };
    run.answersPerSecond = latencies.size() / seconds;
    run.p50 = percentile(0.50);
    run.p99 = percentile(0.99);
    run.p999 = percentile(0.999);
    return run;
}

// A port nobody listens on right now, for redis-server.
quint16 freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

pid_t spawn(const std::vector<std::string>& words, bool quiet)
{
    std::vector<char*> argv;
    std::vector<std::string> copy = words;
    for (auto& word : copy)
        argv.push_back(&word[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (quiet)
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed ? 0 : pid;
}

// redis-server on its own port, with no persistence, for as long as the object lives.
class RedisServer
{
public:
    bool start()
    {
        port = freePort();
        pid = spawn({"redis-server", "--bind", "127.0.0.1", "--port", std::to_string(port),
                     "--save", "", "--appendonly", "no", "--daemonize", "no", "--loglevel",
                     "warning", "--dir", "/tmp"},
                    true);
        if (!pid)
            return false;
        for (int k = 0; k < 500; ++k) { // it listens within moments
            const int fd = connectTo(port);
            if (fd >= 0) {
                ::close(fd);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    ~RedisServer()
    {
        if (pid) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    quint16 port = 0;

private:
    pid_t pid = 0;
};

// redis-benchmark's requests per second for each of its ping tests, from its CSV output.
std::map<std::string, double> redisPing(quint16 port, int connections, long requests)
{
    std::map<std::string, double> rates;
    const std::string command = "redis-benchmark -h 127.0.0.1 -p " + std::to_string(port) + " -c " +
                                std::to_string(connections) + " -n " + std::to_string(requests) +
                                " -P 1 -t ping --csv 2>/dev/null";
    FILE* output = popen(command.c_str(), "r");
    if (!output)
        return rates;
    char line[512];
    while (std::fgets(line, sizeof line, output)) {
        // "PING_INLINE","40950.04",...
        char test[64];
        double rate = 0;
        if (std::sscanf(line, "\"%63[^\"]\",\"%lf\"", test, &rate) == 2)
            rates[test] = rate;
    }
    pclose(output);
    return rates;
}

void printRun(int connections, const Run& run, int ticks)
{
    std::printf("%11d %14.0f %10.1f %10.1f %10.1f %8d %8d\n", connections, run.answersPerSecond,
                run.p50, run.p99, run.p999, ticks, run.failures);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 5.0;

    Game game;
    RVClient client(Settings::statsHost(), Settings::StatsPort, Settings::statsPageBaseUrl());
    RVServer server(&game, &client, 0);
    if (!server.isListening()) {
        std::fprintf(stderr, "bench-query: the server does not listen\n");
        return 1;
    }
    const quint16 port = server.serverPort();

    // The tick: every field the server answers, rewritten 60 times a second.
    std::atomic<int> ticks{0};
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const std::uint32_t k = std::uint32_t(++ticks);
        game.menu.update(std::uint8_t(k));
        game.stage.update(k % 2 ? 36 : 28);
        game.secondsLeft.update(480 - k % 480);
        game.seconds = k / 60;
        for (Player& p : game.players) {
            p.stocks.update(k % 5);
            p.suicides.update(k % 3);
            p.damage.update(k * 0.5f);
            for (auto& counter : p.kills)
                counter.update(k % 7);
            p.actions = k * 1.5;
            p.apm = k * 0.25;
            p.dpm = k * 0.125;
            p.rolls = int(k);
            p.spotDodges = int(k);
            p.airDodges = int(k);
            p.shieldedFraction = (k % 100) / 100.0;
            p.averageDistance = k * 0.01;
            p.closestFraction = (k % 100) / 100.0;
            p.aboveFraction = (k % 100) / 100.0;
        }
    });
    tick.start(1000 / 60);

    std::printf("query server, %.1f s per run, record written at 60 Hz, one client thread\n",
                seconds);
    std::printf("%11s %14s %10s %10s %10s %8s %8s\n", "connections", "answers/s", "p50 us",
                "p99 us", "p99.9 us", "ticks", "failed");
    std::thread runs([&] {
        std::map<int, double> ours;
        for (int connections : {1, 8, 64}) {
            // The server serves at most 64 connections: the last run's must have gone.
            for (int waited = 0; waited < 500; ++waited) {
                int threads = 0;
                QMetaObject::invokeMethod(
                    &server, [&server] { return server.threadCount(); },
                    Qt::BlockingQueuedConnection, &threads);
                if (threads == 0)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            const int before = ticks.load();
            const Run run = ask(port, connections, seconds);
            ours[connections] = run.answersPerSecond;
            printRun(connections, run, ticks.load() - before);
        }

        RedisServer redis;
        if (!redis.start()) {
            std::printf("no redis-server to compare with (Debian's redis-server, redis-tools)\n");
        } else {
            std::printf("\nbeside redis-benchmark -t ping -P 1 (redis-server on port %u)\n",
                        unsigned(redis.port));
            std::printf("%11s %14s %14s %14s %12s\n", "connections", "ours/s", "PING_INLINE/s",
                        "PING_MBULK/s", "ours/redis");
            for (int connections : {8, 64}) {
                // About as many requests as ours answered in the same time.
                const long requests = std::max(20000L, long(ours[connections] * seconds));
                const auto rates = redisPing(redis.port, connections, requests);
                double best = 0;
                for (const auto& rate : rates)
                    best = std::max(best, rate.second);
                const auto at = [&](const char* test) {
                    const auto found = rates.find(test);
                    return found == rates.end() ? 0.0 : found->second;
                };
                std::printf("%11d %14.0f %14.0f %14.0f %11.2fx\n", connections, ours[connections],
                            at("PING_INLINE"), at("PING_MBULK"),
                            best > 0 ? ours[connections] / best : 0.0);
                std::fflush(stdout);
            }
            std::printf("(the share is taken of the faster of redis's two ping tests; goal: at "
                        "least 0.5x at both)\n");
        }
        QMetaObject::invokeMethod(&application, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    const int result = application.exec();
    runs.join();
    return result;
}
