// ringside-statsd: the statistics service. It takes Ringside's stream on its TCP port, keeps
// every series in a database and serves the series' web pages; the tests and the demo run
// it as the stand-in service.
#include "statsd/feed/FeedListener.h"
#include "statsd/feed/ServiceStations.h"
#include "statsd/intake/StatsService.h"
#include "statsd/storage/DatabaseConnection.h"
#include "statsd/web/PageServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The longest write interval taken: a minute of changes at stake in a killed service.
constexpr int MaxWriteIntervalMs = 60000;

// The socket pair that carries a stop signal into the event loop: the handler writes to [1] and
// the notifier watches [0]. It is global because a signal handler receives nothing but the signal
// number. Both ends are -1 until stopOnSignals() fills them.
int signalPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write() are allowed: no Qt,
// no allocation, no logging. So it just sends a byte, and quit() runs later from the event loop.
void onStopSignal(int)
{
    // The value means nothing and is not read back; its arrival is enough to activate the
    // notifier.
    const char byte = 1;
    // The result is taken only to satisfy compilers that warn when write()'s result is ignored;
    // the handler could do nothing about a failure.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT end the event loop, so that the last changes are written before exit.
void stopOnSignals(QCoreApplication* app)
{
    // The pair has to exist before the handlers are installed, since they write to it. If it
    // cannot be made, SIGTERM and SIGINT keep their default action and end the process without
    // passing through the shutdown at the end of main().
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) != 0)
        return;
    // Owned by the application and served by the main thread's loop. A byte that arrives before
    // exec() starts waits in the socket, so an early signal still ends the loop once it runs.
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, app);
    QObject::connect(notifier, &QSocketNotifier::activated, app, &QCoreApplication::quit);
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // System calls that a signal interrupts are resumed where the system allows it, instead of
    // failing with EINTR in code that has nothing to do with stopping.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    // A page closed in the middle of an answer must not end the service.
    std::signal(SIGPIPE, SIG_IGN);
}

// The operator's key, from a file only its owner may read: never on the command line, where
// every user of the machine sees it. Empty, with `error` set, when it cannot be used.
QByteArray readOperatorKey(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read the operator key file: ") + file.errorString();
        return QByteArray();
    }
    // The open handle is examined, not the path, so the permissions checked belong to the very
    // file that is read below, even if the path is replaced in between.
    struct stat status = {};
    // One group or other bit is enough to refuse: 0640 leaves 040 under the mask and is turned
    // down, while 0600 and 0400 leave 0 and pass.
    if (::fstat(file.handle(), &status) != 0 || (status.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        *error = QStringLiteral("the operator key file must be readable by its owner only "
                                "(chmod 600 ") +
                 path + QLatin1Char(')');
        return QByteArray();
    }
    // Reads at most 4096 bytes. Trimming drops the newline that editors add at the end, which
    // would otherwise become part of the key; a file of nothing but whitespace counts as empty.
    const QByteArray key = file.read(4096).trimmed();
    if (key.isEmpty())
        *error = QStringLiteral("the operator key file is empty");
    return key;
}

} // namespace

