/*
 * Starts the command line tool as a child process and checks its exit code and standard output
 * against an RVServer living in the test. run() puts in the server's port, starts the tool and
 * keeps the event loop turning until it ends, since the server accepts connections on this same
 * thread. One table covers answers, printed one per line, and another the exit codes for bad
 * arguments, an unreachable port and the informational options.
 */
#include "game/Game.h"
#include "net/RVServer.h"

#include <QProcess>
#include <QTcpServer>
#include <QtTest>

// ringside-query as a process, against the query server running in this test.
class TestQueryTool : public QObject
{
    Q_OBJECT

    static constexpr int Timeout = 30000;

    struct Run
    {
        // Stays -1 when the tool doesn't start, runs out of time or crashes. No row expects -1, so
        // each of these fails the test.
        int exitCode = -1;
        QByteArray output;
    };

    // Runs the tool against `server` while this thread's event loop keeps it accepting. The
    // server's port goes first, unless the arguments begin with options of their own (they
    // name it as "serverport").
    static Run run(QStringList arguments, const RVServer& server)
    {
        const QString port = QString::number(server.serverPort());
        // The empty check comes first because first() needs an element. Without arguments the tool
        // still gets the port, so the "no token" row fails for the lack of a token alone.
        if (arguments.isEmpty() || !arguments.first().startsWith("--"))
            arguments = QStringList{"--port", port} + arguments;
        arguments.replaceInStrings("serverport", port);
        QProcess tool;
        tool.start(qEnvironmentVariable("RINGSIDE_BIN") + "/ringside-query", arguments);
        Run result;
        if (!tool.waitForStarted(Timeout))
            return result;
        // waitForFinished() would block this thread, the server could not accept the connection,
        // and both sides would wait for each other.
        if (!QTest::qWaitFor([&] { return tool.state() == QProcess::NotRunning; }, Timeout)) {
            tool.kill();
            tool.waitForFinished();
            return result;
        }
        // exitCode() means something only after a normal exit.
        result.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
        result.output = tool.readAllStandardOutput();
        return result;
    }

private slots:
    void answers_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("output");

        QTest::newRow("a figure and a game key")
            << QStringList{"p1", "kills", "stage"} << QByteArray("3\nPokemon Stadium\n");
        // Only "menu" is answered. The tool has to know which tokens get no reply, or it would
        // wait for blocks that don't come.
        QTest::newRow("unanswered tokens print nothing and are not waited for")
            << QStringList{"P1", "p5", "stages", "", "menu", "nothing"} << QByteArray("7\n");
        QTest::newRow("only unanswered tokens") << QStringList{"p9", "Seconds"} << QByteArray();
        QTest::newRow("a player token as a figure key gets an empty line")
            << QStringList{"p2", "p3", "kills"} << QByteArray("\n");
        // The server is built without a client here, so the id is empty and prints as an empty
        // line.
        QTest::newRow("distance and an empty id")
            << QStringList{"p3", "distanceFromCenter", "id"} << QByteArray("12.34\n\n");
        QTest::newRow("host and port given")
            << QStringList{"--host", "127.0.0.1", "--port", "serverport", "--", "p1", "kills"}
            << QByteArray("3\n");

        // More than fits into one read of the server, cut between player tokens and keys.
        QStringList many;
        QByteArray lines;
        // With their NULs the three tokens take 3 + 19 + 5 = 27 bytes, 675 for 25 rounds. That
        // length doesn't divide 64, so cuts at 64 bytes fall at changing places within the tokens.
        for (int i = 0; i < 25; ++i) {
            many << "p3"
                 << "distanceFromCenter"
                 << "menu";
            lines += "12.34\n7\n";
        }
        QTest::newRow("many tokens") << many << lines;
    }

    void answers()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, output);

        Game game;
        game.stage.update(16);
        game.menu.update(7);
        game.player(0).kills[0].update(2);
        game.player(0).kills[3].update(1);
        game.player(2).averageDistance = 12.345678;
        // Port 0 lets the system choose a free port, which run() then reads from the server.
        RVServer server(&game, nullptr, 0);
        QVERIFY(server.isListening());

        const Run result = run(arguments, server);
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.output, output);
        // The connection's thread may outlast the tool for a moment, so the count is polled until
        // it reaches 0.
        QTRY_COMPARE_WITH_TIMEOUT(server.threadCount(), 0, Timeout);
    }

    void sixteenByteAnswer()
    {
        Game game;
        game.stage.update(12);
        RVServer server(&game, nullptr, 0);
        const Run result = run({"stage"}, server);
        QCOMPARE(result.exitCode, 0);
        // This answer fills its block without a NUL, so the tool must stop after 16 bytes by
        // itself before it adds the newline.
        QCOMPARE(result.output, QByteArray("Fountain of Drea\n"));
    }

    // 2 stands for arguments the tool rejects, 1 for a failed connection, 0 for success. 64
    // characters are already too long, in line with the protocol's limit of 63 before the NUL.
    void failures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");

        QTest::newRow("no token") << QStringList{} << 2;
        QTest::newRow("token too long") << QStringList{QString(64, 'x')} << 2;
        QTest::newRow("bad port") << QStringList{"--port", "x", "menu"} << 2;
        QTest::newRow("missing option value") << QStringList{"--port"} << 2;
        QTest::newRow("an option after a token is a token") << QStringList{"menu", "--port"} << 0;
        QTest::newRow("nobody listening") << QStringList{"--port", "freeport", "menu"} << 1;
        QTest::newRow("help") << QStringList{"--help"} << 0;
        QTest::newRow("version") << QStringList{"--version"} << 0;
        QTest::newRow("unknown option") << QStringList{"--bogus", "menu"} << 2;
    }

    void failures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);

        // A port that nobody listens on: taken from the system, then given back.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        // Read before close(), because a server that isn't listening reports port 0.
        const QString freePort = QString::number(probe.serverPort());
        probe.close();
        arguments.replaceInStrings("freeport", freePort);

        Game game;
        RVServer server(&game, nullptr, 0);
        const Run result = run(arguments, server);
        QCOMPARE(result.exitCode, exitCode);
        // A failure must leave standard output empty, so that a script can't take an error message
        // for an answer.
        if (exitCode != 0)
            QVERIFY(result.output.isEmpty());
    }
};

// QProcess and the server need an event loop, which the guiless main provides without a display.
QTEST_GUILESS_MAIN(TestQueryTool)
#include "tst_querytool.moc"
