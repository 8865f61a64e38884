// bench-abuse-listeners: the attacks on Ringside's own listeners, replayed against the built
// program with the stand-in emulator and service, on loopback only, bounded in count and time.
//   build/bin/bench-abuse-listeners [--seconds S] [--nofile N] [--query Q] [--feed F]
// Ringside takes its fixed ports 4667 and 4668: run it in a network namespace of its own,
//   unshare --net --pid --fork --mount-proc bash -c 'ip link set lo up;
//   build/bin/bench-abuse-listeners'
// 1. Idle connections: Ringside under an open-files limit of N (default 256) while Q idle
//    connections (default 1000) hold the query port and F (default 100) the feed, each
//    WebSocket with its handshake done and nothing ever read, for S seconds (default 10).
//    Every second: alive or not, resident memory, descriptors, threads, what a new query
//    client gets. Then the load goes: the answer time of a new client, and whether the
//    figures still move (tracking).
// 2. Pings never read: a second Ringside with no game to track; 4 clients send WebSocket
//    pings and never read the pongs, each up to 256 MiB or S seconds. Resident memory before,
//    at its peak and after, what each client got through before it was dropped.
// 3. Origins: the feed's answer to handshakes from a foreign page, a file and a program.
#include "bench/common/BenchStandIns.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr quint16 QueryPort = 4667;
constexpr quint16 FeedPort = 4668;

int fail(const char* why)
{
    std::fprintf(stderr, "bench-abuse-listeners: %s\n", why);
    return 1;
}

