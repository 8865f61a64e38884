/*
 * Measures how long a value written by a setup takes to reach the overlay viewers through one or
 * more service processes. It starts the services and, if asked, the balancer, connects setups and
 * viewers, sends numbered values at a steady pace, then a reset per station, and prints
 * percentiles and the services' CPU share. Everything runs on one thread: the viewers' handlers
 * run while pause spins the event loop, and they match each value with its send time by its
 * number.
 */
#include "bench/statsd/OverlayLatency.h"

#include "bench/statsd/Balancer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

constexpr int StepMs = 50;

// Waits in a nested event loop instead of sleeping, because queued writes leave and viewers'
// frames arrive only while events are processed.
void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Service
{
    std::unique_ptr<QProcess> process;
    quint16 port = 0;
    quint16 httpPort = 0;
    quint16 feedPort = 0;
};

// The message handlers keep pointers to these, so the vector that holds them must not be resized
// once they are connected.
struct Viewer
{
    std::unique_ptr<QWebSocket> socket;
    int station = 0;
    qint64 seen = 0; // the highest value shown so far
    bool live = false;
};

// The CPU time a process has used, in clock ticks.
qint64 cpuTicks(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    // The name may itself contain blanks or parentheses, hence the search for the last one. The
    // state is then fields[0], utime fields[11] and stime fields[12].
    const QByteArray line = file.readAll();
    // After the name in parentheses: state, then 10 fields before utime and stime.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : 0;
}

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(share * double(values.size())))];
}

} // namespace

