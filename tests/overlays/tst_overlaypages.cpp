// The overlay pages as a streaming program shows them: Ringside follows the stand-in emulator
// playing the demo series, and headless Chromium opens the scoreboard and a player card from
// file:// URLs with ?feed= pointing at the program's feed. What the pages show must be what
// ringside-query answers, also after more ticks; a name with markup in it must show as text;
// the background must stay transparent; and a page must come back by itself when Ringside is
// started again. The rivalry page and the scoreboard's line of whose stocks a player took most
// show the record's KO matrix. Screenshots are saved beside the test (overlay-*.png).
#include "app/Program.h"
#include "app/Tracker.h"
#include "emulator/DolphinAgent.h"
#include "game/Game.h"
#include "net/RVFeed.h"
#include "net/RVServer.h"
#include "tests/app/BoxCloser.h"
#include "tests/app/ChildProcess.h"
#include "tests/app/QueryTool.h"
#include "tests/app/StandInEmulator.h"
#include "tests/app/StatsServiceProcess.h"
#include "tests/overlays/OverlayBrowser.h"
#include "ui/MainWindow.h"

#include <QDir>
#include <QImage>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>
#include <memory>

namespace {

int programArgc = 1;
char programName[] = "ringside";
char* programArgv[] = {programName, nullptr};

// Long enough for Chromium to start and load a page on a busy machine.
constexpr int PageTimeoutMs = 60000;

QUrl overlayUrl(const QString& page, quint16 feedPort, const QString& more = {})
{
    QUrl url = QUrl::fromLocalFile(QStringLiteral(RINGSIDE_OVERLAYS_DIR "/") + page);
    url.setQuery(more + QStringLiteral("feed=ws://127.0.0.1:%1").arg(feedPort));
    return url;
}

// "6:05" for 365 seconds, as the pages show a clock.
QString clock(int seconds)
{
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// What differs between the page and the query server on `queryPort`: every figure the page
// shows for every port it shows, and the stage and clock where the page shows them. Empty
// when they agree.
QString difference(const QJsonObject& shown, quint16 queryPort)
{
    if (shown["feed"].toString() != "live")
        return QStringLiteral("the page's feed is '%1' (%2)")
            .arg(shown["feed"].toString(), shown["status"].toString());
    const QJsonObject players = shown["players"].toObject();
    QStringList tokens{"stage", "secondsLeft"};
    QStringList what;
    QStringList onPage;
    for (const QString& port : players.keys()) {
        const QJsonObject figures = players[port]["figures"].toObject();
        for (const QString& key : figures.keys()) {
            tokens << "p" + port << key;
            what << QStringLiteral("p%1 %2").arg(port, key);
            onPage << figures[key].toString();
        }
    }
    if (what.isEmpty())
        return QStringLiteral("the page shows no figures");
    const QStringList answers = askQuery(queryPort, tokens);
    if (answers.size() != what.size() + 2)
        return QStringLiteral("ringside-query answered %1").arg(answers.join('|'));
    QStringList differences;
    for (int i = 0; i < what.size(); ++i) {
        if (onPage[i] != answers[i + 2])
            differences
                << QStringLiteral("%1: page %2, query %3").arg(what[i], onPage[i], answers[i + 2]);
    }
    const QJsonObject game = shown["game"].toObject();
    // The query cuts every answer to 16 bytes; the page hides "Unknown".
    const QString stage = game["stage"].toString();
    if (game.contains("stage") && QString::fromUtf8(stage.toUtf8().left(16)) != answers[0] &&
        !(answers[0] == "Unknown" && stage.isEmpty()))
        differences << QStringLiteral("stage: page %1, query %2").arg(stage, answers[0]);
    if (game.contains("clock") && !game["number"].toString().isEmpty() &&
        game["clock"].toString() != clock(answers[1].toInt()))
        differences << QStringLiteral("clock: page %1, query %2 s")
                           .arg(game["clock"].toString(), answers[1]);
    return differences.join("; ");
}

// Waits until page `page` shows what the query server answers; the last difference when it
// never does.
QString waitForQueryFigures(OverlayBrowser& browser, int page, quint16 queryPort)
{
    QDeadlineTimer deadline(PageTimeoutMs);
    QString last;
    while (!deadline.hasExpired()) {
        last = difference(browser.read(page), queryPort);
        if (last.isEmpty())
            return {};
        QTest::qWait(250);
    }
    return last;
}

// Whether the picture is see-through at its top-left corner (the page around the overlay)
// and drawn over in its middle-left, where the overlay's panel lies.
bool transparentAround(const QString& file)
{
    const QImage image(file);
    return !image.isNull() && image.hasAlphaChannel() && qAlpha(image.pixel(1, 1)) == 0 &&
           qAlpha(image.pixel(40, 60)) > 100;
}

// What differs between the KO counts page `shown` shows and the record's; empty when they
// agree. Every cell of both tables must be on the page.
QString kosDifference(const QJsonObject& shown, const KoTable& kos)
{
    if (shown["feed"].toString() != "live")
        return QStringLiteral("the page's feed is '%1'").arg(shown["feed"].toString());
    const QJsonObject matrix = shown["matrix"].toObject();
    QStringList differences;
    for (const char* table : {"game", "series"}) {
        const KoTable::Counts& counts = QByteArray(table) == "game" ? kos.game : kos.series;
        for (int by = 1; by <= 4; ++by) {
            for (int of = 1; of <= 4; ++of) {
                const QString key = QStringLiteral("%1 %2 %3").arg(table).arg(by).arg(of);
                const QString want = QString::number(counts[by - 1][of - 1]);
                if (matrix[key].toString() != want)
                    differences << QStringLiteral("%1: page '%2', record %3")
                                       .arg(key, matrix[key].toString(), want);
            }
        }
    }
    return differences.join("; ");
}

// The scoreboard's line for `port`: whose stocks it took most over the series, the lower port
// on a tie, or nothing.
QString rivalLine(const KoTable& kos, int port, const QStringList& names)
{
    int victim = 0;
    std::uint32_t most = 0;
    for (int of = 1; of <= 4; ++of) {
        if (of != port && kos.series[port - 1][of - 1] > most) {
            most = kos.series[port - 1][of - 1];
            victim = of;
        }
    }
    if (victim == 0)
        return QString();
    const QString name =
        names[victim - 1].isEmpty() ? QStringLiteral("Player %1").arg(victim) : names[victim - 1];
    return QStringLiteral("took %1 of %2's stocks").arg(most).arg(name);
}

quint16 freePort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

} // namespace

class OverlayPages : public QObject
{
    Q_OBJECT