// A loopback connection; non-blocking ones may still be on their way.
int connectTo(quint16 port, bool blocking, int receiveBuffer = 0)
{
    const int fd =
        ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Receives up to `size` bytes within `ms`; fewer when the connection ends or time runs out.
QByteArray receive(int fd, int size, int ms, bool* ended = nullptr)
{
    QByteArray got;
    QElapsedTimer clock;
    clock.start();
    if (ended)
        *ended = false;
    while (got.size() < size && clock.elapsed() < ms) {
        pollfd waiting{fd, POLLIN, 0};
        if (::poll(&waiting, 1, int(ms - clock.elapsed())) <= 0)
            break;
        char buffer[4096];
        const auto n =
            ::recv(fd, buffer, size_t(std::min<int>(sizeof buffer, size - got.size())), 0);
        if (n <= 0) {
            if (ended)
                *ended = true;
            break;
        }
        got.append(buffer, int(n));
    }
    return got;
}

// One query from a new client: the answer's text and the time from connecting to it, or why
// there was none.
struct Probe
{
    QByteArray answer;
    double ms = -1;
    QString outcome; // "answered", "closed", "no answer"
};

Probe probe(const QByteArray& tokens, int replies)
{
    Probe result;
    QElapsedTimer clock;
    clock.start();
    const int fd = connectTo(QueryPort, true);
    if (fd < 0) {
        result.outcome = QStringLiteral("cannot connect");
        return result;
    }
    ::send(fd, tokens.constData(), size_t(tokens.size()), MSG_NOSIGNAL);
    bool ended = false;
    const QByteArray got = receive(fd, 16 * replies, 5000, &ended);
    ::close(fd);
    if (got.size() == 16 * replies) {
        result.ms = clock.nsecsElapsed() / 1e6;
        result.outcome = QStringLiteral("answered");
        result.answer = got;
    } else {
        result.outcome = ended ? QStringLiteral("closed") : QStringLiteral("no answer");
    }
    return result;
}

QString describe(const Probe& probe)
{
    return probe.ms >= 0 ? QStringLiteral("answered in %1 ms").arg(probe.ms, 0, 'f', 2)
                         : probe.outcome;
}

// What the tracking shows: the clock, the scene, the stage and a few figures of port 1.
QByteArray figures()
{
    QByteArray tokens;
    for (const char* token : {"seconds", "secondsLeft", "menu", "stage"})
        tokens.append(token).append('\0');
    for (const char* key : {"damage", "actions", "stocks"})
        tokens.append("p1").append('\0').append(key).append('\0');
    return probe(tokens, 7).answer;
}

QByteArray handshake(const QByteArray& origin)
{
    QByteArray request = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                         "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                         "Sec-WebSocket-Version: 13\r\n";
    if (!origin.isNull())
        request += "Origin: " + origin + "\r\n";
    return request + "\r\n";
}

// The feed's status line for a handshake with this Origin (null: none).
QByteArray feedAnswer(const QByteArray& origin)
{
    const int fd = connectTo(FeedPort, true);
    if (fd < 0)
        return "cannot connect";
    const QByteArray request = handshake(origin);
    ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    const QByteArray got = receive(fd, 4096, 5000);
    ::close(fd);
    return got.left(got.indexOf("\r\n"));
}

// Ringside as users start it, under an open-files limit.
class Ringside
{
public:
    bool start(const QString& bin, int nofile, const QProcessEnvironment& environment)
    {
        process.setProcessEnvironment(environment);
        process.setWorkingDirectory(bin + "/..");
        process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
        process.start(QStringLiteral("prlimit"),
                      {QStringLiteral("--nofile=%1:%1").arg(nofile), "--", bin + "/ringside"});
        if (!process.waitForStarted(20000))
            return false;
        QElapsedTimer clock;
        clock.start();
        QByteArray said;
        while (clock.elapsed() < 20000 && process.state() == QProcess::Running) {
            process.waitForReadyRead(100);
            said += process.readAllStandardError();
            if (said.contains("Feed on ") && probe(QByteArray("menu\0", 5), 1).ms >= 0)
                return true;
        }
        std::fprintf(stderr, "%s", said.constData());
        return false;
    }
    ~Ringside()
    {
        process.terminate();
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished();
    }
    bool alive()
    {
        // Nothing runs our event loop: let the process object hear of an end now. A process
        // that has ended but not yet been reaped shows as a zombie.
        process.waitForFinished(0);
        if (process.state() != QProcess::Running)
            return false;
        QFile status(QStringLiteral("/proc/%1/stat").arg(pid()));
        if (!status.open(QIODevice::ReadOnly))
            return false;
        const QByteArray stat = status.readAll();
        return stat.mid(stat.lastIndexOf(')') + 2, 1) != "Z";
    }
    qint64 pid() const { return process.processId(); }
    QString exit()
    {
        process.waitForFinished(1000);
        return QStringLiteral("ended: exit status %1, %2; said: %3")
            .arg(process.exitCode())
            .arg(process.exitStatus() == QProcess::CrashExit ? "crashed" : "normal")
            .arg(QString::fromLocal8Bit(process.readAllStandardError().right(300)));
    }
    long residentKiB() const { return statusField("VmRSS:"); }
    long threads() const { return statusField("Threads:"); }
    int descriptors() const
    {
        return QDir(QStringLiteral("/proc/%1/fd").arg(pid()))
            .entryList(QDir::System | QDir::NoDotAndDotDot)
            .size();
    }

private:
    long statusField(const char* name) const
    {
        QFile status(QStringLiteral("/proc/%1/status").arg(pid()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith(name))
                return line.mid(int(qstrlen(name))).trimmed().split(' ').value(0).toLong();
        }
        return -1;
    }

    QProcess process;
};

QProcessEnvironment ringsideEnvironment(const QString& statsHost)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("RINGSIDE_STATS_HOST", statsHost);
    environment.insert("RINGSIDE_FEED_LISTEN", "127.0.0.1:4668");
    environment.remove("RINGSIDE_QUERY_LISTEN");
    environment.remove("RINGSIDE_FEED_ORIGINS");
    return environment;
}

