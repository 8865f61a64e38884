/*
 * Runs HAProxy as a child process on two free loopback ports, one for the pages and one for the
 * feed. start picks the ports, writes a configuration into the temporary folder, launches HAProxy
 * on it and returns true once the pages' port accepts a connection. The ports are of use only
 * after that; the destructor kills the process.
 */
#include "bench/statsd/Balancer.h"

#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdio>

namespace {

// The probe stops listening on return, which leaves the port for HAProxy to bind.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

} // namespace

Balancer::~Balancer()
{
    process.kill();
    process.waitForFinished(15000);
}

bool Balancer::start(const std::vector<Backend>& backends)
{
    const QString haproxy = QStandardPaths::findExecutable("haproxy", {"/usr/sbin", "/usr/bin"});
    if (haproxy.isEmpty() || !folder.isValid()) {
        std::fprintf(stderr,
                     "bench-statsd: haproxy is not installed (scripts/setup installs it)\n");
        return false;
    }
    http = freePort();
    feed = freePort();
    const QString server = QStringLiteral("  server s%1 127.0.0.1:%2\n");
    QString config = QStringLiteral("global\n  maxconn 4000\n"
                                    "defaults\n  timeout connect 2s\n  timeout client 1h\n"
                                    "  timeout server 1h\n  timeout tunnel 1h\n"
                                    "frontend pages\n  mode http\n  option http-no-delay\n"
                                    "  bind 127.0.0.1:%1\n  default_backend statsd-pages\n"
                                    "backend statsd-pages\n  mode http\n  option http-no-delay\n"
                                    "  balance roundrobin\n")
                         .arg(http);
    for (size_t i = 0; i < backends.size(); ++i)
        config += server.arg(i + 1).arg(backends[i].httpPort);
    config += QStringLiteral("frontend feed\n  mode http\n  bind 127.0.0.1:%1\n"
                             "  default_backend statsd-feed\n"
                             "backend statsd-feed\n  mode http\n  balance roundrobin\n")
                  .arg(feed);
    for (size_t i = 0; i < backends.size(); ++i) {
        if (backends[i].feedPort)
            config += server.arg(i + 1).arg(backends[i].feedPort);
    }
    QFile file(folder.filePath("haproxy.cfg"));
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toLatin1()) < 0)
        return false;
    file.close();
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // -db keeps HAProxy in the foreground, so the child is the balancer itself and kill reaches
    // it.
    process.start(haproxy, {"-db", "-f", file.fileName()});
    if (!process.waitForStarted(15000))
        return false;
    // Ready once its pages' port takes a connection.
    for (int attempt = 0; attempt < 150; ++attempt) {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, http);
        if (probe.waitForConnected(100))
            return true;
        // A refused connection returns at once: this wait spaces the attempts and notices an early
        // exit.
        process.waitForFinished(100);
        if (process.state() == QProcess::NotRunning)
            break;
    }
    std::fprintf(stderr, "bench-statsd: haproxy did not start\n");
    return false;
}
