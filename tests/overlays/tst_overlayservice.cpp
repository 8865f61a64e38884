// An overlay page served by the statistics service and following a station through it, in
// headless Chromium: it shows what the station's setup sent, and comes back by itself after
// the service is killed and started again.
#include "statsd/tests/ServiceProcess.h"
#include "tests/overlays/OverlayBrowser.h"

#include <QDir>
#include <QImage>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

class OverlayService : public QObject
{
    Q_OBJECT

    OverlayBrowser browser;

    QString shownName(int page, int port)
    {
        return browser.read(page)["players"]
            .toObject()[QString::number(port)]
            .toObject()["name"]
            .toString();
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable("chromium").isEmpty())
            QSKIP("chromium is not installed (scripts/setup installs it)");
        if (QStandardPaths::findExecutable("node").isEmpty())
            QSKIP("node is not installed (scripts/setup installs it)");
        QVERIFY2(browser.start(), qPrintable(browser.error()));
    }

    void scoreboardFollowsAStationAcrossARestart()
    {
        QTemporaryDir folder;
        const QString database = folder.filePath("series.sqlite");
        ServiceProcess service;
        QVERIFY(service.start(database, {"--write-interval", "50"}));
        const QStringList ports = {"--port",      QString::number(service.tcpPort),
                                   "--http-port", QString::number(service.httpPort),
                                   "--feed-port", QString::number(service.feedPort)};
        QTcpSocket setup;
        QVERIFY(!service.connectClient(setup).isEmpty());
        setup.write("update\nnull\nstation\nSetup 3\nname\np1\nAnn\nname\np2\n<b>Bo & Co\n"
                    "update\nnull\nstage\nBattlefield\nupdate\nnull\nseconds\n42\n"
                    "update\np1\ncharacter\nFox\nupdate\np2\ncharacter\nMarth\n"
                    "update\np1\nstocks\n3.000000\nupdate\np2\nstocks\n4.000000\n"
                    "update\np1\ndamage\n57.000000\nupdate\np2\nkills\n1.000000\n"
                    "update\np2\nkos1\n1.000000\n");

        // The page as the service serves it, the station in its address.
        const QUrl url(
            QStringLiteral("http://127.0.0.1:%1/overlays/scoreboard.html?service=127.0.0.1:%2")
                .arg(service.httpPort)
                .arg(service.feedPort) +
            "&station=Setup%203");
        const int page = browser.open(url);
        QVERIFY2(page >= 0, qPrintable(browser.error()));
        QVERIFY2(QTest::qWaitFor([&] { return shownName(page, 2) == "<b>Bo & Co"; }, 20000),
                 QJsonDocument(browser.read(page)).toJson(QJsonDocument::Compact).constData());
        QJsonObject shown = browser.read(page);
        QCOMPARE(shown["feed"].toString(), QString("live"));
        QCOMPARE(shown["markup"].toInt(), 0);
        QCOMPARE(shown["players"].toObject()["1"].toObject()["character"].toString(),
                 QString("Fox"));
        QVERIFY2(shown["text"].toString().contains("Battlefield"),
                 qPrintable(shown["text"].toString()));
        const QString screenshot = QDir::currentPath() + "/overlay-service-station.png";
        QVERIFY2(browser.screenshot(page, screenshot), qPrintable(browser.error()));
        qInfo("screenshot: %s", qPrintable(screenshot));

        // The service goes: the page waits, says for whom, and keeps the last figures.
        service.kill();
        QTRY_COMPARE_WITH_TIMEOUT(browser.read(page)["feed"].toString(), QString("waiting"), 20000);
        QVERIFY(browser.read(page)["status"].toString().startsWith(
            "Waiting for the service at 127.0.0.1:"));
        QCOMPARE(shownName(page, 1), QString("Ann"));

        // Back on the same ports: the page opens again by itself and follows the station's
        // new series once the setup names the station again.
        ServiceProcess again;
        QVERIFY(again.start(database, ports + QStringList{"--write-interval", "50"}));
        QTcpSocket back;
        QVERIFY(!again.connectClient(back).isEmpty());
        back.write("update\nnull\nstation\nSetup 3\nname\np1\nAnn\nname\np2\nDee\n");
        QTRY_COMPARE_WITH_TIMEOUT(shownName(page, 2), QString("Dee"), 20000);
        shown = browser.read(page);
        QCOMPARE(shown["feed"].toString(), QString("live"));
        QVERIFY(shown["snapshots"].toInt() >= 2);
        QVERIFY2(browser.screenshot(page, QDir::currentPath() + "/overlay-service-restarted.png"),
                 qPrintable(browser.error()));
    }
};

QTEST_MAIN(OverlayService)
#include "tst_overlayservice.moc"