// services and stations must be at least 1, as setups and viewers are dealt out modulo these. With
// an empty database name all services share one SQLite file in the temporary folder.
void measureOverlayLatency(const QString& database, int services, int stations, int viewers,
                           int seconds, bool balanced)
{
    QTemporaryDir folder;
    std::vector<Service> all;
    for (int s = 0; s < services; ++s) {
        Service service;
        service.process = std::make_unique<QProcess>();
        service.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString log = folder.filePath(QStringLiteral("overlays%1.log").arg(s));
        // Port 0 leaves the choice to the service, which reports its ports in the first line of
        // its log. All setups and viewers come from one address, so the limit per peer has to
        // cover them together.
        service.process->start(QCoreApplication::applicationDirPath() + "/ringside-statsd",
                               {"--port", "0", "--http-port", "0", "--feed-port", "0", "--database",
                                database.isEmpty() ? folder.filePath("series.sqlite") : database,
                                "--log", log, "--quiet", "--connections-per-peer", "1000",
                                "--max-connections", "1000"});
        QElapsedTimer waited;
        waited.start();
        QJsonObject listening;
        // A log that is missing or whose first line is still incomplete parses to an empty object
        // and is read again, until 15 s have passed or the process has ended.
        while (listening.isEmpty() && waited.elapsed() < 15000 &&
               service.process->state() != QProcess::NotRunning) {
            pause(20);
            QFile file(log);
            if (file.open(QIODevice::ReadOnly))
                listening = QJsonDocument::fromJson(file.readLine()).object();
        }
        service.port = quint16(listening["port"].toInt());
        service.httpPort = quint16(listening["httpPort"].toInt());
        service.feedPort = quint16(listening["feedPort"].toInt());
        if (!service.port || !service.feedPort) {
            std::fprintf(stderr, "bench-statsd: a service with a feed did not start\n");
            return;
        }
        all.push_back(std::move(service));
    }

    Balancer balancer;
    if (balanced) {
        std::vector<Balancer::Backend> backends;
        for (const Service& service : all)
            backends.push_back({service.httpPort, service.feedPort});
        if (!balancer.start(backends))
            return;
    }

    // The setups, each on the service of its turn, naming its station.
    std::vector<std::unique_ptr<QTcpSocket>> setups;
    for (int s = 0; s < stations; ++s) {
        auto setup = std::make_unique<QTcpSocket>();
        setup->connectToHost(QHostAddress::LocalHost, all[size_t(s) % all.size()].port);
        if (!setup->waitForConnected(15000)) {
            std::fprintf(stderr, "bench-statsd: a setup could not connect\n");
            return;
        }
        // arg replaces both markers: the first setup names its station "Setup 1" and its player
        // "P1".
        setup->write(
            QStringLiteral("update\nnull\nstation\nSetup %1\nname\np1\nP%1\n").arg(s + 1).toUtf8());
        setups.push_back(std::move(setup));
    }
    // The viewers, each on the service after its station's: behind a balancer a viewer
    // rarely reaches the service its setup did.
    std::vector<Viewer> watching(static_cast<size_t>(viewers));
    for (int v = 0; v < viewers; ++v) {
        Viewer& viewer = watching[size_t(v)];
        viewer.station = v % stations;
        viewer.socket = std::make_unique<QWebSocket>();
        // With two services, station 0 sends to service 0 and is watched on service 1, so its
        // values must cross between them. With a single service both ends meet on the same one.
        const quint16 port =
            balanced ? balancer.feedPort() : all[size_t(viewer.station + 1) % all.size()].feedPort;
        // %20 also counts as a place marker, but arg fills the lowest number first: the port goes
        // to %1, the station to %2, and %20 stays as the encoded blank. A third arg would
        // overwrite it.
        viewer.socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/stations/Setup%20%2")
                                     .arg(port)
                                     .arg(viewer.station + 1)));
    }

    // sent[station][value]: when the setup sent it, on this clock.
    QElapsedTimer clock;
    // Senders and viewers share this clock, so a latency is a plain difference.
    clock.start();
    std::vector<std::vector<qint64>> sent(static_cast<size_t>(stations));
    std::vector<double> latencies;
    std::vector<double> resetLatencies;
    std::vector<qint64> resetAt(static_cast<size_t>(stations), 0);
    bool measuring = false;
    for (Viewer& viewer : watching) {
        Viewer* self = &viewer;
        QObject::connect(
            viewer.socket.get(), &QWebSocket::textMessageReceived, [&, self](const QString& text) {
                const QJsonObject frame = QJsonDocument::fromJson(text.toUtf8()).object();
                // Starting from the value already seen, a frame without a damage figure counts
                // nothing.
                qint64 shown = self->seen;
                if (frame["type"] == "snapshot") {
                    self->live = true;
                    shown = qint64(frame["players"]
                                       .toArray()[0]
                                       .toObject()["figures"]
                                       .toObject()["damage"]
                                       .toDouble());
                }
                for (const QJsonValue& value : frame["changes"].toArray()) {
                    const QJsonObject change = value.toObject();
                    if (change["port"] == 1 && change["key"] == "damage")
                        shown = qint64(change["value"].toDouble());
                    // The send time doubles as a switch: while it is 0, no reset is counted for
                    // the station.
                    if (change["event"] == "reset" && resetAt[size_t(self->station)] > 0) {
                        resetLatencies.push_back(
                            double(clock.elapsed() - resetAt[size_t(self->station)]));
                        // The new series starts again from 1.
                        self->seen = 0;
                        shown = 0;
                    }
                }
                const std::vector<qint64>& times = sent[size_t(self->station)];
                // A frame may skip values, so each one since the last seen is timed against its
                // own sending. If 8, 9 and 10 left at 400, 450 and 500 ms and a frame showing 10
                // arrives at 520, they count 120, 70 and 20 ms. The bound on k also covers frames
                // that arrive before the send times are allocated.
                for (qint64 k = self->seen + 1; k <= shown && k < qint64(times.size()); ++k) {
                    if (measuring && times[size_t(k)] > 0)
                        latencies.push_back(double(clock.elapsed() - times[size_t(k)]));
                }
                // An older value arriving late cannot lower this, so no value is counted twice.
                self->seen = std::max(self->seen, shown);
            });
    }
    QElapsedTimer waited;
    waited.start();
    // After 15 s the run goes on even if some viewers have had no snapshot.
    while (waited.elapsed() < 15000 &&
           std::any_of(watching.begin(), watching.end(), [](const Viewer& v) { return !v.live; }))
        pause(20);

    // A value every 50 ms per station; the first two seconds warm up.
    const qint64 steps = qint64(seconds) * 1000 / StepMs;
    // Values count from 1, so entry 0 stays unused; a 0 marks a value not sent yet.
    for (auto& times : sent)
        times.assign(size_t(steps + 2), 0);
    const qint64 start = clock.elapsed();
    qint64 ticksBefore = 0;
    for (const Service& service : all)
        ticksBefore += cpuTicks(service.process->processId());
    for (qint64 k = 1; k <= steps; ++k) {
        // True from value 40 on. The handler tests it when a frame arrives, not when the value was
        // sent.
        measuring = k * StepMs >= 2000;
        for (int s = 0; s < stations; ++s) {
            // Noted before the write, so the time the value waits in the setup's own socket counts
            // too.
            sent[size_t(s)][size_t(k)] = clock.elapsed();
            setups[size_t(s)]->write(
                QStringLiteral("update\np1\ndamage\n%1.000000\n").arg(k).toUtf8());
        }
        // Reckoned from the start rather than from the previous step, so delays do not add up:
        // value 2 is due at 100 ms, value 3 at 150 ms.
        const qint64 next = start + (k + 1) * StepMs;
        while (clock.elapsed() < next)
            pause(int(std::max<qint64>(1, next - clock.elapsed())));
    }
    qint64 ticksAfter = 0;
    for (const Service& service : all)
        ticksAfter += cpuTicks(service.process->processId());
    // Clock ticks become CPU seconds, then a share of the elapsed time: 150 ticks at 100 per
    // second over 10 s are 15 %. Several services together can exceed 100 %.
    const double cpuShare = 100.0 * double(ticksAfter - ticksBefore) /
                            double(sysconf(_SC_CLK_TCK)) /
                            (double(clock.elapsed() - start) / 1000.0);
    pause(3000); // the last values' frames
    // Must come before the resets: the new series sends 1 again, which would otherwise be timed
    // against the first 1 of the run.
    measuring = false;
    // Then a Reset at every station, one after the other: the time until each viewer hears
    // of the new series.
    for (int s = 0; s < stations; ++s) {
        // Set before the write, since the handler ignores a reset without it.
        resetAt[size_t(s)] = clock.elapsed();
        setups[size_t(s)]->write("reset\nupdate\np1\ndamage\n1.000000\n");
        pause(100);
    }
    waited.restart();
    // A viewer that never hears of its reset makes this last the full 15 s; the printed count then
    // shows the shortfall.
    while (waited.elapsed() < 15000 && int(resetLatencies.size()) < viewers)
        pause(20);
    const int live = int(std::count_if(watching.begin(), watching.end(), [](const Viewer& v) {
        return v.socket->state() == QAbstractSocket::ConnectedState;
    }));
    std::printf("overlays: %d services%s, %d stations, %d viewers (%d connected): a value at the "
                "setup to the frame at a viewer: p50 %.0f ms, p99 %.0f ms, max %.0f ms "
                "(%zu values seen); CPU of the services together %.1f %% of one core\n",
                services, balanced ? " behind HAProxy" : "", stations, viewers, live,
                percentile(latencies, 0.5), percentile(latencies, 0.99), percentile(latencies, 1.0),
                latencies.size(), cpuShare);
    std::printf("overlays: a Reset at the setup to the frame that tells a viewer: p50 %.0f ms, "
                "p99 %.0f ms, max %.0f ms (%zu of %d viewers)\n",
                percentile(resetLatencies, 0.5), percentile(resetLatencies, 0.99),
                percentile(resetLatencies, 1.0), resetLatencies.size(), viewers);
    for (Viewer& viewer : watching)
        viewer.socket->abort();
    for (auto& setup : setups)
        setup->abort();
    // The services are waited for here because their logs, and possibly their database, lie in the
    // temporary folder, which is removed on return.
    for (Service& service : all) {
        service.process->terminate();
        service.process->waitForFinished(15000);
    }
}
