// The series page as a person opens it: Ringside follows the stand-in emulator playing the
// demo series and streams to ringside-statsd; headless Chromium opens the link that the
// window shows, and the page's figures of the current game must be ringside-query's answers.
// A screenshot of the page is saved beside the test as seriespage.png.
#include "app/Program.h"
#include "app/Tracker.h"
#include "emulator/DolphinAgent.h"
#include "net/RVServer.h"
#include "tests/app/BoxCloser.h"
#include "tests/app/QueryTool.h"
#include "tests/app/StandInEmulator.h"
#include "tests/app/StatsServiceProcess.h"
#include "ui/MainWindow.h"
#include "ui/QSelectableLabel.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>
#include <cmath>
#include <memory>

namespace {

int programArgc = 1;
char programName[] = "ringside";
char* programArgv[] = {programName, nullptr};

// The page's figure keys and the query's tokens for them; `close` allows the page's rounding
// against the query's truncation.
struct Figure
{
    const char* page;
    const char* query;
    bool close;
};
const Figure Figures[] = {
    {"kills", "kills", false},           {"apm", "apm", true},
    {"damage", "damage", true},          {"dpm", "dpm", true},
    {"suicides", "suicides", false},     {"rolls", "rolls", false},
    {"spotDodges", "spotDodges", false}, {"airDodges", "airDodges", false},
};

QJsonObject getJson(const QUrl& url)
{
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(url));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    const QJsonObject object = QJsonDocument::fromJson(reply->readAll()).object();
    reply->deleteLater();
    return object;
}

} // namespace

class SeriesPage : public QObject
{
    Q_OBJECT

    StatsServiceProcess service;
    std::unique_ptr<StandInEmulator> emulator;
    std::unique_ptr<BoxCloser> closer;
    Program program;
    QString outputFolder;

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
        QVERIFY(service.httpPort());
        qputenv("RINGSIDE_STATS_PAGE_BASE_URL",
                QStringLiteral("http://127.0.0.1:%1/series/").arg(service.httpPort()).toLatin1());
        emulator = std::make_unique<StandInEmulator>();
        QVERIFY2(emulator->start({"--scenario", "scenarios/demo.scenario"}),
                 qPrintable(emulator->error()));
        closer = std::make_unique<BoxCloser>();
        // The service's port and a query port of the system's choosing.
        program = startProgram(programArgc, programArgv,
                               {StatsServiceProcess::ownAddress(), service.port(), 0});
        program.tickTimer->stop();
        QVERIFY(program.server->isListening());
        QVERIFY(program.tracker->isAttached());
        QTRY_VERIFY_WITH_TIMEOUT(!service.connections().isEmpty(), 20000);
        // The service's id becomes the link in the window.
        QTRY_VERIFY_WITH_TIMEOUT(
            program.window->linkLabel->text().endsWith("/series/" + service.connections().first()),
            20000);
    }

    void pageShowsTheQueryFigures()
    {
        MainWindow* window = program.window;
        QTest::keyClicks(window->nameEdits[0], QStringLiteral("<b>Ann</b>"));
        QTest::keyClicks(window->nameEdits[1], QStringLiteral("Bo"));
        // About 33 s of the demo series, four frames a tick: kills, deaths and dodges happen.
        for (int i = 0; i < 500; ++i) {
            QVERIFY(emulator->command("step 4").startsWith("ok"));
            program.tracker->tick();
            QCoreApplication::processEvents();
        }
        const QString link = window->linkLabel->text();
        const QString id = service.connections().first();
        QVERIFY2(link.endsWith("/series/" + id), qPrintable(link));

        // The page is drawn from the database: wait until the last tick's seconds are there.
        const QStringList game = askQuery(program.server->serverPort(), {"seconds", "stage"});
        QCOMPARE(game.size(), 2);
        const QUrl api(
            QStringLiteral("http://127.0.0.1:%1/api/series/%2").arg(service.httpPort()).arg(id));
        QTRY_VERIFY_WITH_TIMEOUT(
            QString::number(getJson(api)["games"].toArray().last()["seconds"].toInt()) == game[0],
            20000);

        QProcess page;
        page.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString screenshot = outputFolder + "/seriespage.png";
        QFile::remove(screenshot);
        page.start("node", {QStringLiteral(RINGSIDE_PAGEFIGURES_JS), link, screenshot});
        QVERIFY(page.waitForFinished(90000));
        QCOMPARE(page.exitCode(), 0);
        const QJsonObject shown = QJsonDocument::fromJson(page.readAllStandardOutput()).object();
        QVERIFY(QFile::exists(screenshot));
        qInfo("screenshot: %s", qPrintable(screenshot));

        // Names are text on the page, never markup.
        QCOMPARE(shown["names"].toArray().at(0).toString(), QStringLiteral("<b>Ann</b>"));
        QCOMPARE(shown["names"].toArray().at(1).toString(), QStringLiteral("Bo"));
        QCOMPARE(shown["markup"].toInt(), 0);
        QCOMPARE(shown["stage"].toString(), game[1]);

        int nonZero = 0;
        for (int p = 1; p <= 4; ++p) {
            const QJsonObject cells = shown["figures"][QString::number(p)].toObject();
            QStringList tokens;
            for (const Figure& figure : Figures)
                tokens << QStringLiteral("p%1").arg(p) << figure.query;
            tokens << QStringLiteral("p%1").arg(p) << "stocks";
            const QStringList answers = askQuery(program.server->serverPort(), tokens);
            QCOMPARE(answers.size(), int(std::size(Figures)) + 1);
            int i = 0;
            for (const Figure& figure : Figures) {
                const double onPage = cells[figure.page].toString().toDouble();
                const double asked = answers[i++].toDouble();
                nonZero += asked != 0;
                const QString what = QStringLiteral("p%1 %2: page %3, query %4")
                                         .arg(p)
                                         .arg(figure.page)
                                         .arg(onPage)
                                         .arg(asked);
                QVERIFY2(figure.close ? std::abs(onPage - asked) <= 1 : onPage == asked,
                         qPrintable(what));
            }
            QCOMPARE(cells["deaths"].toString().toInt(), 4 - answers[i].toInt());
        }
        // The comparison means something only when the game has figures.
        QVERIFY(nonZero > 10);
    }
};

QTEST_MAIN(SeriesPage)
#include "tst_seriespage.moc"
