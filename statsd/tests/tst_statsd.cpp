/*
 * Runs the statistics service as a child process and judges it by what an outsider can see: its
 * JSON log lines, its exit code and error text, its pages and its sockets. Statsd starts one
 * service and turns its standard output into log entries, and port() and series() need a start()
 * that succeeded, since they read the first entry. New output reaches the entries through
 * waitFor(), so a test first waits for a condition and then compares what was collected. Raw
 * sockets check the line protocol and its bounds, while RVClient checks what the program sees
 * through resets, lost connections and restarts. The remaining tests start the process directly,
 * to look at a log file or at a refusal to run.
 */
#include "config/Settings.h"
#include "net/RVClient.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>
#include <memory>

// The stand-in statistics service as a process: its options, its log, its answers to bad
// input, and the program's client talking to it.
class TestStatsd : public QObject
{
    Q_OBJECT

    static constexpr int Timeout = 15000;

    // One running ringside-statsd and the JSON lines of its standard output. Its pages listen
    // on a free port and its database is a file of its own, so that tests side by side never
    // share either.
    struct Statsd
    {
        // Removed with its contents when the struct is destroyed. The destructor body runs before
        // that, so the process has been killed by the time its database file goes.
        QTemporaryDir dir;
        QProcess process;
        // Output after the last line break, kept until the rest of its line arrives.
        QByteArray partial;
        QList<QJsonObject> entries;
        QString database; // a file of its own unless set

        // The wait matters as much as the kill: a test may start another service on the same port
        // right after this one is destroyed.
        ~Statsd()
        {
            process.kill();
            process.waitForFinished(Timeout);
        }

        // True once the first log line is a "listening" event. A process that doesn't start, stays
        // silent for the whole Timeout or logs something else first gives false.
        bool start(const QStringList& arguments)
        {
            // RINGSIDE_BIN must name the folder of the built program; unset, it leaves the path
            // "/ringside-statsd".
            process.setProgram(qEnvironmentVariable("RINGSIDE_BIN") + "/ringside-statsd");
            process.setArguments(arguments + QStringList{"--http-port", "0", "--database",
                                                         database.isEmpty()
                                                             ? dir.filePath("series.sqlite")
                                                             : database});
            // Standard error goes to the test's own output, which keeps standard output to log
            // lines alone and still shows complaints from the service.
            process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            process.start();
            // The order is needed: entries.first() may be called only after waitFor() has seen an
            // entry.
            return process.waitForStarted(Timeout) &&
                   waitFor([this] { return !entries.isEmpty(); }) &&
                   entries.first()["event"] == "listening";
        }

        // A read can end anywhere, so lines are cut at line breaks and the tail is kept. If a read
        // ends as {"a":1}, a line break and {"b", one entry is added and {"b" stays in partial for
        // the next call.
        void collect()
        {
            partial += process.readAllStandardOutput();
            int end;
            while ((end = partial.indexOf('\n')) >= 0) {
                // A line that isn't a JSON object still adds an entry, an empty one, so it counts
                // in entries.size().
                entries << QJsonDocument::fromJson(partial.left(end)).object();
                partial.remove(0, end + 1);
            }
        }

        // Collects before each check, so the condition sees the newest output. The event loop runs
        // between checks, which lets sockets and clients living in the test make progress
        // meanwhile.
        bool waitFor(const std::function<bool()>& condition)
        {
            return QTest::qWaitFor(
                [&] {
                    collect();
                    return condition();
                },
                Timeout);
        }

        quint16 port() const { return quint16(entries.first()["port"].toInt()); }