    StatsServiceProcess service;
    std::unique_ptr<StandInEmulator> emulator;
    std::unique_ptr<BoxCloser> closer;
    Program program;
    OverlayBrowser browser;
    QString outputFolder;

    void tick(int ticks)
    {
        // Four frames a tick: the demo series at four times its speed.
        for (int i = 0; i < ticks; ++i) {
            QVERIFY(emulator->command("step 4").startsWith("ok"));
            program.tracker->tick();
            QCoreApplication::processEvents();
        }
    }

    QString shownGame(int page, const char* field)
    {
        return browser.read(page)["game"].toObject()[field].toString();
    }

    // The series score and the game's number where page `page` shows them: the window's.
    void checkGame(int page)
    {
        const QJsonObject game = browser.read(page)["game"].toObject();
        if (game.contains("score"))
            QTRY_COMPARE_WITH_TIMEOUT(shownGame(page, "score"), program.window->scoreLabel->text(),
                                      10000);
        if (game.contains("number"))
            QTRY_COMPARE_WITH_TIMEOUT(shownGame(page, "number"),
                                      QStringLiteral("Game %1").arg(program.window->panelCount),
                                      10000);
    }

private slots:
    void initTestCase()
    {
        outputFolder = QDir::currentPath();
        if (QStandardPaths::findExecutable("chromium").isEmpty())
            QSKIP("chromium is not installed (scripts/setup installs it)");
        if (QStandardPaths::findExecutable("node").isEmpty())
            QSKIP("node is not installed (scripts/setup installs it)");
        if (!DolphinAgent().isElevated())
            QSKIP("reading the stand-in emulator needs root or CAP_SYS_PTRACE");
        const QString root = QString::fromLocal8Bit(qgetenv("RINGSIDE_BIN")) + "/..";
        QVERIFY(QDir::setCurrent(root));

        QVERIFY2(service.start(), qPrintable(service.error()));
        emulator = std::make_unique<StandInEmulator>();
        QVERIFY2(emulator->start({"--scenario", "scenarios/demo.scenario"}),
                 qPrintable(emulator->error()));
        closer = std::make_unique<BoxCloser>();
        // The service's port, a query port and a feed port of the system's choosing.
        program = startProgram(programArgc, programArgv,
                               {StatsServiceProcess::ownAddress(), service.port(), 0});
        program.tickTimer->stop();
        QVERIFY(program.server->isListening());
        QVERIFY(program.feed);
        QVERIFY(program.feed->serverPort() != 0);
        QVERIFY(program.tracker->isAttached());
        QVERIFY2(browser.start(), qPrintable(browser.error()));

        QTest::keyClicks(program.window->nameEdits[1], QStringLiteral("Bo & Co"));
        // Into the first game: kills, deaths and dodges. Its end comes in the first page's
        // frames.
        tick(1000);
    }

