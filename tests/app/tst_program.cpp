// The ringside executable as a real process beside the stand-in emulator and the stand-in
// statistics service, and the start-up without the rights to read another process.
#include "config/Settings.h"
#include "emulator/DolphinAgent.h"
#include "net/RVServer.h"
#include "tests/app/ChildProcess.h"
#include "tests/app/QueryTool.h"
#include "tests/app/StandInEmulator.h"
#include "tests/app/StatsServiceProcess.h"

#include <QDir>
#include <QtTest>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// The folder of the built programs, taken from the environment the test is run with. The tests
// start their children from here and use its parent as the working directory.
QString bin()
{
    return QString::fromLocal8Bit(qgetenv("RINGSIDE_BIN"));
}

// The local addresses (as /proc/net/tcp* writes them, "0100007F" for 127.0.0.1) on which
// process `pid` listens on `port`.
QStringList listeningAddresses(qint64 pid, quint16 port)
{
    QStringList sockets;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    // A socket's link reads like "socket:[12345]", the number being its inode. The target names no
    // existing file, so QDir::System is needed to list such broken links, and symLinkTarget puts
    // the folder's path in front, which section() cuts off again.
    for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot))
        sockets << QFileInfo(fds.filePath(fd)).symLinkTarget().section('/', -1);
    QStringList addresses;
    // An IPv6 wildcard listener is listed in tcp6 only, even when it also takes IPv4 connections,
    // so both tables are read. A table that cannot be opened is passed over.
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        QFile file(QString::fromLatin1(table));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // The heading line has "st" in the state column and the piece after the last line end
            // has too few fields, so both drop out here.
            if (fields.size() < 10 || fields[3] != "0A") // listening
                continue;
            const QString local = QString::fromLatin1(fields[1]);
            if (local.section(':', 1).toUInt(nullptr, 16) == port &&
                sockets.contains(QStringLiteral("socket:[%1]").arg(QString::fromLatin1(fields[9]))))
                addresses << local.section(':', 0, 0);
        }
    }
    return addresses;
}

// The status line of the feed's answer to a handshake with this Origin.
QByteArray feedStatus(quint16 port, const QByteArray& origin)
{
    // The socket blocks, and the receive timeout of 20 seconds makes recv fail when the feed stays
    // silent, which ends the loop below instead of hanging the test. A failed connection leaves
    // the result empty.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval wait{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray got;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // The other headers make a complete websocket handshake, so that the answer depends on the
        // Origin alone.
        const QByteArray request =
            "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: "
            "Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: "
            "13\r\nOrigin: " +
            origin + "\r\n\r\n";
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        char buffer[1024];
        ssize_t n;
        // The status line may arrive in several pieces, so reading goes on until its line end is
        // in, the peer closes or the timeout strikes.
        while (!got.contains("\r\n") && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
            got.append(buffer, int(n));
    }
    ::close(fd);
    return got.left(got.indexOf("\r\n"));
}

// An idle loopback connection, left to the system to complete.
int idleConnection(quint16 port)
{
    // Non-blocking, so connect returns at once and the kernel finishes the handshake by itself;
    // hundreds can be opened without waiting for the program to accept them. The caller owns the
    // descriptor and has to close it.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    return fd;
}

} // namespace

// The tests that start ringside itself all use its fixed query port. Each waits for that port to
// come free before the start, and ends the program and waits for its exit, so that the next test
// can have the port. They judge the program from outside: by the service's log, the query answers,
// its error output and the system's socket tables.
class ProgramProcess : public QObject
{
    Q_OBJECT

private slots:
    void followsAGameAndItsEnd();
    void refusesToRunWithoutTheRights();
    void outlivesIdleConnectionsWithFewDescriptors();
    void queryListenSetting_data();
    void queryListenSetting();
    void feedOriginsSetting();
};