        // The series as the service's pages answer it: as written in its database.
        QJsonObject series(const QString& id) const
        {
            // The request is asynchronous, so a local event loop runs until the reply finishes or
            // Timeout passes. No answer, or one that isn't a JSON object, gives an empty object,
            // which lets callers poll this until the expected value appears.
            QNetworkAccessManager manager;
            QNetworkReply* reply =
                manager.get(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/api/series/%2")
                                                     .arg(entries.first()["httpPort"].toInt())
                                                     .arg(id))));
            QEventLoop loop;
            QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
            QTimer::singleShot(Timeout, &loop, &QEventLoop::quit);
            loop.exec();
            const QJsonObject series = QJsonDocument::fromJson(reply->readAll()).object();
            // The reply belongs to the caller of get(), and it goes before the manager that made
            // it.
            delete reply;
            return series;
        }

        // Looks through entries already collected, in log order, and reads no new output itself.
        // Call it inside waitFor() when the event may still be on its way.
        QList<QJsonObject> events(const QString& event, const QString& connection) const
        {
            QList<QJsonObject> found;
            for (const QJsonObject& e : entries) {
                if (e["event"] == event && e["connection"] == connection)
                    found << e;
            }
            return found;
        }
    };

    // Connects to the service, from `from` when given, and reads the id it sends first.
    static QString connectTo(Statsd& statsd, QTcpSocket& socket,
                             const QHostAddress& from = QHostAddress())
    {
        // Binding first fixes the source address, which is how a test appears to the service as
        // another peer.
        if (!from.isNull())
            socket.bind(from);
        socket.connectToHost(QHostAddress::LocalHost, statsd.port());
        QByteArray received;
        // Two line breaks mean both the word and its value are complete: "id", then the id itself.
        // A connection closed without them returns an empty string after the whole Timeout, as the
        // wait looks at received text and not at the socket's state.
        if (!QTest::qWaitFor(
                [&] {
                    received += socket.readAll();
                    return received.count('\n') >= 2;
                },
                Timeout))
            return QString();
        const QByteArrayList lines = received.split('\n');
        return lines.at(0) == "id" ? QString::fromLatin1(lines.at(1)) : QString();
    }

    // Joins command, arguments and a refusal mark with bars, so that whole sessions compare as
    // string lists. The command update with p2, kills and many, logged as refused, becomes
    // "update|p2|kills|many|refused".
    static QStringList summary(const QList<QJsonObject>& messages)
    {
        QStringList lines;
        for (const QJsonObject& m : messages) {
            QStringList parts{m["command"].toString()};
            for (const QJsonValue& argument : m["args"].toArray())
                parts << argument.toString();
            // The presence of the key decides, whatever its value.
            if (m.contains("refused"))
                parts << "refused";
            lines << parts.join('|');
        }
        return lines;
    }

