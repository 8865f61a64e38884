#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <memory>

// ringside-statsd as a process on free ports with a given database, and the two ways to
// talk to it: a client's stream on its TCP port and HTTP requests to its pages.
class ServiceProcess
{
public:
    struct Reply
    {
        int status = 0;
        QByteArray body;
        QMap<QByteArray, QByteArray> headers; // lower-case names
        QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    };

    ~ServiceProcess() { kill(); }

    bool start(const QString& database, const QStringList& more = QStringList())
    {
        process.setProgram(qEnvironmentVariable("RINGSIDE_BIN") + "/ringside-statsd");
        process.setArguments(
            QStringList{"--port", "0", "--http-port", "0", "--database", database} + more);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        if (!process.waitForStarted(15000))
            return false;
        QByteArray line;
        QElapsedTimer timer;
        timer.start();
        while (!line.endsWith('\n') && timer.elapsed() < 15000 &&
               process.state() == QProcess::Running) {
            process.waitForReadyRead(100);
            line += process.readLine();
        }
        const QJsonObject listening = QJsonDocument::fromJson(line).object();
        tcpPort = quint16(listening["port"].toInt());
        httpPort = quint16(listening["httpPort"].toInt());
        feedPort = quint16(listening["feedPort"].toInt());
        return listening["event"] == "listening" && tcpPort && httpPort;
    }

    // Ends the process as a user's Ctrl-C or a service manager would.
    bool stop()
    {
        process.terminate();
        return process.waitForFinished(15000) && process.exitStatus() == QProcess::NormalExit;
    }

    void kill()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(15000);
        }
    }

    // Connects a client and reads the id it is given; empty on failure.
    QString connectClient(QTcpSocket& socket)
    {
        socket.connectToHost(QHostAddress::LocalHost, tcpPort);
        QByteArray greeting;
        QElapsedTimer timer;
        timer.start();
        while (greeting.count('\n') < 2 && timer.elapsed() < 15000) {
            socket.waitForReadyRead(100);
            greeting += socket.readAll();
        }
        const QList<QByteArray> lines = greeting.split('\n');
        return lines.size() >= 2 && lines[0] == "id" ? QString::fromLatin1(lines[1]) : QString();
    }

    // Connects and returns the whole greeting, line by line: "id", the id, "resume", the
    // connection's token.
    QByteArrayList greet(QTcpSocket& socket)
    {
        socket.connectToHost(QHostAddress::LocalHost, tcpPort);
        QByteArray lines;
        (void)QTest::qWaitFor(
            [&] {
                lines += socket.readAll();
                return lines.count('\n') >= 4;
            },
            15000);
        return lines.split('\n');
    }

    Reply get(const QString& path)
    {
        QNetworkAccessManager manager;
        QNetworkRequest request(
            QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(httpPort).arg(path)));
        QNetworkReply* reply = manager.get(request);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(15000, &loop, &QEventLoop::quit);
        loop.exec();
        Reply result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.body = reply->readAll();
        for (const auto& pair : reply->rawHeaderPairs())
            result.headers.insert(pair.first.toLower(), pair.second);
        reply->deleteLater();
        return result;
    }

    // Waits until the series' JSON satisfies `ready`.
    template <typename Condition> QJsonObject waitForSeries(const QString& id, Condition ready)
    {
        QJsonObject series;
        (void)QTest::qWaitFor(
            [&] {
                series = get("/api/series/" + id).json();
                return ready(series);
            },
            15000);
        return series;
    }

    QProcess process;
    quint16 tcpPort = 0;
    quint16 httpPort = 0;
    quint16 feedPort = 0; // the overlay feed's
};
