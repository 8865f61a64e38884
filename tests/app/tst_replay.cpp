// Recording and replay against real processes: the program records the stand-in emulator's
// demo series live (in lockstep, with a name typed and a Reset) while the stand-in statistics
// service listens; ringside-replay then plays the file with --fast to a second service. Both
// services must have received the same messages in the same order, a feed client of each run
// the same frames, and the query servers must give the same answers at the end. A recording
// cut at a random byte replays up to its last complete frame, and files that are no recording
// get their own message and exit code. The window's pictures change nothing that is sent:
// the series played live and replayed (with the window and headless) from a folder without
// them gives the service the same messages, and a headless replay reads none. Who took whose
// stocks, as the service's messages, the feed and the export tell it, is the rise of the
// scenario's KO counters in every game, live and replayed.
#include "app/Program.h"
#include "app/Tracker.h"
#include "emulator/DolphinAgent.h"
#include "game/Game.h"
#include "net/RVClient.h"
#include "net/RVFeed.h"
#include "net/RVServer.h"
#include "recording/RecordReader.h"
#include "recording/RecordingSession.h"
#include "tests/app/FeedClient.h"
#include "tests/app/QueryTool.h"
#include "tests/app/StandInEmulator.h"
#include "tests/app/StatsServiceProcess.h"
#include "ui/MainWindow.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <array>
#include <memory>
#include <sys/inotify.h>
#include <unistd.h>

namespace {

int programArgc = 1;
char programName[] = "ringside";
char* programArgv[] = {programName, nullptr};

// One pass of the demo series ("loop 14801" in the scenario).
constexpr int DemoFrames = 14801;
constexpr int NameFrame = 400;   // before the first game starts
constexpr int ResetFrame = 7300; // in the middle of the second game
const QString TypedName = QStringLiteral("Zoë \"Z\", 1st");

QStringList queryTokens()
{
    QStringList tokens{"menu", "stage", "secondsLeft", "seconds"};
    for (const char* player : {"p1", "p2", "p3", "p4"}) {
        for (const char* key : {"abovePercentage", "actions", "airDodges", "apm",
                                "closestPercentage", "damage", "distanceFromCenter", "dpm", "kills",
                                "rolls", "shieldPercentage", "spotDodges", "stocks", "suicides"})
            tokens << QString::fromLatin1(player) << QString::fromLatin1(key);
    }
    return tokens;
}

// The id and the link differ between two services; everything else must not.
QJsonObject withoutId(QJsonObject object)
{
    if (object.contains("id"))
        object["id"] = QStringLiteral("(id)");
    if (object.contains("link"))
        object["link"] = QStringLiteral("(link)");
    return object;
}

// The feed's changes but those of the service's id and link.
QList<QJsonObject> withoutIdChanges(const QList<QJsonObject>& changes)
{
    QList<QJsonObject> kept;
    for (const QJsonObject& change : changes) {
        const QString key = change.value("key").toString();
        if (key != "id" && key != "link")
            kept.append(change);
    }
    return kept;
}

quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Whether the service has seen every connection it took end: it has then logged every
// message they carried.
bool everyConnectionEnded(StatsServiceProcess& service)
{
    return QTest::qWaitFor(
        [&] {
            const QStringList connections = service.connections();
            return !connections.isEmpty() &&
                   service.endedConnections().size() == connections.size();
        },
        30000);
}

// Waits until `done` holds while the service still hears messages: a slow machine (a
// sanitizer build beside other tests) may take its time, so the wait gives up only after ten
// seconds without a new message (or four minutes in all).
template <class Done> void waitWhileHeard(StatsServiceProcess& service, Done done)
{
    int heard = -1;
    QElapsedTimer sinceLast;
    sinceLast.start();
    (void)QTest::qWaitFor(
        [&] {
            const int count = service.messages().size();
            if (count != heard) {
                heard = count;
                sinceLast.restart();
            }
            return done(count) || sinceLast.elapsed() > 10000;
        },
        240000);
}

QString binary(const char* name)
{
    return QString::fromLocal8Bit(qgetenv("RINGSIDE_BIN")) + "/" + name;
}

struct ReplayRun
{
    int exitCode = -1;
    QString errors;
};

// Runs ringside-replay to its end, headless.
ReplayRun replayHeadless(const QStringList& arguments)
{
    ChildProcess replay;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("RINGSIDE_FEED_LISTEN", "off");
    replay.setProcessEnvironment(environment);
    replay.start(binary("ringside-replay"),
                 QStringList{"--headless", "--query-port", "0"} + arguments);
    ReplayRun run;
    if (!replay.waitForFinished(120000)) {
        replay.kill();
        replay.waitForFinished();
        run.errors = "(ringside-replay did not finish)";
        return run;
    }
    run.exitCode = replay.exitStatus() == QProcess::NormalExit ? replay.exitCode() : -2;
    run.errors = QString::fromUtf8(replay.readAllStandardError());
    return run;
}

int replayedTicks(const QString& errors)
{
    const auto match = QRegularExpression("(\\d+) ticks, ").match(errors);
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// Every file opened under a folder (the folder and its subfolders as they are now), seen
// through inotify, from construction until `opened` is called.
class OpenWatch
{
public:
    explicit OpenWatch(const QString& root) : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        QStringList folders{root};
        QDirIterator below(root, QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (below.hasNext())
            folders << below.next();
        for (const QString& folder : folders) {
            const int watch =
                inotify_add_watch(fd, QFile::encodeName(folder).constData(), IN_OPEN | IN_ACCESS);
            if (watch >= 0)
                names.insert(watch, folder);
        }
    }
    ~OpenWatch() { ::close(fd); }
    bool valid() const { return fd >= 0 && !names.isEmpty(); }

    QStringList opened()
    {
        QStringList seen;
        alignas(inotify_event) char buffer[4096];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                seen << names.value(event->wd) + "/" +
                            QString::fromLocal8Bit(event->len ? event->name : "");
                at += sizeof(inotify_event) + event->len;
            }
        }
        seen.removeDuplicates();
        return seen;
    }

private:
    int fd;
    QHash<int, QString> names;
};

