#include "statsd/tests/ServiceProcess.h"

#include <QDir>
#include <QJsonArray>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>
#include <memory>
#include <sys/socket.h>
#include <vector>

// The series page in headless Chromium while every stream place is taken: it draws the
// series by polling at once, and takes a live stream again once a place frees. A screenshot
// is saved beside the test as streamfallback.png.
class TestStatsdPage : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;

    static int openStreams(ServiceProcess& service)
    {
        return service.get("/api/metrics").json()["streams"].toInt(-1);
    }

private slots:
    void pageFallsBackAndStreamsAgain()
    {
        if (QStandardPaths::findExecutable("chromium").isEmpty() ||
            QStandardPaths::findExecutable("node").isEmpty())
            QSKIP("chromium and node are not installed (scripts/setup installs them)");
        ServiceProcess service;
        // Every viewer here comes from 127.0.0.1: only the bound on all streams counts.
        QVERIFY(service.start(folder.filePath("series.sqlite"),
                              {"--streams-per-peer", "100", "--http-connections-per-peer", "100"}));
        QTcpSocket feeder;
        const QString id = service.connectClient(feeder);
        feeder.write("name\np1\nAnn\nupdate\nnull\nstage\nBattlefield\n");
        QVERIFY(feeder.waitForBytesWritten(5000));
        QVERIFY(
            !service
                 .waitForSeries(
                     id, [](const QJsonObject& s) { return s["names"].toArray().at(0) == "Ann"; })
                 .isEmpty());

        std::vector<std::unique_ptr<QTcpSocket>> taken;
        for (int i = 0; i < 24; ++i) {
            taken.push_back(std::make_unique<QTcpSocket>());
            taken.back()->connectToHost(QHostAddress::LocalHost, service.httpPort);
            QVERIFY(taken.back()->waitForConnected(5000));
            taken.back()->write("GET /api/series/" + id.toLatin1() +
                                "/events HTTP/1.1\r\nHost: x\r\n\r\n");
            // At once: a connection that sends no request for 2 s is closed.
            QVERIFY(taken.back()->waitForBytesWritten(5000));
        }
        if (!QTest::qWaitFor([&] { return openStreams(service) == 24; }, 15000)) {
            QByteArrayList answers;
            for (auto& socket : taken)
                answers << socket->readAll().left(20);
            QFAIL(qPrintable(QStringLiteral("%1 streams open; answers: %2")
                                 .arg(openStreams(service))
                                 .arg(QString::fromLatin1(answers.join(" | ")))));
        }

        QProcess page;
        page.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString screenshot = QDir::currentPath() + "/streamfallback.png";
        page.start("node",
                   {QStringLiteral(STREAMFALLBACK_JS),
                    QStringLiteral("http://127.0.0.1:%1/series/%2").arg(service.httpPort).arg(id),
                    "Bo", screenshot});
        QByteArray output;
        // Drawn while no stream place is free.
        QVERIFY(QTest::qWaitFor(
            [&] {
                output += page.readAllStandardOutput();
                return output.contains("rendered\n") || page.state() == QProcess::NotRunning;
            },
            60000));
        QVERIFY2(output.contains("rendered\n"), output.constData());
        QCOMPARE(openStreams(service), 24);

        // A place frees: the page takes it (its back-off is at most a minute). The taken
        // streams are half-closed and awaited until the service closes them too, so that
        // the count passing 1 on its way down is not taken for the page's stream.
        for (auto& socket : taken)
            QCOMPARE(::shutdown(int(socket->socketDescriptor()), SHUT_WR), 0);
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(taken.begin(), taken.end(),
                                             [](const std::unique_ptr<QTcpSocket>& socket) {
                                                 return socket->state() ==
                                                        QAbstractSocket::UnconnectedState;
                                             }),
                                 30000);
        taken.clear();
        QVERIFY(QTest::qWaitFor([&] { return openStreams(service) == 1; }, 90000));
        feeder.write("name\np1\nBo\n");
        QVERIFY(feeder.waitForBytesWritten(5000));
        QVERIFY(page.waitForFinished(90000));
        output += page.readAllStandardOutput();
        QCOMPARE(page.exitCode(), 0);
        qInfo("screenshot: %s", qPrintable(screenshot));
        const QJsonObject shown =
            QJsonDocument::fromJson(output.mid(output.indexOf("rendered\n") + 9)).object();
        QCOMPARE(shown["name"].toString(), QString("Bo"));
        QVERIFY2(shown["status"].toString().startsWith("updating live"),
                 qPrintable(shown["status"].toString()));
    }

    // A setup that came back while its old connection still looked open: each page links to
    // the other series, drawn by the page itself.
    void pagesLinkSeriesThatCouldNotGoOn()
    {
        if (QStandardPaths::findExecutable("chromium").isEmpty() ||
            QStandardPaths::findExecutable("node").isEmpty())
            QSKIP("chromium and node are not installed (scripts/setup installs them)");
        ServiceProcess service;
        QVERIFY(service.start(folder.filePath("links.sqlite")));
        QTcpSocket old, fresh;
        const QByteArrayList first = service.greet(old);
        old.write("name\np1\nAnn\nupdate\nnull\nstage\nBattlefield\n");
        QVERIFY(old.waitForBytesWritten(5000));
        const QByteArrayList second = service.greet(fresh);
        QCOMPARE(first.value(2), QByteArray("resume"));
        fresh.write("resume\n" + first.value(1) + ' ' + first.value(3) + "\nname\np1\nAnn\n");
        QVERIFY(fresh.waitForBytesWritten(5000));
        const QString earlier = QString::fromLatin1(first.value(1));
        const QString later = QString::fromLatin1(second.value(1));
        QCOMPARE(
            service
                .waitForSeries(later, [](const QJsonObject& s) { return s.contains("continues"); })
                .value("continues")
                .toString(),
            earlier);

        auto show = [&](const QString& id, const QString& picture) {
            QProcess page;
            page.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            page.start(
                "node",
                {QStringLiteral(SERIESLINKS_JS),
                 QStringLiteral("http://127.0.0.1:%1/series/%2").arg(service.httpPort).arg(id),
                 QDir::currentPath() + "/" + picture});
            if (!page.waitForFinished(90000) || page.exitCode() != 0)
                return QJsonObject();
            qInfo("screenshot: %s", qPrintable(QDir::currentPath() + "/" + picture));
            return QJsonDocument::fromJson(page.readAllStandardOutput()).object();
        };
        const QJsonObject laterPage = show(later, "serieslinks-later.png");
        QCOMPARE(laterPage["continues"]["text"].toString(), "continues series " + earlier);
        QCOMPARE(laterPage["continues"]["href"].toString(), "/series/" + earlier);
        QVERIFY(!laterPage.contains("continued-by"));
        const QJsonObject earlierPage = show(earlier, "serieslinks-earlier.png");
        QCOMPARE(earlierPage["continued-by"]["text"].toString(), "continued in series " + later);
        QCOMPARE(earlierPage["continued-by"]["href"].toString(), "/series/" + later);
        QVERIFY(!earlierPage.contains("continues"));
    }
};

QTEST_GUILESS_MAIN(TestStatsdPage)
#include "tst_statsdpage.moc"