// Idle connections on both ports under a low open-files limit.
bool idleConnections(const QString& bin, const BenchStandIns& standIns, int seconds, int nofile,
                     int queryCount, int feedCount)
{
    std::printf("== idle connections: %d on the query port, %d on the feed, open files %d, %d s\n",
                queryCount, feedCount, nofile, seconds);
    Ringside ringside;
    if (!ringside.start(bin, nofile, ringsideEnvironment(standIns.host())))
        return fail("ringside did not start"), false;
    QElapsedTimer waiting;
    waiting.start();
    QByteArray before = figures();
    while (figures() == before && waiting.elapsed() < 20000)
        QThread::msleep(200);
    std::printf("before: resident %ld KiB, %d descriptors, %ld threads, a query %s, tracking %s\n",
                ringside.residentKiB(), ringside.descriptors(), ringside.threads(),
                qPrintable(describe(probe(QByteArray("menu\0", 5), 1))),
                figures() != before ? "yes" : "no figure moved in 20 s");

    std::vector<int> query;
    std::vector<int> feed;
    for (int k = 0; k < queryCount; ++k)
        query.push_back(connectTo(QueryPort, false));
    const QByteArray request = handshake(QByteArray());
    for (int k = 0; k < feedCount; ++k) {
        const int fd = connectTo(FeedPort, true, 4096);
        if (fd >= 0)
            ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        feed.push_back(fd);
    }
    long peak = 0;
    for (int second = 1; second <= seconds; ++second) {
        QThread::msleep(1000);
        if (!ringside.alive()) {
            std::printf("%2d s: RINGSIDE %s\n", second, qPrintable(ringside.exit()));
            return false;
        }
        peak = std::max(peak, ringside.residentKiB());
        std::printf("%2d s: alive, resident %ld KiB, %d descriptors, %ld threads, a new query "
                    "client: %s\n",
                    second, ringside.residentKiB(), ringside.descriptors(), ringside.threads(),
                    qPrintable(describe(probe(QByteArray("menu\0", 5), 1))));
    }
    int closedByRingside = 0;
    int open = 0;
    for (int fd : query) {
        char byte;
        const auto n = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN))
            ++closedByRingside;
        else
            ++open;
    }
    std::printf("query connections: %d closed by Ringside, %d still open or waiting\n",
                closedByRingside, open);
    for (int fd : query)
        ::close(fd);
    for (int fd : feed)
        ::close(fd);

    QThread::msleep(1000);
    const Probe after = probe(QByteArray("menu\0", 5), 1);
    before = figures();
    waiting.restart();
    while (figures() == before && waiting.elapsed() < 20000)
        QThread::msleep(200);
    const bool tracking = figures() != before;
    std::printf("after: %s, resident %ld KiB (peak %ld), %d descriptors, %ld threads, a query %s, "
                "tracking %s\n",
                ringside.alive() ? "alive" : "DEAD", ringside.residentKiB(), peak,
                ringside.descriptors(), ringside.threads(), qPrintable(describe(after)),
                tracking ? "yes" : "NO");
    return ringside.alive() && after.ms >= 0 && tracking;
}