int tickFrames(const QByteArray& bytes, RecordReader::Status* last = nullptr)
{
    RecordReader reader;
    if (!reader.openBytes(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                          std::size_t(bytes.size())))
        return -1;
    int ticks = 0;
    RecordReader::Status status;
    while ((status = reader.next()) == RecordReader::Status::Frame)
        ticks += reader.kind() == RecordingFormat::Frame::Tick ? 1 : 0;
    if (last)
        *last = status;
    return ticks;
}

// Who took whose stocks: [KO-ing port - 1][victim port - 1].
using KoGrid = std::array<std::array<qint64, 4>, 4>;

// "0,1,0,0/0,0,0,0/...", rows split by '/': a failed comparison shows both.
QString gridText(const KoGrid& grid)
{
    QStringList rows;
    for (const auto& row : grid)
        rows << QStringLiteral("%1,%2,%3,%4").arg(row[0]).arg(row[1]).arg(row[2]).arg(row[3]);
    return rows.join('/');
}

QString gridText(const QJsonValue& matrix)
{
    KoGrid grid{};
    const QJsonArray rows = matrix.toArray();
    if (rows.size() != 4)
        return QStringLiteral("(not 4 rows)");
    for (int by = 0; by < 4; ++by) {
        const QJsonArray row = rows[by].toArray();
        if (row.size() != 4)
            return QStringLiteral("(not 4 columns)");
        for (int of = 0; of < 4; ++of)
            grid[by][of] = qint64(row[of].toDouble(-1));
    }
    return gridText(grid);
}

KoGrid operator+(KoGrid a, const KoGrid& b)
{
    for (int by = 0; by < 4; ++by) {
        for (int of = 0; of < 4; ++of)
            a[by][of] += b[by][of];
    }
    return a;
}

