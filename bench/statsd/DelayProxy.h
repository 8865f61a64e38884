#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTimer>
#include <deque>

class QTcpSocket;

// A TCP proxy on loopback that holds every chunk for a fixed time in each direction: the
// database as if it were that far away. One instance per listening port.
class DelayProxy : public QObject
{
public:
    DelayProxy(quint16 upstreamPort, double delayMs);
    quint16 port() const { return server.serverPort(); }

private:
    struct Pending
    {
        qint64 dueUs;
        QPointer<QTcpSocket> to; // gone when its connection closed meanwhile
        QByteArray bytes;
    };

    void accept();
    void pass(QTcpSocket* from, QTcpSocket* to);
    void flush();
    int waitMs() const;

    quint16 upstream;
    qint64 delayUs;
    QTcpServer server;
    QElapsedTimer clock;
    QTimer timer;
    std::deque<Pending> pending; // in order of arrival, so also of their due times
};