// Checks the whole command line before opening anything, then starts the intake, the pages and the
// feed in that order, because each later part uses the earlier ones. Exit status 2 means a bad
// option or key file, 1 a failure to open, listen or save. After the event loop the feed stops
// first, then the pages, and the intake saves last.
int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("ringside-statsd");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Statistics service: sends each connection an id, keeps every series in a database, "
        "serves the series' web pages and logs every message as one JSON line.");
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption listenOption("listen", "Address to listen on (default 127.0.0.1).",
                                          "ADDRESS", "127.0.0.1");
    const QCommandLineOption portOption("port", "TCP port (default 4665; 0 picks a free one).",
                                        "PORT", "4665");
    const QCommandLineOption logOption(
        "log", "Append the log to FILE instead of writing it to standard output.", "FILE");
    const QCommandLineOption httpListenOption(
        "http-listen", "Address of the web pages (default 127.0.0.1).", "ADDRESS", "127.0.0.1");
    const QCommandLineOption httpPortOption(
        "http-port", "Port of the web pages (default 4666; 0 picks a free one).", "PORT", "4666");
    const QCommandLineOption databaseOption(
        "database",
        "SQLite file, or postgresql://[user@]host[:port]/database (default: series.sqlite in "
        "the user's data folder).",
        "DATABASE");
    const QCommandLineOption quietOption(
        "quiet", "Log connections, errors and refused messages, not every accepted message.");
    const QCommandLineOption perPeerOption(
        "connections-per-peer",
        QStringLiteral("Setups' connections taken from one address (default %1; behind a load "
                       "balancer, raise it to --max-connections).")
            .arg(StatsService::DefaultMaxConnectionsPerPeer),
        "N", QString::number(StatsService::DefaultMaxConnectionsPerPeer));
    const QCommandLineOption maxConnectionsOption(
        "max-connections",
        QStringLiteral("Setups' connections taken at once (default %1).")
            .arg(StatsService::DefaultMaxConnections),
        "N", QString::number(StatsService::DefaultMaxConnections));
    // Used twice: for the defaults shown in the help, and as the base of the limits handed to the
    // page server, so the two cannot differ.
    const PageServer::Limits defaults = PageServer::defaultLimits();
    const QCommandLineOption httpPerPeerOption(
        "http-connections-per-peer",
        QStringLiteral("Web connections from one address (default %1).")
            .arg(defaults.http.connectionsPerPeer),
        "N", QString::number(defaults.http.connectionsPerPeer));
    const QCommandLineOption streamsPerPeerOption(
        "streams-per-peer",
        QStringLiteral("Live page streams from one address (default %1).")
            .arg(defaults.streamsPerPeer),
        "N", QString::number(defaults.streamsPerPeer));
    const QCommandLineOption writeIntervalOption(
        "write-interval",
        QStringLiteral("Milliseconds between two writes of the changed series (default %1; a "
                       "killed service loses at most about this much).")
            .arg(StatsService::SaveIntervalMs),
        "MS", QString::number(StatsService::SaveIntervalMs));
    const QCommandLineOption operatorKeyOption(
        "operator-key-file",
        "Take merges of players' names, and sign the venue's operator in, with the key in FILE "
        "(readable by its owner only); without it the service takes neither.",
        "FILE");
    const QCommandLineOption operatorOriginsOption(
        "operator-origins",
        "Comma-separated origins (https://board.example) whose pages may send the operator's "
        "changes besides the service's own pages.",
        "LIST");
    const QCommandLineOption feedListenOption(
        "feed-listen", "Address of the overlay feed (default: the --http-listen address).",
        "ADDRESS");
    // Has no default value here because the default depends on --http-port; isSet() decides
    // further down.
    const QCommandLineOption feedPortOption(
        "feed-port",
        "Port of the overlay feed, a WebSocket per station (default 4669, or a free one when "
        "--http-port is 0; 0 picks a free one).",
        "PORT");
    const QCommandLineOption feedOriginsOption(
        "feed-origins",
        "Web pages' origins that may read the overlay feed besides files, this machine's "
        "pages and the service's own, comma-separated (\"*\" allows all).",
        "LIST");
    parser.addOptions({listenOption, portOption, logOption, quietOption, httpListenOption,
                       httpPortOption, databaseOption, maxConnectionsOption, perPeerOption,
                       httpPerPeerOption, streamsPerPeerOption, writeIntervalOption,
                       operatorKeyOption, operatorOriginsOption, feedListenOption, feedPortOption,
                       feedOriginsOption});
    // Ends the process itself on --help, --version or an unknown option, so the code below sees a
    // well-formed command line.
    parser.process(app);

    // QHostAddress parses numeric addresses and looks up no names, so a host name gives a null
    // address and is refused below.
    const QHostAddress address(parser.value(listenOption));
    const QHostAddress httpAddress(parser.value(httpListenOption));
    bool portOk = false, httpPortOk = false;
    const uint port = parser.value(portOption).toUInt(&portOk);
    const uint httpPort = parser.value(httpPortOption).toUInt(&httpPortOk);
    // The upper bound keeps the later cast to quint16 exact: 65536 would become 0 and silently
    // pick a free port.
    if (address.isNull() || !portOk || port > 65535) {
        std::fprintf(stderr, "ringside-statsd: bad --listen address or --port\n");
        return 2;
    }
    if (httpAddress.isNull() || !httpPortOk || httpPort > 65535) {
        std::fprintf(stderr, "ringside-statsd: bad --http-listen address or --http-port\n");
        return 2;
    }

    // Without --feed-listen the feed follows the pages, so opening the pages to the network opens
    // the feed as well.
    const QHostAddress feedAddress(parser.isSet(feedListenOption) ? parser.value(feedListenOption)
                                                                  : httpAddress.toString());
    // Starts true because the text is parsed only when --feed-port is given; the defaults need no
    // check. With --http-port 0 the feed port is 0, with --http-port 8080 it is 4669.
    bool feedPortOk = true;
    // Tests and tools that take free ports take a free feed port too.
    const uint feedPort = parser.isSet(feedPortOption)
                              ? parser.value(feedPortOption).toUInt(&feedPortOk)
                          : httpPort == 0 ? 0
                                          : 4669;
    if (feedAddress.isNull() || !feedPortOk || feedPort > 65535) {
        std::fprintf(stderr, "ringside-statsd: bad --feed-listen address or --feed-port\n");
        return 2;
    }
    QStringList feedOrigins;
    for (const QString& origin : parser.value(feedOriginsOption).split(',', Qt::SkipEmptyParts)) {
        // SkipEmptyParts drops "" but keeps blanks: "a, ,b" splits into "a", " " and "b", and this
        // leaves the two origins "a" and "b".
        if (!origin.trimmed().isEmpty())
            feedOrigins.append(origin.trimmed());
    }

    // Gives a bound from 1 to 100000, or -1 for anything else: "0", "abc" and "100001" all give
    // -1. As no valid bound is negative, one test below covers all four options.
    auto count = [&](const QCommandLineOption& option) {
        bool ok = false;
        const int value = parser.value(option).toInt(&ok);
        return ok && value > 0 && value <= 100000 ? value : -1;
    };
    const int maxConnections = count(maxConnectionsOption);
    const int perPeer = count(perPeerOption);
    // Starts from the defaults, so limits without an option of their own keep their values.
    PageServer::Limits limits = defaults;
    limits.http.connectionsPerPeer = count(httpPerPeerOption);
    limits.streamsPerPeer = count(streamsPerPeerOption);
    if (maxConnections < 0 || perPeer < 0 || limits.http.connectionsPerPeer < 0 ||
        limits.streamsPerPeer < 0) {
        std::fprintf(stderr, "ringside-statsd: a connection bound must be a whole number from 1\n");
        return 2;
    }
    bool writeIntervalOk = false;
    const int writeInterval = parser.value(writeIntervalOption).toInt(&writeIntervalOk);
    // Zero is refused because the value becomes a QTimer interval, and a timer of 0 ms fires on
    // every pass of the event loop.
    if (!writeIntervalOk || writeInterval < 1 || writeInterval > MaxWriteIntervalMs) {
        std::fprintf(stderr,
                     "ringside-statsd: --write-interval must be a whole number from 1 to %d\n",
                     MaxWriteIntervalMs);
        return 2;
    }

    // Stays empty without the option. When the option is given but the file is unusable, the start
    // fails, so an operator does not end up with a service that quietly lacks the key.
    QByteArray operatorKey;
    if (parser.isSet(operatorKeyOption)) {
        QString error;
        operatorKey = readOperatorKey(parser.value(operatorKeyOption), &error);
        if (operatorKey.isEmpty()) {
            std::fprintf(stderr, "ringside-statsd: %s\n", qPrintable(error));
            return 2;
        }
    }

    // Declared before the service, which keeps a pointer to it, so it is destroyed after the
    // service.
    QFile log;
    // The comma expression sets the file name first and yields the result of open(), so both
    // branches give one success flag.
    const bool opened = parser.isSet(logOption)
                            ? (log.setFileName(parser.value(logOption)),
                               log.open(QIODevice::WriteOnly | QIODevice::Append))
                            : log.open(stdout, QIODevice::WriteOnly);
    if (!opened) {
        std::fprintf(stderr, "ringside-statsd: cannot open the log: %s\n",
                     qPrintable(log.errorString()));
        return 1;
    }

    StatsService service(&log);
    QString location = parser.isSet(databaseOption) ? parser.value(databaseOption)
                                                    : DatabaseConnection::defaultLocation();
    // The pages read through a connection of their own: an in-memory database is a file
    // in a folder of this process, gone when it ends.
    QTemporaryDir memoryFolder;
    // SQLite gives each connection to ":memory:" an empty database of its own, so the writer and
    // the pages would not see the same series; a shared file replaces it.
    if (location == QLatin1String(":memory:")) {
        if (!memoryFolder.isValid()) {
            std::fprintf(stderr, "ringside-statsd: no temporary folder for :memory:\n");
            return 1;
        }
        location = memoryFolder.filePath(QStringLiteral("series.sqlite"));
    }
    // The writes run on a thread of their own with their own connection.
    if (!service.setDatabase(location)) {
        std::fprintf(stderr, "ringside-statsd: %s\n", qPrintable(service.databaseError()));
        return 1;
    }

    // The settings go in before bind(), so they already hold for the first connection.
    service.setQuiet(parser.isSet(quietOption));
    service.setSaveInterval(writeInterval);
    service.setConnectionLimits(maxConnections, perPeer);
    // Listens without logging: the ports of the pages and the feed are not known yet, and
    // announce() reports them all together.
    if (!service.bind(address, quint16(port))) {
        std::fprintf(stderr, "ringside-statsd: cannot listen: %s\n",
                     qPrintable(service.errorString()));
        return 1;
    }
    // Gets the resolved location, so with ":memory:" it opens the same temporary file as the
    // writer.
    PageServer pages(location, limits);
    // This callback and the next ones refer to the service, which is declared earlier and
    // therefore outlives the page server.
    pages.setMetrics([&service] { return service.metrics(); });
    pages.setLog([&service](const QJsonObject& entry) { service.logEvent(entry); });
    pages.setOperatorKey(operatorKey);
    pages.setOperatorOrigins(parser.value(operatorOriginsOption).split(',', Qt::SkipEmptyParts));
    // The operator's commands reach the setups through the intake that holds their station:
    // this one in process, another one sharing a PostgreSQL database through its notifications.
    const bool relayed = service.relayCommands();
    // Without the relay the second callback is an empty std::function, which throws if called, so
    // it must be tested first. The type is spelled out because a lambda and an empty function need
    // a common type in the conditional.
    pages.setCommands(
        service.serviceId(),
        [&service](const StationCommand& command) { return service.deliver(command); },
        relayed ? [&service](const QString& holder, const StationCommand& command,
                             std::chrono::milliseconds
                                 timeout) { return service.sendCommand(holder, command, timeout); }
                : std::function<StationCommand::Result(const QString&, const StationCommand&,
                                                       std::chrono::milliseconds)>());
    // Called after the callbacks, key and origins are set, so no request can arrive before them.
    if (!pages.listen(httpAddress.toString(), int(httpPort))) {
        std::fprintf(stderr, "ringside-statsd: cannot serve the pages on %s port %u\n",
                     qPrintable(httpAddress.toString()), httpPort);
        return 1;
    }
    // This service's writes wake its own pages at once, from the writer's thread; on
    // PostgreSQL the other services' writes wake them through its notifications.
    QObject::connect(
        &service, &StatsService::saved, &service,
        [&pages](const QByteArrayList& ids) { pages.notify(ids); }, Qt::DirectConnection);
    // The result is ignored on purpose: false means a database without notifications, and then
    // saved() alone wakes the pages.
    service.listenForChanges([&pages](const QByteArrayList& ids) { pages.notify(ids); });
    // The overlay feed on a thread of its own, reading through the pages' threads and cache.
    // Without it the service still takes every setup and serves every page.
    // The address in the feed's links to the series' pages.
    QString pagesHost = httpAddress.toString();
    if (httpAddress == QHostAddress::AnyIPv4 || httpAddress == QHostAddress::AnyIPv6 ||
        httpAddress == QHostAddress::Any)
        pagesHost = QHostInfo::localHostName();
    else if (httpAddress.protocol() == QAbstractSocket::IPv6Protocol)
        pagesHost = QLatin1Char('[') + pagesHost + QLatin1Char(']');
    // Takes pages.port(), not the option's value, because with --http-port 0 the real port is
    // known only after listen().
    ServiceStations stations(pages.readWorker(), pages.seriesCache(), pages.changeBoard(),
                             QStringLiteral("http://%1:%2").arg(pagesHost).arg(pages.port()));
    QThread feedThread;
    feedThread.setObjectName(QStringLiteral("feed"));
    // Created without a parent, since Qt does not move an object with a parent to another thread;
    // it is therefore deleted by hand at shutdown.
    auto* feed = new FeedListener(&stations, feedOrigins, pages.port(), FeedListener::Limits());
    feed->moveToThread(&feedThread);
    feedThread.start();
    bool feedListening = false;
    QString feedError;
    // Sockets belong to the thread that creates them, so listen() must run on the feed's thread.
    // The blocking call makes the main thread wait, which keeps the captured locals valid and lets
    // both results be read without a lock.
    QMetaObject::invokeMethod(
        feed,
        [&] {
            feedListening = feed->listen(feedAddress, quint16(feedPort));
            feedError = feed->errorString();
        },
        Qt::BlockingQueuedConnection);
    QJsonObject listening{{"httpAddress", httpAddress.toString()},
                          {"httpPort", pages.port()},
                          {"database", service.databaseKind()}};
    // When the feed could not listen, its fields are left out, so a reader of the log can tell
    // from the entry itself.
    if (feedListening) {
        listening.insert("feedAddress", feedAddress.toString());
        listening.insert("feedPort", feed->serverPort());
    }
    // Installed before the announcement, so a script that sends SIGTERM as soon as it sees the
    // listening entry still gets an orderly stop.
    stopOnSignals(&app);
    service.announce(listening);
    if (!feedListening)
        service.logEvent({{"event", "error"},
                          {"error", QStringLiteral("cannot listen for the overlay feed on %1 "
                                                   "port %2: %3; running without the feed")
                                        .arg(feedAddress.toString())
                                        .arg(feedPort)
                                        .arg(feedError)}});
    const int status = app.exec();
    // The feed goes first because its stations read through the pages' worker and cache. It is
    // deleted on its own thread, where its sockets live, and the blocking call ensures it is gone
    // before that thread's loop ends and `stations` is destroyed.
    QMetaObject::invokeMethod(
        feed,
        [feed] {
            feed->close(1000);
            delete feed;
        },
        Qt::BlockingQueuedConnection);
    feedThread.quit();
    // quit() only asks the loop to end; destroying a QThread that is still running aborts the
    // process.
    feedThread.wait();
    pages.stop();
    // May keep the process alive for about five more seconds, the default patience, while the
    // database cannot be reached. Status 1 then tells whoever started the service that messages
    // were lost, even though the loop itself ended normally.
    if (!service.saveAndClose()) {
        std::fprintf(stderr,
                     "ringside-statsd: the database could not be reached: %llu messages of %d "
                     "series were not written (%s)\n",
                     static_cast<unsigned long long>(service.unsavedMessages()),
                     int(service.unsavedSeries().size()), qPrintable(service.databaseError()));
        return 1;
    }
    return status;
}