// The KOs of every game of the live play as the scenario's counters tell them, worked out
// from the file alone: in lockstep the tick of frame f reads the counters after frame f's
// lines. A game is sampled from the frame that sets the in-game scene to the one before its
// end scene; the Reset after the tick of ResetFrame ends game 2, and its rest is counted
// from the next tick. The games in order: 1, 2 up to the Reset, 2 after it, 3.
//
// With `unattributed`, each stock lost in a game that is neither a KO counted against its
// port nor a self-destruct is listed there ("game 2 port 3: 4 stocks lost, 2 KOs, 1 self").
QList<KoGrid> demoGames(QStringList* unattributed = nullptr)
{
    QFile file(QStringLiteral(RINGSIDE_DEMO_SCENARIO));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    QVector<KoGrid> byFrame(DemoFrames);
    QList<int> starts;
    QList<int> ends;
    KoGrid counters{};
    std::array<int, 4> stocks{};
    std::array<int, 4> suicides{};
    int frame = 0;
    int menu = 0;
    const QRegularExpression line(QStringLiteral("^(\\d+) set (\\S+) (\\S+) (\\S+)$"));
    const QRegularExpression counter(QStringLiteral("^kills([0-3])$"));
    const auto fillTo = [&](int end) {
        for (; frame < qMin(end, DemoFrames); ++frame)
            byFrame[frame] = counters;
    };
    while (!file.atEnd()) {
        const QRegularExpressionMatch match =
            line.match(QString::fromUtf8(file.readLine()).trimmed());
        if (!match.hasMatch())
            continue;
        const int at = match.captured(1).toInt();
        fillTo(at);
        const QString target = match.captured(2);
        const QString field = match.captured(3);
        const int value = match.captured(4).toInt(nullptr, 0);
        const QRegularExpressionMatch kills = counter.match(field);
        const int port = target.startsWith('p') ? target.mid(1).toInt() : 0;
        if (port >= 1 && port <= 4 && kills.hasMatch())
            counters[port - 1][kills.captured(1).toInt()] = value;
        if (port >= 1 && port <= 4 && field == QLatin1String("stocks"))
            stocks[port - 1] = value;
        if (port >= 1 && port <= 4 && field == QLatin1String("suicides"))
            suicides[port - 1] = value;
        if (target == QLatin1String("game") && field == QLatin1String("menu") && value != menu) {
            if (value == 0x80)
                starts << at;
            if (value == 0x81) {
                ends << at;
                for (int victim = 0; victim < 4 && unattributed; ++victim) {
                    qint64 kos = 0;
                    for (int by = 0; by < 4; ++by)
                        kos += counters[by][victim];
                    if (kos + suicides[victim] != 4 - stocks[victim])
                        *unattributed << QStringLiteral("game %1 port %2: %3 stocks lost, %4 KOs, "
                                                        "%5 self")
                                             .arg(ends.size())
                                             .arg(victim + 1)
                                             .arg(4 - stocks[victim])
                                             .arg(kos)
                                             .arg(suicides[victim]);
                }
            }
            menu = value;
        }
    }
    fillTo(DemoFrames);
    if (starts.size() != 3 || ends.size() != 3 || !(starts[1] < ResetFrame && ResetFrame < ends[1]))
        return {};
    const auto rise = [&](int first, int last) {
        KoGrid grid{};
        for (int by = 0; by < 4; ++by) {
            for (int of = 0; of < 4; ++of)
                grid[by][of] = qMax<qint64>(0, byFrame[last][by][of] - byFrame[first][by][of]);
        }
        return grid;
    };
    return {rise(starts[0], ends[0] - 1), rise(starts[1], ResetFrame),
            rise(ResetFrame + 1, ends[1] - 1), rise(starts[2], ends[2] - 1)};
}

// The KO matrix as the feed's frames carried it, one entry per frame that had one.
QStringList kosSequence(const QList<QJsonObject>& frames)
{
    QStringList sequence;
    for (const QJsonObject& frame : frames) {
        if (frame.contains("kos"))
            sequence << gridText(frame["kos"]["game"]) + " | " + gridText(frame["kos"]["series"]);
    }
    return sequence;
}

} // namespace

// What one live play of the demo series gave: its recording, the service's messages, the
// feed's snapshot and frames, the query answers at the end.
struct LiveRun
{
    QString recording;
    QStringList messages;
    QJsonObject snapshot;
    QList<QJsonObject> changes;
    QList<QJsonObject> kosFrames;
    QStringList answers;
    int ticks = 0;
};

class Replay : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void liveWithoutPictures();
    void replayedAsLive();
    void replayedWithoutPictures_data();
    void replayedWithoutPictures();
    void headlessReadsNoPicture();
    void cutAtARandomByte();
    void badFiles_data();
    void badFiles();
    void exportedSeries();
    void koMatrixOfEveryGame();

private:
    // Plays the demo series live through the program built here, in lockstep, with the name
    // typed and the Reset, recording into `records`.
    static void playLive(const QString& records, LiveRun& run);
    // Replays the recording with --fast to a service of its own from `workingDir` and waits
    // until that service has heard as much as the live one did: its messages.
    QStringList replayedMessages(const QString& workingDir, bool headless);

    QTemporaryDir folder;
    QString recording;
    QStringList liveMessages;
    QJsonObject liveSnapshot;
    QList<QJsonObject> liveChanges;
    QList<QJsonObject> liveKosFrames;
    QStringList liveAnswers;
    int liveTicks = 0;
};

void Replay::initTestCase()
{
    if (!DolphinAgent().isElevated())
        QSKIP("reading the stand-in emulator needs root or CAP_SYS_PTRACE");
    QVERIFY(QDir::setCurrent(QString::fromLocal8Bit(qgetenv("RINGSIDE_BIN")) + "/.."));
    QVERIFY2(QFile::exists("images/characters/Empty.png"), "the build folder holds the pictures");
    QVERIFY(folder.isValid());

    LiveRun run;
    playLive(folder.filePath("records"), run);
    if (QTest::currentTestFailed())
        return;
    recording = run.recording;
    liveMessages = run.messages;
    liveSnapshot = run.snapshot;
    liveChanges = run.changes;
    liveKosFrames = run.kosFrames;
    liveAnswers = run.answers;
    liveTicks = run.ticks;
    qInfo("the demo series live: %d messages to the service", int(liveMessages.size()));
}

