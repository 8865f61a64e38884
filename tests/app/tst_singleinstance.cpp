// One Ringside at a time: the lock and the local socket in this process, then the ringside
// executable started twice, with a running one killed, and beside ringside-replay.
#include "app/SingleInstance.h"
#include "net/RVServer.h"
#include "tests/app/ChildProcess.h"
#include "tests/app/QueryTool.h"
#include "tests/app/StatsServiceProcess.h"

#include <QLocalSocket>
#include <QTemporaryDir>
#include <QWidget>
#include <QtTest>
#include <csignal>
#include <sys/stat.h>

namespace {

// Read as local 8-bit text from the environment. Both programs are started from this folder, and
// ringside gets its parent as working directory.
QString bin()
{
    return QString::fromLocal8Bit(qgetenv("RINGSIDE_BIN"));
}

// A runtime folder of this test's own, as the system makes them: the user's alone.
bool makeRuntimeFolder(const QString& path)
{
    return QDir().mkpath(path) &&
           QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

// The tests inside this process each use a folder of their own under `directory`, so their locks
// never meet. The tests that start executables share `runtime` and `service`, so each ends its
// ringside and waits for it before returning.
class OneAtATime : public QObject
{
    Q_OBJECT

private:
    // Starts ringside with the runtime folder `runtime`; its output is kept apart.
    void startRingside(ChildProcess& ringside, const QStringList& arguments);

    QTemporaryDir directory;
    QString runtime;
    StatsServiceProcess service;

private slots:
    void initTestCase();
    void secondClaimFails();
    void requests_data();
    void requests();
    void socketIsTheUsersAlone();
    void secondStartShowsTheFirst_data();
    void secondStartShowsTheFirst();
    void killedProgramLeavesNoLock();
    void replayIsNotAffected();
};

// Only starts the program: the caller waits for it and ends it. The test's own environment is
// passed on with four values replaced.
void OneAtATime::startRingside(ChildProcess& ringside, const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("RINGSIDE_STATS_HOST", StatsServiceProcess::ownAddress());
    environment.insert("RINGSIDE_EMULATOR_NAMES", "no-such-emulator");
    environment.insert("RINGSIDE_FEED_LISTEN", "off");
    // Every ringside started here gets the same folder, which is what makes a later one meet the
    // lock and the socket of an earlier one.
    environment.insert("XDG_RUNTIME_DIR", runtime);
    ringside.setProcessEnvironment(environment);
    ringside.setWorkingDirectory(bin() + "/..");
    // One test compares standard error to the letter and looks for the version on standard output,
    // so the two must not be merged.
    ringside.setProcessChannelMode(QProcess::SeparateChannels);
    ringside.start(bin() + "/ringside", arguments);
}

void OneAtATime::initTestCase()
{
    QVERIFY(directory.isValid());
    runtime = directory.filePath("runtime");
    QVERIFY(makeRuntimeFolder(runtime));
    // The port is fixed because startRingside() hands the program a host but no port.
    QVERIFY2(service.start(4665), qPrintable(service.error()));
}

void OneAtATime::secondClaimFails()
{
    const QString folder = directory.filePath("claims");
    SingleInstance first(folder);
    SingleInstance second(folder);
    QVERIFY(first.claim());
    QVERIFY(!second.claim());
    // Both objects live in this process, so the holder that the refused one reports is the test
    // itself.
    QCOMPARE(second.runningProcessId(), QCoreApplication::applicationPid());
}

void OneAtATime::requests_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("shown");
    QTest::newRow("show") << QByteArray("show\n") << true;
    // The bar is the test's own separator and is never sent: requests() splits here and writes
    // "sh", then "ow\n".
    QTest::newRow("show in pieces") << QByteArray("sh|ow\n") << true;
    QTest::newRow("another word") << QByteArray("quit\n") << false;
    // A valid first line is not enough: with a second one behind it the whole request is refused.
    QTest::newRow("more after it") << QByteArray("show\nshow\n") << false;
    // The client sends nothing more and does not hang up, so the service's side has to end the
    // connection.
    QTest::newRow("no line end") << QByteArray("show") << false;
    // 1 << 20 is 1,048,576 bytes, without a line end among them.
    QTest::newRow("a megabyte") << QByteArray(1 << 20, 's') << false;
    // Splitting an empty array gives one empty piece, so the loop runs once and sends nothing.
    QTest::newRow("nothing") << QByteArray() << false;
}

// Only the one request brings the window up; anything else ends its connection, unanswered,
// and the next request is served as ever.
void OneAtATime::requests()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, shown);
    // A folder for each row, such as "requests-show in pieces", keeps one row's lock and socket
    // away from the next.
    const QString folder =
        directory.filePath(QStringLiteral("requests-%1").arg(QTest::currentDataTag()));
    SingleInstance first(folder);
    QVERIFY(first.claim());
    QWidget window;
    window.show();
    // Minimized first, so that a request that is served leaves a change to see.
    window.setWindowState(Qt::WindowMinimized);
    QVERIFY(window.windowState() & Qt::WindowMinimized);
    QVERIFY(first.listen(&window));

    QLocalSocket client;
    client.connectToServer(QDir(folder).filePath("ringside.socket"));
    // Client and listener share this thread. The system completes the connection from its listen
    // queue, but the request is read only once the event loop runs, in the QTRY waits below.
    QVERIFY(client.waitForConnected(20000));
    for (const QByteArray& piece : request.split('|')) {
        client.write(piece);
        // Waiting for an empty write buffer sends each piece by itself instead of joining it to
        // the next.
        QTRY_COMPARE_WITH_TIMEOUT(client.bytesToWrite(), qint64(0), 20000);
    }
    // Each connection ends, answered or not, within the bound.
    QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState,
                              SingleInstance::RequestTimeoutMs + 20000);
    // What arrived before the disconnect can still be read after it.
    QCOMPARE(client.readAll(), shown ? QByteArray("shown\n") : QByteArray());
    QCOMPARE(!(window.windowState() & Qt::WindowMinimized), shown);

    QLocalSocket next;
    next.connectToServer(QDir(folder).filePath("ringside.socket"));
    QVERIFY(next.waitForConnected(20000));
    next.write("show\n");
    QTRY_COMPARE_WITH_TIMEOUT(next.state(), QLocalSocket::UnconnectedState, 20000);
    QCOMPARE(next.readAll(), QByteArray("shown\n"));
    QVERIFY(!(window.windowState() & Qt::WindowMinimized));
}

