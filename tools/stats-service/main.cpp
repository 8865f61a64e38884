// ringside-statsd: a stand-in for the remote statistics service, for tests and the demo.
#include "StatsService.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("ringside-statsd");

    QCommandLineParser parser;
    parser.setApplicationDescription(
        "Stand-in statistics service: sends each connection an id and logs every message "
        "as one JSON line.");
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption listenOption("listen", "Address to listen on (default 127.0.0.1).",
                                          "ADDRESS", "127.0.0.1");
    const QCommandLineOption portOption("port", "TCP port (default 4665; 0 picks a free one).",
                                        "PORT", "4665");
    const QCommandLineOption logOption(
        "log", "Append the log to FILE instead of writing it to standard output.", "FILE");
    parser.addOptions({listenOption, portOption, logOption});
    // Prints and exits by itself for --help, --version or an unknown option, so the code below
    // sees only options that parsed.
    parser.process(app);

    // Only numeric addresses are understood: a host name is not looked up and leaves the address
    // null, which ends in the error below.
    const QHostAddress address(parser.value(listenOption));
    bool portOk = false;
    // Text that is not a number, or is negative, clears portOk. The upper bound matters for the
    // later cast to quint16, where 65536 would wrap to 0 and silently pick a free port.
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (address.isNull() || !portOk || port > 65535) {
        std::fprintf(stderr, "ringside-statsd: bad --listen address or --port\n");
        return 2;
    }

    QFile log;
    // The comma expression names the file before opening it and yields the result of open(), so
    // both branches give one success flag.
    const bool opened = parser.isSet(logOption)
                            ? (log.setFileName(parser.value(logOption)),
                               log.open(QIODevice::WriteOnly | QIODevice::Append))
                            : log.open(stdout, QIODevice::WriteOnly);
    if (!opened) {
        std::fprintf(stderr, "ringside-statsd: cannot open the log: %s\n",
                     qPrintable(log.errorString()));
        return 1;
    }

    // Declared after the log, the service is destroyed before it and never holds a dangling
    // device.
    StatsService service(&log);
    if (!service.listen(address, quint16(port))) {
        std::fprintf(stderr, "ringside-statsd: cannot listen: %s\n",
                     qPrintable(service.errorString()));
        return 1;
    }
    return app.exec();
}