void Replay::playLive(const QString& records, LiveRun& run)
{
    StatsServiceProcess service;
    QVERIFY2(service.start(), qPrintable(service.error()));
    StandInEmulator emulator;
    QVERIFY2(emulator.start({"--scenario", RINGSIDE_DEMO_SCENARIO}), qPrintable(emulator.error()));

    Program program =
        startProgram(programArgc, programArgv,
                     {StatsServiceProcess::ownAddress(), service.port(), 0}, AgentParts(), records);
    QVERIFY(program.recording);
    // The series is played one tick per emulator frame, by hand.
    program.tickTimer->stop();
    QVERIFY2(program.tracker->isAttached(), "the first attempt found no running emulator");
    QTRY_VERIFY_WITH_TIMEOUT(!program.client->currentId().isEmpty(), 20000);
    // The recording is named by the first id; the Reset's new series is noted inside.
    const QByteArray firstId = program.client->currentId();
    QVERIFY(program.feed);
    FeedClient feed(program.feed->serverPort());
    QVERIFY(feed.waitForSnapshot());

    QLineEdit* edit = program.window->nameEdits[1];
    QElapsedTimer played;
    played.start();
    for (int frame = 0; frame < DemoFrames; ++frame) {
        QCOMPARE(emulator.command("step").left(2), QByteArray("ok"));
        program.tracker->tick();
        ++run.ticks;
        if (frame == NameFrame) {
            edit->setText(TypedName);
            emit edit->textEdited(TypedName);
        }
        if (frame == ResetFrame)
            emit program.window->resetButton->released();
        // The event loop's share: the feed's frame, the service link's writes.
        QCoreApplication::processEvents();
        // Far faster than an emulator's frames: a service slowed by a loaded machine would
        // fall behind past the link's bound, so the play waits for it as a replay does.
        if (program.client->unsentBytes() > 256 * 1024)
            (void)QTest::qWaitFor([&] { return program.client->unsentBytes() < 64 * 1024; }, 20000);
    }
    qInfo("played %d frames in %lld ms", DemoFrames, played.elapsed());
    QVERIFY(program.tracker->isAttached());
    const QString path = QString::fromStdString(program.recording->currentPath());
    program.recording->finish();
    QVERIFY2(program.recording->error().empty(), program.recording->error().c_str());
    // Named by the time and the service's id.
    QVERIFY2(path.endsWith("-" + QString::fromLatin1(firstId) + ".rsrec"), qPrintable(path));
    QCOMPARE(QDir(records).entryList(QDir::Files), QStringList{QFileInfo(path).fileName()});
    run.recording = path;

    QTRY_COMPARE_WITH_TIMEOUT(program.client->unsentBytes(), 0, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(feed.seq(), program.feed->lastSeq(), 20000);
    QVERIFY2(feed.fault().isEmpty(), qPrintable(feed.fault()));
    run.snapshot = withoutId(feed.snapshot());
    run.changes = feed.changes();
    run.kosFrames = feed.framesWithKosOrEvents();
    run.answers = askQuery(program.server->serverPort(), queryTokens());
    QVERIFY2(!run.answers.isEmpty() && !run.answers.first().startsWith("(ringside-query"),
             qPrintable(run.answers.join(' ')));

    // The series went over one connection; the service has read all of it once it sees that
    // connection end. The client is kept from connecting again: a later run's service might
    // get this service's port.
    const QStringList connections = service.connections();
    QCOMPARE(connections.size(), 1);
    for (QTimer* retry : program.client->findChildren<QTimer*>())
        retry->stop();
    auto* link = program.client->findChild<QTcpSocket*>();
    QVERIFY(link);
    link->disconnectFromHost();
    QTRY_VERIFY_WITH_TIMEOUT(service.endedConnections().contains(connections.first()), 30000);
    run.messages = service.messages(connections.first());
    QVERIFY(run.messages.contains(QStringLiteral("name|p2|") + TypedName));
    QVERIFY(run.messages.contains("reset"));
    QVERIFY(run.messages.count("newRound") >= 2);
    // Only the tracker is let go here; the other objects live as long as the process.
    program.tracker->quit();
}

// The messages of a run against the live ones, one by one.
void compareMessages(const QStringList& messages, const QStringList& live)
{
    for (int k = 0; k < qMin(messages.size(), live.size()); ++k)
        QVERIFY2(
            messages[k] == live[k],
            qPrintable(
                QStringLiteral("message %1: %2 live, %3 here").arg(k).arg(live[k], messages[k])));
    QCOMPARE(messages.size(), live.size());
}

// The series played live from a folder without pictures: the window shows none, and the
// service hears what it heard with them, the scores included.
void Replay::liveWithoutPictures()
{
    QTemporaryDir bare;
    QVERIFY(bare.isValid());
    const QString home = QDir::currentPath();
    QVERIFY(QDir::setCurrent(bare.path()));
    LiveRun run;
    playLive(folder.filePath("records-without-pictures"), run);
    QVERIFY(QDir::setCurrent(home));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(run.messages.filter(QRegularExpression("^scores\\|[0-9]")).size() >= 2);
    compareMessages(run.messages, liveMessages);
    qInfo("without pictures: %d messages, the same as with them", int(run.messages.size()));
}

QStringList Replay::replayedMessages(const QString& workingDir, bool headless)
{
    StatsServiceProcess service;
    if (!service.start()) {
        QTest::qFail(qPrintable(service.error()), __FILE__, __LINE__);
        return {};
    }
    ChildProcess replay;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("RINGSIDE_FEED_LISTEN", "off");
    replay.setProcessEnvironment(environment);
    replay.setWorkingDirectory(workingDir);
    QStringList arguments{
        recording,
        "--fast",
        "--query-port",
        "0",
        "--stats-host",
        QStringLiteral("%1:%2").arg(StatsServiceProcess::ownAddress()).arg(service.port())};
    if (headless)
        arguments << "--headless";
    replay.start(binary("ringside-replay"), arguments);

    // A headless replay ends by itself; one with the window stays open and is ended once the
    // service has heard as much as live, or nothing more for ten seconds.
    waitWhileHeard(service, [&](int count) {
        return (headless && replay.state() == QProcess::NotRunning) ||
               (!headless && count >= liveMessages.size());
    });
    if (headless) {
        // waitForFinished answers false for a process that has already ended.
        if ((replay.state() != QProcess::NotRunning && !replay.waitForFinished(20000)) ||
            replay.exitStatus() != QProcess::NormalExit || replay.exitCode() != 0)
            QTest::qFail(qPrintable("ringside-replay: " + replay.readAllStandardError()), __FILE__,
                         __LINE__);
    } else {
        replay.terminate();
        replay.waitForFinished(20000);
    }
    if (!everyConnectionEnded(service))
        QTest::qFail("the service saw the replay's connection go on", __FILE__, __LINE__);
    return service.messages();
}

void Replay::replayedAsLive()
{
    StatsServiceProcess service;
    QVERIFY2(service.start(), qPrintable(service.error()));
    const quint16 queryPort = freePort();
    const quint16 feedPort = freePort();

    // With the window (offscreen), so that it stays to be asked once the replay is over.
    ChildProcess replay;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("RINGSIDE_FEED_LISTEN", QStringLiteral("127.0.0.1:%1").arg(feedPort));
    replay.setProcessEnvironment(environment);
    replay.start(
        binary("ringside-replay"),
        {recording, "--fast", "--wait-feed", "--query-port", QString::number(queryPort),
         "--stats-host",
         QStringLiteral("%1:%2").arg(StatsServiceProcess::ownAddress()).arg(service.port())});
    QByteArray errors;
    const auto readErrors = [&] {
        errors += replay.readAllStandardError();
        return errors;
    };
    QTRY_VERIFY_WITH_TIMEOUT(readErrors().contains("Feed on ws://"), 30000);
    FeedClient feed(feedPort);
    QVERIFY(feed.waitForSnapshot());
    QTRY_VERIFY_WITH_TIMEOUT(readErrors().contains("times real time"), 120000);
    QCOMPARE(replayedTicks(QString::fromUtf8(errors)), liveTicks);

    // The feed: the same snapshot and the same frames, but for the service's id.
    QTRY_VERIFY_WITH_TIMEOUT(feed.changes().size() >= liveChanges.size(), 30000);
    QVERIFY2(feed.fault().isEmpty(), qPrintable(feed.fault()));
    QCOMPARE(withoutId(feed.snapshot()), liveSnapshot);
    // The service's new id after the Reset comes when its answer arrives, a tick or more
    // apart live and replayed: the id and link changes are compared on their own.
    const QList<QJsonObject> changes = withoutIdChanges(feed.changes());
    const QList<QJsonObject> expected = withoutIdChanges(liveChanges);
    QCOMPARE(changes.size(), expected.size());
    for (int k = 0; k < changes.size(); ++k)
        QCOMPARE(changes[k], expected[k]);
    QCOMPARE(feed.changes().size() - changes.size(), liveChanges.size() - expected.size());
    // The KO matrix: the same, frame for frame.
    const QStringList kos = kosSequence(feed.framesWithKosOrEvents());
    QVERIFY(!kos.isEmpty());
    QCOMPARE(kos, kosSequence(liveKosFrames));

    // The query server: the same answers at the end.
    QCOMPARE(askQuery(queryPort, queryTokens()), liveAnswers);

    // The replay keeps its window and its link open: it has sent the series once the
    // service holds as many messages as it heard live. A shortfall, a surplus or another
    // order shows below, once the replay has ended and the service has read all it sent.
    waitWhileHeard(service, [&](int count) { return count >= liveMessages.size(); });
    replay.terminate();
    QVERIFY(replay.waitForFinished(20000));
    QVERIFY(everyConnectionEnded(service));

    // The service: the same messages in the same order.
    compareMessages(service.messages(), liveMessages);
}

void Replay::replayedWithoutPictures_data()
{
    QTest::addColumn<bool>("headless");
    QTest::newRow("with the window") << false;
    QTest::newRow("headless") << true;
}

// Replayed from a folder without pictures, with the window or without, the service hears what
// the live one heard.
void Replay::replayedWithoutPictures()
{
    QFETCH(bool, headless);
    QTemporaryDir bare;
    QVERIFY(bare.isValid());
    const QStringList messages = replayedMessages(bare.path(), headless);
    if (QTest::currentTestFailed())
        return;
    compareMessages(messages, liveMessages);
    qInfo("replayed without pictures: %d messages, the same as live", int(messages.size()));
}

// A headless replay from a folder whose pictures are there opens none of them, and sends the
// whole series all the same.
void Replay::headlessReadsNoPicture()
{
    QTemporaryDir there;
    QVERIFY(there.isValid());
    const QString images = QDir::current().filePath("images");
    const QString copy = there.filePath("images");
    QDirIterator files(images, QDir::Files, QDirIterator::Subdirectories);
    int copied = 0;
    while (files.hasNext()) {
        const QString file = files.next();
        const QString target = copy + file.mid(images.size());
        QVERIFY(QDir().mkpath(QFileInfo(target).path()));
        QVERIFY(QFile::copy(file, target));
        ++copied;
    }
    QVERIFY(copied > 30);
    QVERIFY(QFile::exists(copy + "/characters/Empty.png"));

    OpenWatch watch(copy);
    QVERIFY(watch.valid());
    const QStringList messages = replayedMessages(there.path(), true);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(watch.opened(), QStringList());
    compareMessages(messages, liveMessages);
}

void Replay::cutAtARandomByte()
{
    QFile file(recording);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    const int wholeTicks = tickFrames(whole);
    QCOMPARE(wholeTicks, liveTicks);

    const quint32 seed = QRandomGenerator::global()->generate();
    QRandomGenerator random(seed);
    const int cut = random.bounded(64, whole.size() - 1);
    qInfo("cut at byte %d of %d (seed %u)", cut, int(whole.size()), seed);
    RecordReader::Status last;
    const int complete = tickFrames(whole.left(cut), &last);
    QCOMPARE(last, RecordReader::Status::Truncated);
    QVERIFY(complete >= 0 && complete < wholeTicks);

    const QString cutPath = folder.filePath("cut.rsrec");
    QFile cutFile(cutPath);
    QVERIFY(cutFile.open(QIODevice::WriteOnly));
    cutFile.write(whole.left(cut));
    cutFile.close();

    // The cut recording's service hears the beginning of what the whole one's heard.
    StatsServiceProcess service;
    QVERIFY2(service.start(), qPrintable(service.error()));
    const ReplayRun run = replayHeadless(
        {cutPath, "--fast", "--stats-host",
         QStringLiteral("%1:%2").arg(StatsServiceProcess::ownAddress()).arg(service.port())});
    QVERIFY2(run.exitCode == 6, qPrintable(run.errors));
    QVERIFY2(run.errors.contains("cut short"), qPrintable(run.errors));
    QCOMPARE(replayedTicks(run.errors), complete);
    QVERIFY(everyConnectionEnded(service));
    const QStringList messages = service.messages();
    QCOMPARE(messages, liveMessages.mid(0, messages.size()));
}

void Replay::badFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("message");

    QFile file(recording);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray whole = file.readAll();
    QByteArray later = whole;
    later[8] = char(0x02);
    QByteArray damaged = whole;
    for (int k = 40; k < damaged.size() - 10 && k < 4000; k += 7)
        damaged[k] = char(damaged[k] ^ 0x5A);

    QTest::newRow("empty") << QByteArray() << 4 << "not a Ringside recording";
    QTest::newRow("garbage") << QByteArray("\x13\x37 no recording at all", 21) << 4
                             << "not a Ringside recording";
    QTest::newRow("another program's file")
        << QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) << 4 << "not a Ringside recording";
    QTest::newRow("a later version") << later << 5 << "made by a later Ringside";
    QTest::newRow("cut inside the header") << whole.left(9) << 6 << "inside its header";
    QTest::newRow("cut before the first frame") << whole.left(20) << 6 << "cut short";
    QTest::newRow("damaged") << damaged << 7 << "damaged";
}