    void pageShowsTheQueryFigures_data()
    {
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("ports");
        QTest::newRow("scoreboard") << "scoreboard.html"
                                    << "" << QStringList{"1", "2", "3", "4"};
        QTest::newRow("card of port 1") << "player.html"
                                        << "port=1&" << QStringList{"1"};
        QTest::newRow("card of port 3") << "player.html"
                                        << "port=3&" << QStringList{"3"};
    }

    void pageShowsTheQueryFigures()
    {
        QFETCH(QString, page);
        QFETCH(QString, query);
        QFETCH(QStringList, ports);
        const quint16 queryPort = program.server->serverPort();
        const int opened = browser.open(overlayUrl(page, program.feed->serverPort(), query));
        QVERIFY2(opened >= 0, qPrintable(browser.error()));

        // First from the snapshot the page got when it connected ...
        QString difference = waitForQueryFigures(browser, opened, queryPort);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        QJsonObject shown = browser.read(opened);
        QCOMPARE(QStringList(shown["players"].toObject().keys()), ports);
        // The comparison means something only when the game has figures.
        int nonZero = 0;
        for (const QJsonValue player : shown["players"].toObject()) {
            for (const QJsonValue figure : player["figures"].toObject())
                nonZero += figure.toString() != "0";
        }
        QVERIFY2(nonZero >= 2, qPrintable(QString::number(nonZero)));
        checkGame(opened);

        // ... then from the frames of the ticks since, a name typed meanwhile included: it
        // holds markup, which the page must show as text.
        QLineEdit* name = program.window->nameEdits[0];
        name->clear();
        QTest::keyClicks(name, QStringLiteral("<b>Ann</b> #%1").arg(QTest::currentDataTag()));
        tick(120);
        difference = waitForQueryFigures(browser, opened, queryPort);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        shown = browser.read(opened);
        checkGame(opened);
        const QJsonObject players = shown["players"].toObject();
        if (players.contains("1"))
            QCOMPARE(players["1"]["name"].toString(), name->text());
        if (players.contains("2"))
            QCOMPARE(players["2"]["name"].toString(), QStringLiteral("Bo & Co"));
        QCOMPARE(shown["markup"].toInt(), 0);
        QVERIFY(!shown["text"].toString().isEmpty());

        const QString screenshot = outputFolder + "/overlay-" +
                                   QString(QTest::currentDataTag()).replace(' ', '-') + ".png";
        QFile::remove(screenshot);
        QVERIFY2(browser.screenshot(opened, screenshot), qPrintable(browser.error()));
        QVERIFY2(transparentAround(screenshot), qPrintable(screenshot));
        qInfo("screenshot: %s", qPrintable(screenshot));
    }