void OneAtATime::socketIsTheUsersAlone()
{
    const QString folder = directory.filePath("access");
    SingleInstance first(folder);
    QVERIFY(first.claim());
    QWidget window;
    QVERIFY(first.listen(&window));
    struct stat status = {};
    QCOMPARE(
        ::stat(QFile::encodeName(QDir(folder).filePath("ringside.socket")).constData(), &status),
        0);
    QVERIFY(S_ISSOCK(status.st_mode));
    // 0077 masks the group's and others' bits: mode 0700 leaves 0 and passes, 0755 leaves 055 and
    // fails.
    QCOMPARE(status.st_mode & 0077, 0u);
}

void OneAtATime::secondStartShowsTheFirst_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    // %1 stays open here, since the first program's process id is known only once the test has
    // started it.
    const QString shown = "ringside: Ringside is already running (process %1): its window has "
                          "been brought to the front.\n";
    QTest::newRow("plain") << QStringList() << 0 << shown;
    QTest::newRow("Qt's options") << QStringList{"-style", "fusion"} << 0 << shown;
    QTest::newRow("record") << QStringList{"--record", directory.filePath("second")} << 1
                            << shown + "ringside: --record was not taken; to record, end the "
                                       "running Ringside and start it again with --record.\n";
    // An empty text marks the row that is judged by standard output instead of by the message.
    QTest::newRow("version") << QStringList{"--version"} << 0 << QString();
}