void ProgramProcess::followsAGameAndItsEnd()
{
    if (!DolphinAgent().isElevated())
        QSKIP("reading the stand-in emulator needs root or CAP_SYS_PTRACE");
    // The program's own ports: the service's on an address of this test's own.
    StatsServiceProcess service;
    // The program is told only the service's host, so the service has to listen on the default
    // port, and it is up before the program starts.
    QVERIFY2(service.start(Settings::StatsPort), qPrintable(service.error()));
    StandInEmulator emulator;
    QVERIFY2(emulator.start({"--version", "pal"}), qPrintable(emulator.error()));

    QVERIFY2(waitUntilQueryPortIsFree(), "port 4667 stays taken by another program");
    ChildProcess ringside;
    // Copied after emulator.start(): a copy made earlier would lack the emulator's name.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("RINGSIDE_STATS_HOST", StatsServiceProcess::ownAddress());
    ringside.setProcessEnvironment(environment); // also the emulator's name, set by start()
    ringside.setWorkingDirectory(bin() + "/.."); // where the pictures are
    ringside.setProcessChannelMode(QProcess::ForwardedChannels);
    ringside.start(bin() + "/ringside", QStringList());
    QVERIFY(ringside.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(service.connections().size(), 1, 20000);

    // The program ticks on its own: each step waits until the program has read the last.
    QVERIFY2(emulator.commands({"set p1 character 2", "set p2 character 9", "set p3 character 20",
                                "set p4 character 15", "set p1 stocks 4", "set p2 stocks 4",
                                "set p3 stocks 4", "set p4 stocks 4", "set game secondsLeft 480",
                                "set game menu 0x80"}),
             qPrintable(emulator.error()));
    // Besides showing that the batch was read, this pins the number format: the menu written as
    // 0x80 is answered in decimal, 128.
    QTRY_COMPARE_WITH_TIMEOUT(askQuery(RVServer::Port, {"secondsLeft", "menu"}),
                              QStringList({"480", "128"}), 20000);
    QVERIFY2(emulator.commands({"set game stage 36"}), qPrintable(emulator.error()));
    QTRY_COMPARE_WITH_TIMEOUT(service.count(update("null", "stage", "Battlefield")), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(service.count(update("p4", "character", "Jigglypuff")), 1, 20000);

    QVERIFY2(emulator.commands({"set game secondsLeft 479", "set p2 stocks 3"}),
             qPrintable(emulator.error()));
    // The service gets figures with six decimals, while the query server answers the same stocks
    // as "3". The seconds are the time gone since the start, 480 - 479 = 1.
    QTRY_COMPARE_WITH_TIMEOUT(service.count(update("p2", "stocks", "3.000000")), 1, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(service.count(update("null", "seconds", "1")), 1, 20000);
    // Four tokens but three answers: "p2" only says whose stocks are meant.
    QCOMPARE(askQuery(RVServer::Port, {"p2", "stocks", "seconds", "stage"}),
             QStringList({"3", "1", "Battlefield"}));

    // Everyone still holds stocks: player 1 has the most, with the lowest port among equals.
    QVERIFY2(emulator.commands({"set game menu 0x81"}), qPrintable(emulator.error()));
    QTRY_COMPARE_WITH_TIMEOUT(service.count("newRound"), 1, 20000);
    // The stocks are 4, 3, 4 and 4. Ports 1, 3 and 4 tie at 4, and the lowest of them gets the
    // point. The space at the end belongs to the message.
    QCOMPARE(service.count("scores|1 - 0 - 0 - 0 "), 1);

    // The game is stopped and another started: no box stops the ticks, the new RAM is read.
    QCOMPARE(emulator.command("stop"), QByteArray("ok"));
    QTRY_COMPARE_WITH_TIMEOUT(service.count("reset"), 1, 20000);
    QCOMPARE(emulator.command("start"), QByteArray("ok"));
    QVERIFY2(emulator.commands({"set game stage 10"}), qPrintable(emulator.error()));
    QTRY_COMPARE_WITH_TIMEOUT(askQuery(RVServer::Port, {"stage"}), QStringList({"Yoshi's Story"}),
                              20000);

    // Checked before terminate(), since afterwards an exit of the program's own could not be told
    // from the one asked for.
    QCOMPARE(ringside.state(), QProcess::Running);
    ringside.terminate();
    QVERIFY(ringside.waitForFinished(20000));
}

void ProgramProcess::refusesToRunWithoutTheRights()
{
    QStringList command{bin() + "/ringside-startup-probe"};
    // Root would pass the check for rights, so setpriv changes to an unprivileged user and group
    // and drops the extra groups; root's capabilities go with the user id. An ordinary user who
    // holds the right cannot shed it this way, so that case is skipped.
    if (getuid() == 0)
        command = QStringList{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"} +
                  command;
    else if (DolphinAgent().isElevated())
        QSKIP("this user may read other processes; run the test as root to check the refusal");

    ChildProcess probe;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("RINGSIDE_STATS_HOST", StatsServiceProcess::ownAddress());
    // The inherited runtime folder belongs to the user who runs the test, and the probe may be
    // running as another one.
    environment.insert("XDG_RUNTIME_DIR", QDir::tempPath());
    probe.setProcessEnvironment(environment);
    probe.setWorkingDirectory(bin() + "/..");
    probe.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // start() takes the list by reference, so it sees the list without the program's name
    // whichever argument is evaluated first.
    probe.start(command.takeFirst(), command);
    QVERIFY(probe.waitForFinished(60000));
    // An exit code means something only after a normal exit, so this is checked before the code.
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    // The whole standard output is compared, so a second box or any further line fails too. The
    // error output is forwarded and does not mix in.
    QCOMPARE(QString::fromUtf8(probe.readAllStandardOutput()),
             QStringLiteral("box|Error|You must be running as administrator|close|window shown\n"));
    QCOMPARE(probe.exitCode(), 1);
}

// Hundreds of idle connections on the query port and the feed while the program may open
// only 128 files: it runs on, answers once they have gone, and never stopped tracking.
void ProgramProcess::outlivesIdleConnectionsWithFewDescriptors()
{
    if (!DolphinAgent().isElevated())
        QSKIP("reading the stand-in emulator needs root or CAP_SYS_PTRACE");
    StatsServiceProcess service;
    QVERIFY2(service.start(Settings::StatsPort), qPrintable(service.error()));
    StandInEmulator emulator;
    QVERIFY2(emulator.start(), qPrintable(emulator.error()));
    QVERIFY2(emulator.commands({"set game secondsLeft 480", "set game menu 0x80"}),
             qPrintable(emulator.error()));

    QVERIFY2(waitUntilQueryPortIsFree(), "port 4667 stays taken by another program");
    ChildProcess ringside;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("RINGSIDE_STATS_HOST", StatsServiceProcess::ownAddress());
    // Port 0 lets the system choose a free port; the test learns which from the program's error
    // output.
    environment.insert("RINGSIDE_FEED_LISTEN", "127.0.0.1:0");
    ringside.setProcessEnvironment(environment);
    ringside.setWorkingDirectory(bin() + "/..");
    ringside.setProcessChannelMode(QProcess::SeparateChannels);
    // Sets the soft and the hard limit to 128. prlimit then replaces itself with ringside in the
    // same process, so state() and terminate() below concern ringside and not a wrapper.
    ringside.start("prlimit", {"--nofile=128:128", "--", bin() + "/ringside"});
    QVERIFY(ringside.waitForStarted());
    QByteArray said;
    const QByteArray feedOn("Feed on ws://127.0.0.1:");
    // Each read empties the channel and the macro evaluates its condition repeatedly, so the
    // output is gathered in `said`; a line arriving in two pieces is still found.
    QTRY_VERIFY_WITH_TIMEOUT((said += ringside.readAllStandardError()).contains(feedOn), 20000);
    const quint16 feedPort =
        said.mid(said.indexOf(feedOn) + feedOn.size()).split('\n').value(0).toUShort();
    QVERIFY(feedPort != 0);
    QTRY_COMPARE_WITH_TIMEOUT(askQuery(RVServer::Port, {"secondsLeft"}), QStringList({"480"}),
                              20000);

    std::vector<int> idle;
    // 300 connections are more than twice the 128 descriptors the program may have, so accepting
    // them all is impossible.
    for (int k = 0; k < 300; ++k)
        idle.push_back(idleConnection(RVServer::Port));
    const QByteArray request =
        "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
    for (int k = 0; k < 80; ++k) {
        idle.push_back(idleConnection(feedPort));
        QTest::qWait(5); // the connection completes, then its handshake goes
        ::send(idle.back(), request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    }
    // The game goes on meanwhile.
    QVERIFY2(emulator.commands({"set game secondsLeft 470"}), qPrintable(emulator.error()));
    // Watches for three seconds in half-second steps. A failed QCOMPARE leaves the function at
    // once, so the exit code and the error output are printed before it.
    for (int k = 0; k < 6; ++k) {
        QTest::qWait(500);
        if (ringside.state() != QProcess::Running)
            qWarning("ringside ended (exit code %d): %s", ringside.exitCode(),
                     (said + ringside.readAllStandardError()).constData());
        QCOMPARE(ringside.state(), QProcess::Running);
    }
    for (int fd : idle)
        ::close(fd);

    // The server's threads see their peers go and end; a loaded machine may take a while.
    QTRY_COMPARE_WITH_TIMEOUT(askQuery(RVServer::Port, {"secondsLeft"}), QStringList({"470"}),
                              60000);
    QCOMPARE(ringside.state(), QProcess::Running);
    ringside.terminate();
    QVERIFY(ringside.waitForFinished(20000));
}

void ProgramProcess::queryListenSetting_data()
{
    // A null value stands for a variable that is removed, as against one set to an empty text. The
    // address "0" stands for an all-zero address of either length.
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("address"); // as /proc/net/tcp* writes it
    QTest::addColumn<QString>("said");
    // Every interface: the wildcard, IPv6 where the system has it ("::"), else IPv4.
    QTest::newRow("unset") << QString() << "0" << QString();
    // The kernel prints the four address bytes as one word, so on a little-endian machine 7F 00 00
    // 01 reads 0100007F.
    QTest::newRow("loopback") << "127.0.0.1"
                              << "0100007F" << QString();
    // A value that cannot be used must narrow the server to loopback, not open it to every
    // interface, and the user must be told.
    QTest::newRow("no address") << "lan"
                                << "0100007F"
                                << "RINGSIDE_QUERY_LISTEN is \"lan\", not an address; the "
                                   "query server listens on 127.0.0.1 only";
}

void ProgramProcess::queryListenSetting()
{
    QFETCH(QString, value);
    QFETCH(QString, address);
    QFETCH(QString, said);
    QVERIFY2(waitUntilQueryPortIsFree(), "port 4667 stays taken by another program");
    ChildProcess ringside;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("RINGSIDE_STATS_HOST", StatsServiceProcess::ownAddress());
    // A name no process has keeps the program from attaching to an emulator that happens to run on
    // this machine, so the menu asked for at the end is 0.
    environment.insert("RINGSIDE_EMULATOR_NAMES", "no-such-emulator");
    environment.insert("RINGSIDE_FEED_LISTEN", "off");
    if (value.isNull())
        environment.remove("RINGSIDE_QUERY_LISTEN");
    else
        environment.insert("RINGSIDE_QUERY_LISTEN", value);
    ringside.setProcessEnvironment(environment);
    ringside.setWorkingDirectory(bin() + "/..");
    ringside.setProcessChannelMode(QProcess::SeparateChannels);
    ringside.start(bin() + "/ringside", QStringList());
    QVERIFY(ringside.waitForStarted());
    QStringList listening;
    // The program begins to listen some time after its start, so the tables are read again until
    // an address shows up; the assignment keeps the last list for the checks below.
    QTRY_VERIFY_WITH_TIMEOUT(
        !(listening = listeningAddresses(ringside.processId(), RVServer::Port)).isEmpty(), 20000);
    if (address == QLatin1String("0")) {
        QCOMPARE(listening.size(), 1);
        // The IPv4 wildcard is 8 zeros and the IPv6 one 32, so the test asks that every character
        // be a zero and leaves the length open.
        QVERIFY2(listening.first().count('0') == listening.first().size(),
                 qPrintable(listening.first()));
    } else {
        QCOMPARE(listening, QStringList{address});
    }
    QByteArray errors;
    if (!said.isEmpty()) {
        QTRY_VERIFY2_WITH_TIMEOUT(
            (errors += ringside.readAllStandardError()).contains(said.toUtf8()), errors.constData(),
            20000);
    }
    QCOMPARE(askQuery(RVServer::Port, {"menu"}), QStringList{"0"});
    ringside.terminate();
    QVERIFY(ringside.waitForFinished(20000));
}

// The origins of the setting reach the feed; others stay refused.
void ProgramProcess::feedOriginsSetting()
{
    QVERIFY2(waitUntilQueryPortIsFree(), "port 4667 stays taken by another program");
    ChildProcess ringside;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("RINGSIDE_STATS_HOST", StatsServiceProcess::ownAddress());
    environment.insert("RINGSIDE_EMULATOR_NAMES", "no-such-emulator");
    environment.insert("RINGSIDE_FEED_LISTEN", "127.0.0.1:0");
    // The second origin follows a space and has a port. It is sent below without the space, so the
    // space must not count as part of it.
    environment.insert("RINGSIDE_FEED_ORIGINS", "https://overlays.example, http://10.0.0.5:8080");
    ringside.setProcessEnvironment(environment);
    ringside.setWorkingDirectory(bin() + "/..");
    ringside.setProcessChannelMode(QProcess::SeparateChannels);
    ringside.start(bin() + "/ringside", QStringList());
    QVERIFY(ringside.waitForStarted());
    QByteArray said;
    const QByteArray feedOn("Feed on ws://127.0.0.1:");
    QTRY_VERIFY_WITH_TIMEOUT((said += ringside.readAllStandardError()).contains(feedOn), 20000);
    const quint16 port =
        said.mid(said.indexOf(feedOn) + feedOn.size()).split('\n').value(0).toUShort();
    QCOMPARE(feedStatus(port, "https://overlays.example"),
             QByteArray("HTTP/1.1 101 Switching Protocols"));
    QCOMPARE(feedStatus(port, "http://10.0.0.5:8080"),
             QByteArray("HTTP/1.1 101 Switching Protocols"));
    // This origin is not in the setting and is accepted all the same: the setting adds to what the
    // feed admits and does not replace it.
    QCOMPARE(feedStatus(port, "file://"), QByteArray("HTTP/1.1 101 Switching Protocols"));
    // A refusal is a proper HTTP answer, so it can be told from a feed that does not answer at
    // all.
    QCOMPARE(feedStatus(port, "http://evil.example"), QByteArray("HTTP/1.1 403 Access Forbidden"));
    ringside.terminate();
    QVERIFY(ringside.waitForFinished(20000));
}

QTEST_MAIN(ProgramProcess)
#include "tst_program.moc"