private slots:
    // One whole session over a raw socket: greeting, messages in awkward pieces, a refused value,
    // a reset and a clean goodbye.
    void scriptedSession()
    {
        Statsd statsd;
        QVERIFY(statsd.start({"--port", "0"}));
        QCOMPARE(statsd.entries.first()["address"].toString(), QString("127.0.0.1"));
        QTcpSocket socket;
        const QString id = connectTo(statsd, socket);
        QVERIFY(QRegularExpression("^[A-Za-z0-9]{8}$").match(id).hasMatch());

        // Pieces cut in the middle of lines and of messages.
        for (const char* piece :
             {"name\np1\nAnn\nupd", "ate\np1\ncharacter\nFox\nupdate\np1\nkil", "ls\n2.0",
              "00000\nupdate\nnull\nseconds\n75\nupdate\nnull\nstage\nDream Land\n",
              "newRound\nscores\n1 - 0 \nupdate\np2\nkills\nmany\nreset\n"}) {
            // Flushing after each piece tries to send it at once instead of leaving all of them in
            // one buffer. The service has to join "upd" with "ate", "kil" with "ls", and "2.0"
            // with "00000" to log 2.000000.
            socket.write(piece);
            socket.flush();
        }
        // The word "many" is no number for kills: that message is logged as refused, yet the
        // connection goes on and the reset after it still counts. The space at the end of the
        // score is kept.
        const QStringList expected{"name|p1|Ann",
                                   "update|p1|character|Fox",
                                   "update|p1|kills|2.000000",
                                   "update|null|seconds|75",
                                   "update|null|stage|Dream Land",
                                   "newRound",
                                   "scores|1 - 0 ",
                                   "update|p2|kills|many|refused",
                                   "reset"};
        // Waiting for at least the expected number lets a surplus message show up in the
        // comparison below, with both lists printed.
        QVERIFY(
            statsd.waitFor([&] { return statsd.events("message", id).size() >= expected.size(); }));
        QCOMPARE(summary(statsd.events("message", id)), expected);
        QCOMPARE(statsd.events("connected", id).size(), 1);

        // The reset ended a series with games: the connection goes on with a new one, whose
        // id comes after the greeting.
        QByteArray told;
        // connectTo() has already consumed the greeting, so what arrives now starts with the
        // second "id" line.
        QVERIFY(statsd.waitFor([&] {
            socket.waitForReadyRead(50);
            told += socket.readAll();
            return told.count('\n') >= 2;
        }));
        const QByteArrayList lines = told.split('\n');
        QCOMPARE(lines.at(0), QByteArray("id"));
        const QString next = QString::fromLatin1(lines.at(1));
        QVERIFY(next != id);
        QVERIFY(statsd.waitFor([&] { return statsd.events("series", next).size() == 1; }));
        // The "series" event is logged under the new id and names the series it replaced in
        // "finished".
        QCOMPARE(statsd.events("series", next).first()["finished"].toString(), id);

        socket.disconnectFromHost();
        // From the reset on, the connection is known by its new id, so its end is logged under
        // that one.
        QVERIFY(statsd.waitFor([&] { return statsd.events("disconnected", next).size() == 1; }));
    }

    void badInput_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QStringList>("messages"); // logged before the fault

        // The second reset must not appear among the messages: nothing after the faulty line is
        // carried out.
        QTest::newRow("unknown command")
            << QByteArray("reset\nbogus\nreset\n") << "unknown command" << QStringList{"reset"};
        // Lines end at the line feed alone, so the carriage return stays part of the word and
        // "reset" no longer matches.
        QTest::newRow("carriage return")
            << QByteArray("reset\r\n") << "unknown command" << QStringList{};
        // The explicit length is needed because the first byte is null; read as a C string, the
        // value would be empty.
        QTest::newRow("binary junk")
            << QByteArray("\x00\xff\xfe\n", 4) << "unknown command" << QStringList{};
        // The long line is never ended, so the service has to give up on it while still waiting
        // for a line break.
        QTest::newRow("overlong line") << QByteArray("newRound\n") + QByteArray(5000, 'x')
                                       << "line too long" << QStringList{"newRound"};
        // The name command was still short of its argument when the fault came, so not even that
        // message is logged.
        QTest::newRow("overlong argument")
            << QByteArray("name\np1\n") + QByteArray(4097, 'n') + "\nreset\n"
            << "line too long" << QStringList{};
    }

    // A faulty peer is logged and dropped; the others go on being served.
    void badInput()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, error);
        QFETCH(QStringList, messages);

        Statsd statsd;
        QVERIFY(statsd.start({"--port", "0"}));
        QTcpSocket bystander;
        const QString bystanderId = connectTo(statsd, bystander);
        QTcpSocket faulty;
        const QString faultyId = connectTo(statsd, faulty);
        QVERIFY(!bystanderId.isEmpty() && !faultyId.isEmpty());
        QVERIFY(bystanderId != faultyId);

        faulty.write(bytes);
        QTRY_COMPARE_WITH_TIMEOUT(faulty.state(), QAbstractSocket::UnconnectedState, Timeout);
        // The error is looked up once the disconnect has been logged, so the service must log the
        // error first.
        QVERIFY(statsd.waitFor([&] { return statsd.events("disconnected", faultyId).size(); }));
        const QList<QJsonObject> errors = statsd.events("error", faultyId);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first()["error"].toString(), error);
        QCOMPARE(summary(statsd.events("message", faultyId)), messages);

        // Sent after the faulty peer is gone, so an answer shows that the service outlived the
        // fault.
        bystander.write("scores\n0 - 1 \n");
        QVERIFY(statsd.waitFor([&] { return statsd.events("message", bystanderId).size(); }));
        QCOMPARE(summary(statsd.events("message", bystanderId)), QStringList{"scores|0 - 1 "});
        QCOMPARE(statsd.process.state(), QProcess::Running);
    }

    // With --log the lines go to the file and standard output stays empty, so Statsd, which reads
    // standard output, can't be used here.
    void logFile()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("statsd.log");
        QProcess process;
        process.start(qEnvironmentVariable("RINGSIDE_BIN") + "/ringside-statsd",
                      {"--port", "0", "--log", path, "--http-port", "0", "--database",
                       dir.filePath("series.sqlite")});
        QVERIFY(process.waitForStarted(Timeout));
        // Reads the file afresh on each call. While the file doesn't exist yet the list is empty,
        // which the waits below take as not ready.
        auto lines = [&] {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            QList<QJsonObject> entries;
            for (const QByteArray& line : file.readAll().split('\n')) {
                if (!line.isEmpty())
                    entries << QJsonDocument::fromJson(line).object();
            }
            return entries;
        };
        // Each line is in the file while the service runs.
        QTRY_COMPARE_WITH_TIMEOUT(lines().size(), 1, Timeout);
        QCOMPARE(lines().first()["event"].toString(), QString("listening"));
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, quint16(lines().first()["port"].toInt()));
        // QTcpSocket buffers what is written before the connection stands and sends it afterwards.
        socket.write("newRound\n");
        // Three lines: listening, the new connection and the message.
        QTRY_COMPARE_WITH_TIMEOUT(lines().size(), 3, Timeout);
        QCOMPARE(lines().last()["command"].toString(), QString("newRound"));
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
        process.kill();
        process.waitForFinished(Timeout);
    }

    // Every row must end the process with an error instead of a running service. The numbers sit
    // just past a limit where there is one: 65536 for a port, 60001 for the write interval.
    void badOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("address") << QStringList{"--listen", "nowhere"};
        QTest::newRow("port") << QStringList{"--port", "70000"};
        QTest::newRow("not a port") << QStringList{"--port", "http"};
        // Folders can't be created under /proc, even by root, so the path fails for whoever runs
        // the test.
        QTest::newRow("log folder") << QStringList{"--port", "0", "--log", "/proc/no/such/dir/x"};
        QTest::newRow("http address") << QStringList{"--port", "0", "--http-listen", "nowhere"};
        QTest::newRow("http port") << QStringList{"--port", "0", "--http-port", "65536"};
        QTest::newRow("database folder") << QStringList{
            "--port", "0", "--http-port", "0", "--database", "/proc/no/such/x.sqlite"};
        QTest::newRow("database address") << QStringList{
            "--port", "0", "--http-port", "0", "--database", "postgresql://u:pw@h/db"};
        QTest::newRow("password option")
            << QStringList{"--port", "0",          "--http-port",
                           "0",      "--database", "postgresql://u@127.0.0.1:1/db?password=secret"};
        QTest::newRow("password file option")
            << QStringList{"--port", "0",          "--http-port",
                           "0",      "--database", "postgresql://u@127.0.0.1:1/db?passfile=/tmp/x"};
        // Decoded, %20 is a space, so the value reads "a password=secret" and would smuggle a
        // second option into a list separated by spaces.
        QTest::newRow("option that adds an option") << QStringList{
            "--port",      "0",
            "--http-port", "0",
            "--database",  "postgresql://u@127.0.0.1:1/db?application_name=a%20password=secret"};
        QTest::newRow("no connections") << QStringList{"--port", "0", "--max-connections", "0"};
        QTest::newRow("streams per peer") << QStringList{"--port", "0", "--streams-per-peer", "x"};
        QTest::newRow("no write interval") << QStringList{"--port", "0", "--write-interval", "0"};
        QTest::newRow("write interval beyond a minute")
            << QStringList{"--port", "0", "--write-interval", "60001"};
        QTest::newRow("write interval not a number")
            << QStringList{"--port", "0", "--write-interval", "soon"};
    }

    void badOptions()
    {
        QFETCH(QStringList, arguments);
        QProcess process;
        process.start(qEnvironmentVariable("RINGSIDE_BIN") + "/ringside-statsd", arguments);
        // A service that accepted the options would go on running and fail the test here, after
        // Timeout.
        QVERIFY(process.waitForFinished(Timeout));
        // Checked before the exit code, which means something only when the process ended by
        // itself.
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QVERIFY(process.exitCode() != 0);
        QVERIFY(!process.readAllStandardError().isEmpty());
    }

    // Here the message is compared, since a bad option and an unreachable database both end the
    // process with an error.
    void postgresOptions_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("says");
        const QString base = QStringLiteral("postgresql://u@127.0.0.1:1/db?");
        QTest::newRow("password") << base + "password=secret"
                                  << "not allowed";
        QTest::newRow("password file") << base + "passfile=/tmp/x"
                                       << "not allowed";
        QTest::newRow("service entry") << base + "service=venue"
                                       << "not allowed";
        QTest::newRow("a value that adds an option")
            << base + "application_name=a%20password=secret"
            << "bad PostgreSQL option value";
        // The counterpart of the other rows: the option is accepted, so the failure has to come
        // from connecting.
        QTest::newRow("allowed, but nothing listens") << base + "connect_timeout=2"
                                                      << "cannot open the database";
    }

    // A PostgreSQL address takes only a list of options, each one plain word: a password
    // goes in ~/.pgpass or PGPASSFILE, never on a command line.
    void postgresOptions()
    {
        QFETCH(QString, address);
        QFETCH(QString, says);
        QProcess process;
        process.start(qEnvironmentVariable("RINGSIDE_BIN") + "/ringside-statsd",
                      {"--port", "0", "--http-port", "0", "--database", address});
        QVERIFY(process.waitForFinished(Timeout));
        QCOMPARE(process.exitCode(), 1);
        const QString error = QString::fromLocal8Bit(process.readAllStandardError());
        QVERIFY2(error.contains(says), qPrintable(error));
    }

    void connectionBounds_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("taken"); // from 127.0.0.1 before the next one is refused
        QTest::addColumn<bool>("othersServed");
        QTest::newRow("per address") << QStringList{"--connections-per-peer", "3"} << 3 << true;
        // The bound per address is 10 and can't be reached, so the fourth connection fills the
        // service for every address.
        QTest::newRow("in all") << QStringList{"--max-connections", "4", "--connections-per-peer",
                                               "10"}
                                << 4 << false;
    }

    // Connections beyond a bound are closed without an id and leave no series, while the
    // others go on being served; a place frees when a connection ends.
    void connectionBounds()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, taken);
        QFETCH(bool, othersServed);
        Statsd statsd;
        QVERIFY(statsd.start(QStringList{"--port", "0"} + arguments));
        // The sockets must stay alive to hold their places, and they sit behind pointers because a
        // QTcpSocket can't be copied or moved into a vector.
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        QStringList ids;
        for (int i = 0; i < taken; ++i) {
            sockets.push_back(std::make_unique<QTcpSocket>());
            ids << connectTo(statsd, *sockets.back());
            QVERIFY(!ids.last().isEmpty());
        }
        QTcpSocket refused;
        refused.connectToHost(QHostAddress::LocalHost, statsd.port());
        // connectToHost() has already left the unconnected state, so reaching it again means that
        // the attempt is over.
        QTRY_COMPARE_WITH_TIMEOUT(refused.state(), QAbstractSocket::UnconnectedState, Timeout);
        QVERIFY(!refused.readAll().startsWith("id\n"));
        QVERIFY(statsd.waitFor([&] {
            for (const QJsonObject& e : statsd.entries) {
                if (e["event"] == "refused")
                    return true;
            }
            return false;
        }));

        // Another address: served under the per-address bound, refused when all are taken.
        QTcpSocket other;
        const QString otherId = connectTo(statsd, other, QHostAddress("127.0.0.2"));
        QCOMPARE(!otherId.isEmpty(), othersServed);
        // Gives back the place this socket may hold, so the last step depends on the first
        // socket's place alone.
        other.abort();

        sockets.front()->disconnectFromHost();
        // Without this wait the next connection could arrive while the old one still counts, and
        // be refused.
        QVERIFY(statsd.waitFor([&] { return statsd.events("disconnected", ids.first()).size(); }));
        QTcpSocket later;
        QVERIFY(!connectTo(statsd, later).isEmpty());
    }

    void reconnectContinuesTheSeries_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("sameId");
        QTest::newRow("connection lost, same service") << "drop" << true;
        QTest::newRow("service restarted on its database") << "restart" << true;
        QTest::newRow("another service, another database") << "elsewhere" << false;
    }

    // The program's client and the service after a reconnect: the series goes on under its
    // id when the service can continue it, and shows its names, stage, characters and score
    // in any case.
    void reconnectContinuesTheSeries()
    {
        QFETCH(QString, how);
        QFETCH(bool, sameId);
        QTemporaryDir shared;
        auto statsd = std::make_unique<Statsd>();
        // Kept outside the service's own folder, which is deleted with the Statsd, so that a
        // second service can open the same file.
        statsd->database = shared.filePath("series.sqlite");
        QVERIFY(statsd->start({"--port", "0"}));
        const quint16 port = statsd->port();
        RVClient client(QStringLiteral("127.0.0.1"), port,
                        QStringLiteral("http://pages.test/series/"));
        QSignalSpy links(&client, &RVClient::signalId);
        QTRY_COMPARE_WITH_TIMEOUT(links.count(), 1, Timeout);
        const QByteArray first = client.currentId();
        client.sendName(1, "Ann");
        client.sendGameText("stage", "Battlefield");
        client.sendText(2, "character", "Fox");
        client.setScores("1 - 0 ");
        QVERIFY(statsd->waitFor([&] { return statsd->events("message", first).size() >= 4; }));
        // Written: the score came last.
        QVERIFY(statsd->waitFor([&] { return statsd->series(first)["scores"] == "1 - 0 "; }));

        if (how == "drop") {
            // Cuts the connection from the client's side while the service keeps running.
            client.findChild<QTcpSocket*>()->abort();
        } else {
            // Asks the process to end instead of killing it, and waits so that the port and the
            // database are free for the next one.
            statsd->process.terminate();
            QVERIFY(statsd->process.waitForFinished(Timeout));
            statsd = std::make_unique<Statsd>();
            // For "elsewhere" the path stays empty, and start() then uses a fresh file in the new
            // service's folder.
            if (how == "restart")
                statsd->database = shared.filePath("series.sqlite");
            // The client knows one port, so the new service must take the same one.
            QVERIFY(statsd->start({"--port", QString::number(port)}));
        }
        // A new id, or a third link, is required only where the series can't go on. In the other
        // rows this wait may run its full length, and its result is then ignored.
        QVERIFY(QTest::qWaitFor([&] { return client.currentId() != first || links.count() > 2; },
                                Timeout) ||
                sameId);
        QTRY_VERIFY_WITH_TIMEOUT(links.count() >= 2, Timeout);
        const QString now = QString::fromLatin1(client.currentId());
        if (sameId) {
            QTRY_COMPARE_WITH_TIMEOUT(client.currentId(), first, Timeout);
            QVERIFY(statsd->waitFor([&] { return statsd->events("resumed", first).size() == 1; }));
        } else {
            QVERIFY(now.toLatin1() != first);
        }
        // Read again here, because the id may have changed while the checks above were waiting.
        const QString id = QString::fromLatin1(client.currentId());
        // The series' texts came again, as the usual messages.
        QVERIFY(statsd->waitFor([&] {
            const QStringList got = summary(statsd->events("message", id));
            return got.contains("name|p1|Ann") && got.contains("update|null|stage|Battlefield") &&
                   got.contains("update|p2|character|Fox") && got.contains("scores|1 - 0 ");
        }));
    }

    // Without --port the service takes the program's port, here on a loopback address of this
    // test's own, so that nothing running beside it is in the way.
    void defaultPortIsTheProgramsPort()
    {
        const qint64 pid = QCoreApplication::applicationPid();
        const QString address = QStringLiteral("127.%1.%2.%3")
                                    .arg((pid >> 16 & 0x7F) | 0x80)
                                    .arg(pid >> 8 & 0xFF)
                                    .arg(pid & 0xFF);
        Statsd statsd;
        QVERIFY(statsd.start({"--listen", address}));
        QCOMPARE(statsd.port(), Settings::StatsPort);
        QCOMPARE(statsd.entries.first()["address"].toString(), address);
    }

    // The program's client against the service, through a restart on the same port.
    void clientAgainstService()
    {
        auto statsd = std::make_unique<Statsd>();
        QVERIFY(statsd->start({"--port", "0"}));
        const quint16 port = statsd->port();
        QVERIFY(port != 0);

        RVClient client(QStringLiteral("127.0.0.1"), port,
                        QStringLiteral("http://pages.test/series/"));
        QSignalSpy links(&client, &RVClient::signalId);
        QTRY_COMPARE_WITH_TIMEOUT(links.count(), 1, Timeout);
        // The first entry is "listening" and the second belongs to the client, as nothing else
        // connects to this service.
        QVERIFY(statsd->waitFor([&] { return statsd->entries.size() >= 2; }));
        const QString id = statsd->entries.at(1)["connection"].toString();
        QCOMPARE(links.first().first().toString(), "http://pages.test/series/" + id);
        QCOMPARE(client.currentId(), id.toLatin1());

        // A line break would end the argument early in a protocol made of lines, so the client is
        // expected to send a space in its place.
        client.sendName(2, "Bo\nb");
        // The nearest float to 33.3 lies slightly below it, so with six decimals it is written as
        // 33.299999.
        client.sendValue(1, "damage", double(33.3f));
        client.sendText(3, "character", "Marth");
        client.sendGameText("stage", "Dream Land");
        client.sendGameNumber("seconds", 75);
        client.sendNewRound();
        client.setScores("1 - 0 ");
        client.sendReset();
        const QStringList expected{"name|p2|Bo b",
                                   "update|p1|damage|33.299999",
                                   "update|p3|character|Marth",
                                   "update|null|stage|Dream Land",
                                   "update|null|seconds|75",
                                   "newRound",
                                   "scores|1 - 0 ",
                                   "reset"};
        QVERIFY(statsd->waitFor([&] { return statsd->events("message", id).size() >= 8; }));
        QCOMPARE(summary(statsd->events("message", id)), expected);
        // The reset ended the series: the client shows the new one's link.
        QTRY_COMPARE_WITH_TIMEOUT(links.count(), 2, Timeout);
        const QString next = QString::fromLatin1(client.currentId());
        QVERIFY(next != id);
        QCOMPARE(links.last().first().toString(), "http://pages.test/series/" + next);
        QVERIFY(statsd->waitFor([&] { return !statsd->events("series", next).isEmpty(); }));
        QCOMPARE(statsd->events("series", next).first()["finished"].toString(), id);

        // The service goes away and comes back: the client reconnects and shows the new link.
        statsd.reset();
        // The new service starts after the client has noticed the loss, so the third link can only
        // come from a reconnect.
        QTRY_VERIFY_WITH_TIMEOUT(client.isOffline(), Timeout);
        statsd = std::make_unique<Statsd>();
        QVERIFY(statsd->start({"--port", QString::number(port)}));
        QTRY_COMPARE_WITH_TIMEOUT(links.count(), 3, Timeout);
        QVERIFY(statsd->waitFor([&] { return statsd->entries.size() >= 2; }));
        // This is a new Statsd with its own entries, so index 1 is again the client's connection.
        const QString secondId = statsd->entries.at(1)["connection"].toString();
        QCOMPARE(links.last().first().toString(), "http://pages.test/series/" + secondId);
        QVERIFY(!client.isOffline());
    }
};

// Runs the tests on a QCoreApplication, with an event loop for sockets and processes but no need
// of a display.
QTEST_GUILESS_MAIN(TestStatsd)
#include "tst_statsd.moc"
