// The Windows program under Wine with a station: the station reaches a service played by the
// test after the id, the window's title names it, and the service's names command shows in
// the program's fields (each typed name comes back as the user's would). A picture of the display
// goes to the build folder as wine-station.png, to look at.
#include "tests/app/ChildProcess.h"
#include "tests/app/ServicePeer.h"
#include "tests/app/StatsServiceProcess.h"

#include <QTcpSocket>
#include <QtTest>

namespace {

QString windowsBin()
{
    return QStringLiteral(RINGSIDE_WINDOWS_BIN);
}

QString linuxBin()
{
    return QString::fromLocal8Bit(qgetenv("RINGSIDE_BIN"));
}

} // namespace

class WineStation : public QObject
{
    Q_OBJECT

private slots:
    void stationAndNames();
};

void WineStation::stationAndNames()
{
    // The program's own service port, on this test's own loopback address.
    ServicePeer service;
    QVERIFY2(service.listen(4665), qPrintable(service.errorString()));

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("QT_QPA_PLATFORM"); // the Windows program has its own plugin only
    environment.insert("RINGSIDE_STATS_HOST", StatsServiceProcess::ownAddress());
    environment.insert("RINGSIDE_QUERY_LISTEN", StatsServiceProcess::ownAddress());
    environment.insert("RINGSIDE_FEED_LISTEN", "off");
    environment.insert("RINGSIDE_EMULATOR_NAMES", "no-such-emulator.exe");
    environment.insert("RINGSIDE_STATION", " Setup 5 ");
    environment.insert("RINGSIDE_REMOTE_CONTROL", "on");
    ChildProcess ringside;
    ringside.setProcessEnvironment(environment);
    ringside.setWorkingDirectory(windowsBin());
    ringside.setProcessChannelMode(QProcess::ForwardedChannels);
    ringside.start("sh",
                   {QStringLiteral(RINGSIDE_WINE_PREFIX), "run", windowsBin() + "/ringside.exe"});
    QVERIFY(ringside.waitForStarted());

    QVERIFY2(service.waitFor(0, QByteArray(), 0, 60000), "the program did not connect");
    service.sockets[0]->write("id\nwine1\n");
    const QByteArray station("update\nnull\nstation\nSetup 5\nupdate\nnull\nremoteControl\n1\n");
    QVERIFY2(service.waitFor(0, station, 0, 60000), service.received.value(0).constData());

    const int from = service.received[0].size();
    service.sockets[0]->write("names\nAnn\nBea\n\nDee\n");
    const QByteArray typed("name\np1\nAnn\nname\np2\nBea\nname\np4\nDee\n");
    QVERIFY2(service.waitFor(0, typed, from, 60000), service.received[0].mid(from).constData());
    QCOMPARE(service.received[0].mid(from), typed);

    // A picture of the Wine display with the program's window.
    QProcess display;
    display.start("sh", {QStringLiteral(RINGSIDE_WINE_PREFIX), "display"});
    QVERIFY(display.waitForFinished(20000));
    const QString name = QString::fromLocal8Bit(display.readAllStandardOutput()).trimmed();
    const QString shot = linuxBin() + "/../wine-station.png";
    QProcess import;
    import.start("import", {"-display", name, "-window", "root", shot});
    if (import.waitForFinished(30000) && import.exitCode() == 0)
        qInfo("The Windows program with the service's names: %s", qPrintable(shot));
    else
        qWarning("no picture of the display (ImageMagick's import)");

    // The window's title names the station, as Windows shows it in the task bar.
    QProcess windows;
    windows.start("xwininfo", {"-display", name, "-root", "-tree"});
    QVERIFY(windows.waitForFinished(30000));
    const QByteArray tree = windows.readAllStandardOutput();
    QVERIFY2(tree.contains("\"ringside - Setup 5\""), tree.constData());

    ringside.kill();
    QVERIFY(ringside.waitForFinished(20000));
    // The program itself has gone once its connection has.
    QTRY_VERIFY_WITH_TIMEOUT(service.sockets[0]->state() == QAbstractSocket::UnconnectedState,
                             60000);
}

QTEST_GUILESS_MAIN(WineStation)
#include "tst_winestation.moc"