// Pings whose pongs are never read, with no game running.
bool pingFlood(const QString& bin, const BenchStandIns& standIns, int seconds)
{
    constexpr int Clients = 4;
    constexpr qint64 Limit = 256LL * 1024 * 1024;
    std::printf("== pings never read: %d clients, up to %lld MiB or %d s each, no game\n", Clients,
                Limit >> 20, seconds);
    QProcessEnvironment environment = ringsideEnvironment(standIns.host());
    environment.insert("RINGSIDE_EMULATOR_NAMES", "no-such-emulator");
    Ringside ringside;
    if (!ringside.start(bin, 1024, environment))
        return fail("ringside did not start"), false;
    QThread::msleep(1000);
    const long before = ringside.residentKiB();

    QByteArray ping("\x89\xfd\0\0\0\0", 6); // masked with zeros: the payload as it is
    ping.append(125, 'p');
    QByteArray burst;
    for (int k = 0; k < 512; ++k)
        burst += ping;
    std::atomic<qint64> sent[Clients];
    std::atomic<qint64> droppedAfterMs[Clients];
    std::vector<std::thread> flooders;
    for (int c = 0; c < Clients; ++c) {
        sent[c] = 0;
        droppedAfterMs[c] = -1;
        flooders.emplace_back([&, c] {
            const int fd = connectTo(FeedPort, true, 4096);
            const QByteArray request = handshake(QByteArray());
            ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
            // The answer and the snapshot stay unread, like the pongs.
            QElapsedTimer clock;
            clock.start();
            while (sent[c] < Limit && clock.elapsed() < seconds * 1000) {
                pollfd waiting{fd, POLLOUT, 0};
                if (::poll(&waiting, 1, 200) <= 0)
                    continue;
                const auto n = ::send(fd, burst.constData(), size_t(burst.size()),
                                      MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                    continue;
                if (n <= 0) {
                    droppedAfterMs[c] = clock.elapsed();
                    break;
                }
                sent[c] += n;
            }
            ::close(fd);
        });
    }
    long peak = before;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < seconds * 1000 + 2000) {
        peak = std::max(peak, ringside.residentKiB());
        bool running = false;
        for (int c = 0; c < Clients; ++c)
            running = running || (droppedAfterMs[c] < 0 && sent[c] < Limit);
        if (!running || !ringside.alive())
            break;
        QThread::msleep(100);
    }
    for (auto& flooder : flooders)
        flooder.join();
    QThread::msleep(500);
    for (int c = 0; c < Clients; ++c) {
        std::printf("client %d: %.1f MiB of pings sent, %s\n", c + 1, sent[c] / 1048576.0,
                    droppedAfterMs[c] >= 0
                        ? qPrintable(QStringLiteral("dropped by Ringside after %1 ms")
                                         .arg(droppedAfterMs[c].load()))
                        : "NOT dropped");
    }
    const Probe after = probe(QByteArray("menu\0", 5), 1);
    std::printf("resident: %ld KiB before, %ld KiB at the peak, %ld KiB after; a query %s; the "
                "feed %s\n",
                before, peak, ringside.residentKiB(), qPrintable(describe(after)),
                feedAnswer(QByteArray()).constData());
    bool dropped = true;
    for (int c = 0; c < Clients; ++c)
        dropped = dropped && droppedAfterMs[c] >= 0;

    // The Origin check, against the same Ringside.
    std::printf("== origins\n");
    bool refused = true;
    const char* const origins[] = {"http://evil.example",
                                   "http://localhost.evil.example",
                                   "null",
                                   "file://",
                                   "http://127.0.0.1:8080",
                                   nullptr};
    for (const char* origin : origins) {
        const QByteArray status = feedAnswer(origin ? QByteArray(origin) : QByteArray());
        std::printf("%-30s %s\n", origin ? origin : "(no Origin)", status.constData());
        const bool foreign = origin && QByteArray(origin).contains("evil");
        refused = refused && status.contains(foreign ? " 403 " : " 101 ");
    }
    return ringside.alive() && dropped && after.ms >= 0 && refused;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    int seconds = 10;
    int nofile = 256;
    int queryCount = 1000;
    int feedCount = 100;
    for (int i = 1; i + 1 < argc; i += 2) {
        const int value = atoi(argv[i + 1]);
        if (qstrcmp(argv[i], "--seconds") == 0)
            seconds = std::clamp(value, 1, 120);
        else if (qstrcmp(argv[i], "--nofile") == 0)
            nofile = std::clamp(value, 64, 65536);
        else if (qstrcmp(argv[i], "--query") == 0)
            queryCount = std::clamp(value, 0, 5000);
        else if (qstrcmp(argv[i], "--feed") == 0)
            feedCount = std::clamp(value, 0, 1000);
    }
    // Our own end of every connection.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, rlim_t(queryCount + feedCount + 1024));
    setrlimit(RLIMIT_NOFILE, &limit);

    const QString bin = QFileInfo(QCoreApplication::applicationFilePath()).absolutePath();
    BenchStandIns standIns;
    if (!standIns.start(bin, "abuse"))
        return fail(qPrintable(standIns.errorString()));
    const bool held = idleConnections(bin, standIns, seconds, nofile, queryCount, feedCount);
    const bool bounded = pingFlood(bin, standIns, seconds);
    std::printf("== %s\n", held && bounded ? "every listener held" : "A LISTENER GAVE WAY");
    return held && bounded ? 0 : 1;
}
