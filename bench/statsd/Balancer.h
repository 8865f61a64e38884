#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <vector>

// HAProxy in front of the services, as a venue runs it (docs/service.md): the pages and the
// overlay feed balanced round robin as HTTP, WebSockets tunnelled, on free ports of
// 127.0.0.1. The viewers of a benchmark then reach the services only through it.
class Balancer
{
public:
    struct Backend
    {
        quint16 httpPort = 0;
        quint16 feedPort = 0; // 0: no feed
    };

    ~Balancer();

    // Starts HAProxy; false, with the reason on standard error, when it cannot.
    bool start(const std::vector<Backend>& backends);

    quint16 httpPort() const { return http; }
    quint16 feedPort() const { return feed; }

private:
    QTemporaryDir folder;
    QProcess process;
    quint16 http = 0;
    quint16 feed = 0;
};