void OneAtATime::secondStartShowsTheFirst()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QVERIFY2(waitUntilQueryPortIsFree(), "port 4667 stays taken by another program");
    // `service` runs on across the rows, so connections are counted from here: with 2 so far, the
    // first program makes it 3, and it must still be 3 after the second start.
    const int connections = service.connections().size();
    ChildProcess first;
    startRingside(first, {});
    QVERIFY(first.waitForStarted());
    // An answer to the query shows that the first program is up before the second is started.
    // Without this wait the two could race for the lock.
    QTRY_COMPARE_WITH_TIMEOUT(askQuery(RVServer::Port, {"menu"}), QStringList{"0"}, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(service.connections().size(), connections + 1, 20000);

    ChildProcess second;
    startRingside(second, arguments);
    QVERIFY(second.waitForFinished(30000));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), exitCode);
    const QString errors = QString::fromUtf8(second.readAllStandardError());
    if (said.isEmpty())
        QVERIFY2(second.readAllStandardOutput().startsWith("ringside "), qPrintable(errors));
    else
        QCOMPARE(errors, said.arg(first.processId()));
    // Checked in every row, though only the "record" row names this folder: a refused start must
    // not have begun a recording.
    QVERIFY(!QDir(directory.filePath("second")).exists());

    // The first runs on, alone.
    QCOMPARE(first.state(), QProcess::Running);
    // An unchanged count shows that the second program never connected to the stats service.
    QCOMPARE(service.connections().size(), connections + 1);
    first.terminate();
    QVERIFY(first.waitForFinished(20000));
}

// A Ringside killed without a chance to clean up leaves its lock and its socket behind; the
// next start takes them over.
void OneAtATime::killedProgramLeavesNoLock()
{
    QVERIFY2(waitUntilQueryPortIsFree(), "port 4667 stays taken by another program");
    ChildProcess killed;
    startRingside(killed, {});
    QVERIFY(killed.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(askQuery(RVServer::Port, {"menu"}), QStringList{"0"}, 20000);
    // kill() sends SIGKILL, which a program cannot catch, so none of its own clean-up runs.
    killed.kill();
    QVERIFY(killed.waitForFinished(20000));
    // Without both leftovers the start below would prove nothing about taking them over.
    QVERIFY(QFile::exists(QDir(runtime).filePath("ringside.lock")));
    QVERIFY(QFile::exists(QDir(runtime).filePath("ringside.socket")));

    QVERIFY2(waitUntilQueryPortIsFree(), "port 4667 stays taken by another program");
    ChildProcess next;
    startRingside(next, {});
    QVERIFY(next.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(askQuery(RVServer::Port, {"menu"}), QStringList{"0"}, 20000);
    QCOMPARE(next.state(), QProcess::Running);

    // And it is the one a later start finds.
    ChildProcess later;
    startRingside(later, {});
    QVERIFY(later.waitForFinished(30000));
    QCOMPARE(later.exitCode(), 0);
    // The id must be that of `next`; the killed program's id would mean that the old lock was
    // still being read.
    QVERIFY(QString::fromUtf8(later.readAllStandardError())
                .contains(QStringLiteral("(process %1)").arg(next.processId())));
    next.terminate();
    QVERIFY(next.waitForFinished(20000));
}

// ringside-replay runs beside a running Ringside: it takes no lock and asks nobody.
void OneAtATime::replayIsNotAffected()
{
    QVERIFY2(waitUntilQueryPortIsFree(), "port 4667 stays taken by another program");
    ChildProcess first;
    startRingside(first, {});
    QVERIFY(first.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(askQuery(RVServer::Port, {"menu"}), QStringList{"0"}, 20000);

    ChildProcess replay;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The same folder as the running ringside's, so a replay that did look for the lock would find
    // it held.
    environment.insert("XDG_RUNTIME_DIR", runtime);
    environment.insert("RINGSIDE_FEED_LISTEN", "off");
    replay.setProcessEnvironment(environment);
    replay.start(bin() + "/ringside-replay",
                 {directory.filePath("none.rsrec"), "--headless", "--query-port", "0"});
    QVERIFY(replay.waitForFinished(30000));
    // 3: the file cannot be opened; it got as far as looking.
    QCOMPARE(replay.exitCode(), 3);
    // Part of the message a second ringside prints.
    QVERIFY(!replay.readAllStandardError().contains("already running"));
    first.terminate();
    QVERIFY(first.waitForFinished(20000));
}

// Makes the QApplication that the QWidget tests need, then runs initTestCase() first and the other
// slots in the order declared, each once for every row of its _data function.
QTEST_MAIN(OneAtATime)
#include "tst_singleinstance.moc"