void Replay::badFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, exitCode);
    QFETCH(QString, message);

    const QString path = folder.filePath("bad.rsrec");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    const ReplayRun run = replayHeadless({path, "--fast"});
    QVERIFY2(run.exitCode == exitCode, qPrintable(QString::number(run.exitCode) + run.errors));
    QVERIFY2(run.errors.contains(message), qPrintable(run.errors));
}

void Replay::exportedSeries()
{
    const QString json = folder.filePath("series.json");
    const QString csv = folder.filePath("series.csv");
    const ReplayRun run = replayHeadless({recording, "--fast", "--json", json, "--csv", csv});
    QVERIFY2(run.exitCode == 0, qPrintable(run.errors));

    QFile jsonFile(json);
    QVERIFY(jsonFile.open(QIODevice::ReadOnly));
    const QJsonArray games = QJsonDocument::fromJson(jsonFile.readAll())["games"].toArray();
    QStringList seen;
    for (const QJsonValue& game : games)
        seen << QStringLiteral("%1.%2 %3 %4 s %5")
                    .arg(game["series"].toInt())
                    .arg(game["game"].toInt())
                    .arg(game["stage"].toString())
                    .arg(game["seconds"].toDouble())
                    .arg(game["ended"].toString());
    // Game 1 ends at its end scene, game 2 at the Reset; the program then takes up the game
    // still under way as the first of a new series, and the third game follows it.
    QVERIFY2(seen ==
                 (QStringList{"1.1 Battlefield 68 s end", "1.2 Final Destination 41 s reset",
                              "2.1 Final Destination 15 s end", "2.2 Pokemon Stadium 96 s end"}),
             qPrintable(seen.join(", ")));
    // Who took whose stocks in each game, and in its series up to its end: the counters' rise.
    const QList<KoGrid> truth = demoGames();
    QCOMPARE(truth.size(), 4);
    const QList<KoGrid> series = {truth[0], truth[0] + truth[1], truth[2], truth[2] + truth[3]};
    for (int k = 0; k < 4; ++k) {
        QCOMPARE(gridText(games[k]["kos"]), gridText(truth[k]));
        QCOMPARE(gridText(games[k]["seriesKos"]), gridText(series[k]));
    }

    const QJsonObject first = games[0].toObject();
    const QJsonObject second = first["players"].toArray()[1].toObject();
    QCOMPARE(second["name"].toString(), TypedName);
    QCOMPARE(second["character"].toString(), QStringLiteral("Marth"));

    // The figures of game 1 are the last the service heard before the game ended.
    const int ended = liveMessages.indexOf("newRound");
    QVERIFY(ended > 0);
    for (int port = 1; port <= 4; ++port) {
        const QJsonObject player = first["players"].toArray()[port - 1].toObject();
        for (const char* key :
             {"kills", "stocks", "damage", "actions", "rolls", "spotDodges", "airDodges",
              "shieldedPercentage", "closestPercentage", "abovePercentage"}) {
            const QString prefix = QStringLiteral("update|p%1|%2|").arg(port).arg(key);
            QString sent;
            for (int k = ended; k >= 0 && sent.isEmpty(); --k) {
                if (liveMessages[k].startsWith(prefix))
                    sent = liveMessages[k].mid(prefix.size());
            }
            QVERIFY2(!sent.isEmpty(), qPrintable(prefix));
            QCOMPARE(QString::number(player[key].toDouble(), 'f', 6), sent);
        }
    }

    // The CSV: a header and one row per game and player; the name quoted, its quotes doubled.
    QFile csvFile(csv);
    QVERIFY(csvFile.open(QIODevice::ReadOnly));
    const QByteArray text = csvFile.readAll();
    QVERIFY(text.startsWith("\xEF\xBB\xBFseries,game,stage,seconds,ended,port,name,character,"));
    const QList<QByteArray> lines = text.split('\n');
    QCOMPARE(lines.size(), 1 + 4 * 4 + 1); // the last line end leaves an empty piece
    QVERIFY(lines[2].contains(",\"Zo\xC3\xAB \"\"Z\"\", 1st\",\"Marth\","));
    // The KO columns come last: the row's own KOs of ports 1 to 4, in the game, then the series.
    QVERIFY(
        lines[0].endsWith(",kos1,kos2,kos3,kos4,seriesKos1,seriesKos2,seriesKos3,seriesKos4\r"));
    for (int game = 0; game < 4; ++game) {
        for (int port = 1; port <= 4; ++port) {
            const QList<QByteArray> fields = lines[1 + game * 4 + port - 1].trimmed().split(',');
            QStringList kos;
            for (int k = int(fields.size()) - 8; k < fields.size(); ++k)
                kos << QString::fromLatin1(fields[k]);
            const auto& row = truth[game][std::size_t(port - 1)];
            const auto& sum = series[game][std::size_t(port - 1)];
            QCOMPARE(kos.join(','), QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8")
                                        .arg(row[0])
                                        .arg(row[1])
                                        .arg(row[2])
                                        .arg(row[3])
                                        .arg(sum[0])
                                        .arg(sum[1])
                                        .arg(sum[2])
                                        .arg(sum[3]));
        }
    }
    for (int k = 0; k < lines.size() - 1; ++k)
        QVERIFY(lines[k].endsWith('\r'));
}

