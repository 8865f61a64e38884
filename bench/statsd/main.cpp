// bench-statsd: ringside-statsd under N simulated Ringside clients. Each client replays a
// recorded stretch of the demo series (demo-messages.txt: the bytes Ringside sent, eight
// seconds of play) over and over, at real time or faster; the messages between two "seconds"
// updates are spread evenly over that second. Reports the messages per second the service
// took, the p50/p99 delay from a message's arrival to the commit that stored it (from the
// service's /api/metrics), its CPU share and its resident memory.
//   bench-statsd [--seconds S] [--clients 1,16,64] [--speeds 1,4,0]   (speed 0: flat out)
#include "MessageParser.h"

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
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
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

void run(const std::vector<Timed>& recording, qint64 length, int clients, double speed, int seconds,
         bool quiet)
{
    QTemporaryDir folder;
    QProcess service;
    service.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString logPath = folder.filePath("statsd.log");
    service.start(QCoreApplication::applicationDirPath() + "/ringside-statsd",
                  QStringList{"--port", "0", "--http-port", "0", "--database",
                              folder.filePath("series.sqlite"), "--log", logPath,
                              // every simulated setup comes from 127.0.0.1
                              "--max-connections", "1000", "--connections-per-peer", "1000"} +
                      (quiet ? QStringList{"--quiet"} : QStringList{}));
    QJsonObject listening;
    for (int tries = 0; tries < 150 && listening.isEmpty(); ++tries) {
        service.waitForFinished(100);
        QFile log(logPath);
        if (log.open(QIODevice::ReadOnly))
            listening = QJsonDocument::fromJson(log.readLine()).object();
    }
    const quint16 port = quint16(listening["port"].toInt());
    const quint16 httpPort = quint16(listening["httpPort"].toInt());
    if (!port || !httpPort) {
        std::fprintf(stderr, "bench-statsd: the service did not start\n");
        return;
    }
    // Its log of every message goes to a file, as in the demo.

    std::vector<Client> all(static_cast<size_t>(clients));
    for (size_t c = 0; c < all.size(); ++c) {
        all[c].socket = std::make_unique<QTcpSocket>();
        all[c].socket->connectToHost(QHostAddress::LocalHost, port);
        all[c].socket->waitForConnected(5000);
        // Clients are spread over the recording, as setups that started at different times.
        all[c].next = c * recording.size() / all.size();
        all[c].lap = -recording[all[c].next].ms;
    }
    QCoreApplication::processEvents();

    const qint64 cpuBefore = cpuTicks(service.processId());
    QElapsedTimer clock;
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
    const double wall = double(clock.elapsed()) / 1000.0;
    const qint64 cpuAfter = cpuTicks(service.processId());
    // Lets the last batch reach the database.
    QTimer::singleShot(1500, &loop, &QEventLoop::quit);
    loop.exec();

    const QJsonObject metrics = getJson(httpPort, "/api/metrics");
    const double messages = metrics["messages"].toDouble();
    const QJsonObject latency = metrics["commitLatencyMs"].toObject();
    const double cpu = double(cpuAfter - cpuBefore) / double(sysconf(_SC_CLK_TCK)) / wall;
    std::printf("%5s  %7d  %6s  %11.0f  %8d  %8d  %7.1f %%  %s / %s\n", quiet ? "quiet" : "full",
                clients, speed > 0 ? qPrintable(QString::number(speed) + "x") : "max",
                messages / wall, latency["p50"].toInt(), latency["p99"].toInt(), 100.0 * cpu,
                statusField(service.processId(), "VmRSS").constData(),
                statusField(service.processId(), "VmHWM").constData());
    std::fflush(stdout);
    for (Client& client : all)
        client.socket->abort();
    service.terminate();
    service.waitForFinished(15000);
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
    parser.addOptions({secondsOption, clientsOption, speedsOption, logOption});
    parser.process(app);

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
                        parser.value(secondsOption).toInt(), quiet);
            }
        }
    }
    return 0;
}
