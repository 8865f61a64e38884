// bench-query [SECONDS]
//
// Starts the query server on port 4667 beside a 60 Hz tick that writes every field it
// answers, then asks it one token at a time over 1, 8 and 64 connections, for SECONDS
// (default 5) each. Prints the answered tokens per second and the p50 and p99 round trip of
// one token. The peers are plain blocking sockets on threads of their own, so they share
// the machine's cores with the server.

#include "Game.h"
#include "QueryProtocol.h"
#include "RVClient.h"
#include "RVServer.h"
#include "Settings.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

int connectToServer()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(RVServer::Port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

// One peer: asks until `end`, recording each token's round trip in nanoseconds.
void ask(Clock::time_point recordFrom, Clock::time_point end, std::vector<long>* latencies,
         std::atomic<int>* failures)
{
    const int fd = connectToServer();
    if (fd < 0) {
        ++*failures;
        return;
    }
    const std::vector<QByteArray> list = requests();
    char answer[16];
    for (std::size_t i = 0;; ++i) {
        const QByteArray& request = list[i % list.size()];
        const auto start = Clock::now();
        if (start >= end)
            break;
        if (::send(fd, request.constData(), size_t(request.size()), 0) != request.size()) {
            ++*failures;
            break;
        }
        int got = 0;
        while (got < 16) {
            const auto n = ::recv(fd, answer + got, sizeof answer - got, 0);
            if (n <= 0)
                break;
            got += int(n);
        }
        if (got < 16) {
            ++*failures;
            break;
        }
        if (start >= recordFrom)
            latencies->push_back(
                std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
    }
    ::close(fd);
}

void runScenario(int connections, double seconds, const std::atomic<int>& ticks)
{
    const auto begin = Clock::now();
    const auto recordFrom = begin + std::chrono::milliseconds(300); // after the connects
    const auto end = recordFrom + std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::duration<double>(seconds));
    std::vector<std::vector<long>> latencies(connections);
    std::atomic<int> failures{0};
    const int ticksBefore = ticks.load();
    std::vector<std::thread> peers;
    for (int i = 0; i < connections; ++i)
        peers.emplace_back(ask, recordFrom, end, &latencies[i], &failures);
    for (auto& peer : peers)
        peer.join();
    const int ticksDuring = ticks.load() - ticksBefore;

    std::vector<long> all;
    for (const auto& list : latencies)
        all.insert(all.end(), list.begin(), list.end());
    std::sort(all.begin(), all.end());
    auto percentile = [&](double p) {
        return all.empty() ? 0.0
                           : all[std::min(all.size() - 1, std::size_t(p * all.size()))] / 1000.0;
    };
    std::printf("%11d %14.0f %10.1f %10.1f %10.1f %8d %8d\n", connections, all.size() / seconds,
                percentile(0.50), percentile(0.99), percentile(0.999), ticksDuring,
                failures.load());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 5.0;

    Game game;
    RVClient client(Settings::statsHost(), Settings::StatsPort);
    RVServer server(&game, &client, RVServer::Port);
    if (!server.isListening()) {
        std::fprintf(stderr, "bench-query: port %u is taken\n", unsigned(RVServer::Port));
        return 1;
    }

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

    std::printf("query server, %.1f s per run, record written at 60 Hz\n", seconds);
    std::printf("%11s %14s %10s %10s %10s %8s %8s\n", "connections", "tokens/s", "p50 us", "p99 us",
                "p99.9 us", "ticks", "failed");
    std::thread runs([&] {
        for (int connections : {1, 8, 64})
            runScenario(connections, seconds, ticks);
        QMetaObject::invokeMethod(&application, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    const int result = application.exec();
    runs.join();
    return result;
}