// The live matrix against the counters: in every game of the demo series, what the service
// heard and what the feed showed is the rise of the scenario's KO counters.
void Replay::koMatrixOfEveryGame()
{
    // The demo attributes every stock lost: a KO counted against the victim, or a
    // self-destruct.
    QStringList unattributed;
    const QList<KoGrid> truth = demoGames(&unattributed);
    QCOMPARE(truth.size(), 4);
    QVERIFY2(unattributed.isEmpty(), qPrintable(unattributed.join("; ")));
    QStringList expected;
    qint64 total = 0;
    int cells = 0;
    for (const KoGrid& grid : truth) {
        expected << gridText(grid);
        for (const auto& row : grid) {
            for (qint64 count : row) {
                total += count;
                cells += count > 0 ? 1 : 0;
            }
        }
    }
    // A series in which several ports took stocks of several others, in every game.
    QVERIFY2(total >= 10 && cells >= 8, qPrintable(expected.join(" ; ")));
    for (const KoGrid& grid : truth)
        QVERIFY(gridText(grid) != gridText(KoGrid{}));

    // The service: each game's last "kosM" figure of each player, games split where it hears
    // "newRound" or "reset"; after the last game's end it hears none.
    QList<KoGrid> heard{KoGrid{}};
    const QRegularExpression kosMessage(
        QStringLiteral("^update\\|p([1-4])\\|kos([1-4])\\|(\\d+)\\.000000$"));
    int firstKos = -1;
    int lastFigure = -1;
    for (int k = 0; k < liveMessages.size(); ++k) {
        const QString& message = liveMessages[k];
        if (message == QLatin1String("newRound") || message == QLatin1String("reset")) {
            heard.append(KoGrid{});
            continue;
        }
        const QRegularExpressionMatch match = kosMessage.match(message);
        if (match.hasMatch()) {
            heard.last()[match.captured(1).toInt() - 1][match.captured(2).toInt() - 1] =
                match.captured(3).toLongLong();
            if (firstKos < 0)
                firstKos = k;
        } else if (message.startsWith(QLatin1String("update|p"))) {
            lastFigure = k;
        }
    }
    QStringList heardText;
    for (const KoGrid& grid : heard)
        heardText << gridText(grid);
    QCOMPARE(heardText, expected + QStringList{gridText(KoGrid{})});
    // Today's service does not know the keys: it refuses those updates and keeps the link, so
    // the series went on over one connection (playLive checks that) with the figures after them.
    QVERIFY(firstKos >= 0 && firstKos < lastFigure);

    // The feed: the game's matrix as it stood when each game ended or Reset was pressed, and the
    // series' beside it.
    KoGrid game{};
    KoGrid series{};
    QStringList shownGames;
    QStringList shownSeries;
    const auto grid = [](const QJsonValue& matrix) {
        KoGrid out{};
        for (int by = 0; by < 4; ++by) {
            for (int of = 0; of < 4; ++of)
                out[by][of] = qint64(matrix[by][of].toDouble(-1));
        }
        return out;
    };
    for (const QJsonObject& frame : liveKosFrames) {
        for (const QJsonValue& change : frame["changes"].toArray()) {
            const QString event = change["event"].toString();
            if (event == QLatin1String("gameEnd") || event == QLatin1String("reset")) {
                shownGames << gridText(game);
                shownSeries << gridText(series);
            }
        }
        if (frame.contains("kos")) {
            game = grid(frame["kos"]["game"]);
            series = grid(frame["kos"]["series"]);
        }
    }
    QCOMPARE(shownGames, expected);
    QCOMPARE(shownSeries, QStringList({gridText(truth[0]), gridText(truth[0] + truth[1]),
                                       gridText(truth[2]), gridText(truth[2] + truth[3])}));
    // After the last game: its matrix back at zeros, the series' kept.
    QCOMPARE(gridText(game), gridText(KoGrid{}));
    QCOMPARE(gridText(series), gridText(truth[2] + truth[3]));
}

QTEST_MAIN(Replay)
#include "tst_replay.moc"