    // The rivalry page shows the record's KO matrix, this game's and the series', and the
    // scoreboard whose stocks each player took most; names as text, at 1920 x 1080.
    void rivalryShowsWhoTookWhoseStocks()
    {
        const int rivalry = browser.open(overlayUrl("rivalry.html", program.feed->serverPort()));
        QVERIFY2(rivalry >= 0, qPrintable(browser.error()));
        QVERIFY(browser.resize(rivalry, 1920, 1080));
        const int scoreboard =
            browser.open(overlayUrl("scoreboard.html", program.feed->serverPort()));
        QVERIFY2(scoreboard >= 0, qPrintable(browser.error()));

        const auto agrees = [&] {
            const KoTable& kos = program.game->kos;
            QStringList names;
            for (QLineEdit* edit : program.window->nameEdits)
                names << edit->text();
            QStringList differences{kosDifference(browser.read(rivalry), kos)};
            const QJsonObject players = browser.read(scoreboard)["players"].toObject();
            for (int port = 1; port <= 4; ++port) {
                const QString shown = players[QString::number(port)]["rival"].toString();
                const QString want = rivalLine(kos, port, names);
                if (shown != want)
                    differences << QStringLiteral("scoreboard p%1: '%2', not '%3'")
                                       .arg(port)
                                       .arg(shown, want);
            }
            differences.removeAll(QString());
            return differences.join("; ");
        };
        // From the snapshot, then from the frames of further stretches of play (a game's end
        // among them: its matrix back at zeros, the series' kept). The screenshot is the one
        // in which the game under way shows the most stocks taken.
        const QString screenshot = outputFolder + "/overlay-rivalry.png";
        QFile::remove(screenshot);
        std::int64_t mostInGame = -1;
        for (int stretch = 0; stretch < 4; ++stretch) {
            if (stretch > 0)
                tick(300);
            // A deadline of its own: QTRY would wait twice as long again before failing.
            QString difference = agrees();
            for (QDeadlineTimer deadline(PageTimeoutMs);
                 !difference.isEmpty() && !deadline.hasExpired(); difference = agrees())
                QTest::qWait(250);
            QVERIFY2(difference.isEmpty(), qPrintable(difference));
            std::int64_t inGame = 0;
            for (const auto& row : program.game->kos.game) {
                for (std::uint32_t count : row)
                    inGame += count;
            }
            if (inGame > mostInGame) {
                mostInGame = inGame;
                QVERIFY2(browser.screenshot(rivalry, screenshot), qPrintable(browser.error()));
            }
        }
        // The comparison means something only when stocks were taken.
        std::uint32_t taken = 0;
        for (const auto& row : program.game->kos.series) {
            for (std::uint32_t count : row)
                taken += count;
        }
        QVERIFY2(taken >= 3, qPrintable(QString::number(taken)));

        const QJsonObject shown = browser.read(rivalry);
        QCOMPARE(shown["players"]["2"]["name"].toString(), QStringLiteral("Bo & Co"));
        QCOMPARE(shown["markup"].toInt(), 0);
        QVERIFY2(transparentAround(screenshot), qPrintable(screenshot));
        QCOMPARE(QImage(screenshot).size(), QSize(1920, 1080));
        QVERIFY(browser.screenshot(scoreboard, outputFolder + "/overlay-scoreboard-rival.png"));
        qInfo("screenshot: %s", qPrintable(screenshot));
    }

    // The page keeps trying while Ringside is away and shows the new Ringside's figures once
    // it is back. This runs the program itself, with its own query port 4667.
    void pageComesBackWhenRingsideRestarts()
    {
        QVERIFY(waitUntilQueryPortIsFree());
        const quint16 feedPort = freePort();
        QVERIFY(feedPort != 0);
        const int opened = browser.open(overlayUrl("scoreboard.html", feedPort));
        QVERIFY2(opened >= 0, qPrintable(browser.error()));

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("RINGSIDE_FEED_LISTEN", QStringLiteral("127.0.0.1:%1").arg(feedPort));
        // The program's own service port, on this test's own address.
        StatsServiceProcess ownService;
        QVERIFY2(ownService.start(4665), qPrintable(ownService.error()));
        environment.insert("RINGSIDE_STATS_HOST", StatsServiceProcess::ownAddress());
        int snapshots = 0;
        for (int run = 1; run <= 2; ++run) {
            ChildProcess ringside;
            ringside.setProcessEnvironment(environment);
            ringside.setProcessChannelMode(QProcess::ForwardedChannels);
            ringside.start(QString::fromLocal8Bit(qgetenv("RINGSIDE_BIN")) + "/ringside",
                           QStringList());
            QVERIFY(ringside.waitForStarted(20000));
            const QString difference = waitForQueryFigures(browser, opened, 4667);
            QVERIFY2(difference.isEmpty(),
                     qPrintable(QStringLiteral("run %1: %2").arg(run).arg(difference)));
            const QJsonObject shown = browser.read(opened);
            QVERIFY2(shown["snapshots"].toInt() > snapshots, qPrintable(QString::number(run)));
            snapshots = shown["snapshots"].toInt();
            if (run == 1) {
                QVERIFY(browser.screenshot(opened, outputFolder + "/overlay-before-restart.png"));
            }
            ringside.kill();
            QVERIFY(ringside.waitForFinished(20000));
            QTRY_COMPARE_WITH_TIMEOUT(browser.read(opened)["feed"].toString(),
                                      QStringLiteral("waiting"), 20000);
            QVERIFY(waitUntilQueryPortIsFree());
        }
        // While Ringside is away the page says so and keeps the last figures.
        QVERIFY2(browser.screenshot(opened, outputFolder + "/overlay-waiting.png"),
                 qPrintable(browser.error()));
        QVERIFY(
            browser.read(opened)["status"].toString().startsWith("Waiting for Ringside at ws://"));
    }
};

QTEST_MAIN(OverlayPages)
#include "tst_overlaypages.moc"
