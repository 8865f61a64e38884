/*
 * Tests a statistics service in process, from the line parser at its socket up to the rows in its
 * database. The lower tests hand Message values straight to a SeriesState and compare its fields
 * or its JSON. The upper ones start a StatsService on a loopback port, write protocol text through
 * a QTcpSocket, and look at the service's series in memory, at its JSON log in a QBuffer and at a
 * SQLite file in a temporary folder. Service and clients share the test's thread, so waiting has
 * to run the event loop, while database writes happen on a writer's thread. Where a database is
 * used, setDatabase() comes before listen(), and saveAndClose() comes before the stored series is
 * compared. Qt Test runs a slot once for each row of the slot with the same name and the ending
 * _data.
 */
#include "protocol/MessageParser.h"
#include "statsd/intake/SeriesState.h"
#include "statsd/intake/StatsService.h"
#include "statsd/storage/DatabaseConnection.h"
#include "statsd/storage/Schema.h"
#include "statsd/storage/SeriesReader.h"
#include "statsd/storage/StationReader.h"
#include "statsd/web/NaturalOrder.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <mutex>

// The stand-in statistics service's framing, series state and connections, in process.
class TestStatsService : public QObject
{
    Q_OBJECT

    static Message message(const QByteArray& command, const QByteArrayList& arguments = {})
    {
        // Goes round MessageParser, so a test can also build a message that the parser would not
        // hand out, such as an update with two arguments, for which the parser would keep waiting.
        return Message{command, arguments};
    }

    // Applies each message, which must be taken.
    static bool applyAll(SeriesState& state, const QList<Message>& messages)
    {
        // Stops at the first refusal, with the messages before it already applied. Returning a
        // bool leaves the QVERIFY to the caller, so a failure is reported at the test's own line.
        for (const Message& m : messages) {
            // apply() answers with an empty string when the message was taken and with the reason
            // when it was refused.
            const QString refused = state.apply(m);
            if (!refused.isEmpty()) {
                qWarning() << m.command << m.arguments << refused;
                return false;
            }
        }
        return true;
    }

    // The JSON objects of a log, one a line.
    static QList<QJsonObject> entries(const QBuffer& log)
    {
        QList<QJsonObject> list;
        // The log ends in a line feed, so split() leaves an empty last piece, which is skipped. A
        // line that is not JSON still adds an empty object, so the count of entries stays the
        // count of lines.
        for (const QByteArray& line : log.data().split('\n')) {
            if (!line.isEmpty())
                list << QJsonDocument::fromJson(line).object();
        }
        return list;
    }

    // Connects a client to `service` and returns its greeting's lines: "id", the id, "resume"
    // and the connection's token.
    static QByteArrayList greet(QTcpSocket& client, const StatsService& service)
    {
        // The connection is only started here. The service accepts it on this same thread, so the
        // wait below must run the event loop for the greeting to come at all.
        client.connectToHost(QHostAddress::LocalHost, service.port());
        QByteArray received;
        (void)QTest::qWaitFor(
            [&] {
                // TCP may deliver the greeting in several parts, so the bytes are gathered until
                // the fourth line feed is in.
                received += client.readAll();
                return received.count('\n') >= 4;
            },
            15000);
        // With the full greeting, value(1) is the id and value(3) the token, followed by an empty
        // piece after the last line feed. After a timeout the list is shorter, and callers that
        // use value() then get an empty array instead of reading past the end.
        return received.split('\n');
    }

    // The one stored series of storedPlayerOutsideOneToFour(): players 1 to 4 and `intruder`,
    // each with a game_players row and a sample at seconds 1 and 2 of game 1. Player p's
    // character is "C<p>", its kills p, its damage 10 p + second and its apm 100 p + second;
    // the intruder's are "Intruder", 99, 999 and 888.
    static bool storeSeriesWith(const QString& path, int intruder)
    {
        DatabaseConnection connection;
        // The file is new, so migrate() has to create the tables before the inserts. The flag is
        // true here, where rows are written, and false in the tests that only read.
        if (!connection.open(path, true) || !Schema::migrate(connection)) {
            qWarning() << connection.errorString();
            return false;
        }
        QSqlQuery query(connection.database());
        // Runs the statement on the one shared query and prints the SQL with its error, so that a
        // failing insert can be told from a failing test.
        auto exec = [&](const QString& sql) {
            if (query.exec(sql))
                return true;
            qWarning() << sql << query.lastError().text();
            return false;
        };
        // The series row goes in first, then its game, then what belongs to the game. The series
        // is stored as not open and with its resume token, which is what a later resume line names
        // to continue it.
        if (!exec(QStringLiteral("INSERT INTO series (id, created_ms, updated_ms, alive_ms, open,"
                                 " name1, name2, name3, name4, scores, rounds, resets,"
                                 " resume_token) VALUES ('%1', 1, 1, 1, 0, 'Ann', 'Bo', '', '',"
                                 " '', 0, 0, '%2')")
                      .arg(QString::fromLatin1(StoredId), QString::fromLatin1(StoredToken))) ||
            !exec(QStringLiteral("INSERT INTO games (series_id, number, stage, seconds)"
                                 " VALUES ('%1', 1, 'Battlefield', 2)")
                      .arg(QString::fromLatin1(StoredId))))
            return false;
        // The intruder passes through the same statements as the others and so adds three rows:
        // one in game_players and two in samples. The tests expect just this number of ignored
        // rows.
        for (const int player : {1, 2, 3, 4, intruder}) {
            const bool honest = player != intruder;
            // Each arg() call fills the lowest place marker still open, so the calls must follow
            // the order %1 to %4.
            if (!exec(QStringLiteral("INSERT INTO game_players (series_id, game_number, player,"
                                     " character_name, kills) VALUES ('%1', 1, %2, '%3', %4)")
                          .arg(QString::fromLatin1(StoredId))
                          .arg(player)
                          .arg(honest ? QStringLiteral("C%1").arg(player) : "Intruder")
                          .arg(honest ? player : 99)))
                return false;
            for (const int second : {1, 2}) {
                // For player 3 at second 2 this stores damage 32 and apm 302. The honest figures
                // go no higher than 42 and 402, so the intruder's 999 and 888 cannot be mistaken
                // for them in the output.
                if (!exec(QStringLiteral("INSERT INTO samples (series_id, game_number, second,"
                                         " player, damage, apm) VALUES ('%1', 1, %2, %3, %4, %5)")
                              .arg(QString::fromLatin1(StoredId))
                              .arg(second)
                              .arg(player)
                              .arg(honest ? 10 * player + second : 999)
                              .arg(honest ? 100 * player + second : 888)))
                    return false;
            }
        }
        return true;
    }

    // The bytes a live Ringside sent to the service across five games and a Reset, and a
    // game after it, compressed (statsd/tests/fixtures; docs/developers/testing.md tells how
    // they were recorded).
    static QByteArray recordedStream()
    {
        // FIXTURES is a folder path set by the build, joined to the file name as a string literal.
        // qUncompress() expects the format of qCompress(), with the length in front of the data. A
        // file that cannot be opened or unpacked gives an empty array, which the caller checks
        // first.
        QFile file(QStringLiteral(FIXTURES "/five-games-and-reset.qz"));
        return file.open(QIODevice::ReadOnly) ? qUncompress(file.readAll()) : QByteArray();
    }

    // Reads `socket` until `lines` lines have come (or 15 s passed) and returns them.
    static QByteArrayList readLines(QTcpSocket& socket, int lines)
    {
        // Bytes that come together with the wanted lines are taken as well, so the result can hold
        // more lines than asked for, or fewer after a timeout. Callers compare the whole list or
        // its size.
        QByteArray received;
        (void)QTest::qWaitFor(
            [&] {
                received += socket.readAll();
                return received.count('\n') >= lines;
            },
            15000);
        QByteArrayList list = received.split('\n');
        // split() returns at least one piece even for no input, so there is always one to remove.
        // What goes is the empty piece after the last line feed, or a line that had not fully
        // arrived.
        list.removeLast(); // after the last line feed
        return list;
    }

    // Reads a series back through a connection of its own, the way a process beside the service
    // would. Call it after saveAndClose(), so that the last changes are in the file. If the
    // database cannot be opened, the result is an empty object and the caller's comparisons fail.
    static QJsonObject stored(const QString& path, const QByteArray& id)
    {
        DatabaseConnection connection;
        QJsonObject series;
        if (!connection.open(path, false))
            return series;
        SeriesReader reader(&connection);
        reader.series(id, QDateTime::currentMSecsSinceEpoch(), &series);
        return series;
    }

    // Turns a table of KOs into the nested JSON array that kosMatrix() returns, so that both can
    // be compared with one QCOMPARE. The row is the player who scored and the column the port that
    // was hit, both counted from 0: player 1's KOs of port 2 stand in row 0, column 1. The
    // reference to a 4 by 4 array makes the compiler refuse a table of another size.
    static QJsonArray matrix(const double (&rows)[4][4])
    {
        QJsonArray matrix;
        for (const auto& row : rows)
            matrix.append(QJsonArray{row[0], row[1], row[2], row[3]});
        return matrix;
    }

    // Has the shape of the ids the service gives out: eight letters or digits, as
    // connectionSession() checks.
    static constexpr const char* StoredId = "Stored01";
    // Written to the series' resume_token column by storeSeriesWith() and sent back beside the id
    // in the resume line.
    static constexpr const char* StoredToken = "TokenOfTheStoredSeries01";

private slots:
    // Each row gives the pieces in the order they reach the parser and the messages expected from
    // them, with command and arguments joined by '|'. An unknown command is noted as "unknown:"
    // and the line, an overlong line as "too long".
    void parser_data()
    {
        QTest::addColumn<QByteArrayList>("pieces");
        QTest::addColumn<QStringList>("results");

        // Shows how many argument lines belong to each command: two for name, three for update,
        // one for scores, none for newRound and reset. The blank at the end of "1 - 0 " is part of
        // the score and must survive.
        QTest::newRow("every command") << QByteArrayList{"name\np1\nAnn\nupdate\nnull\nseconds\n7\n"
                                                         "newRound\nreset\nscores\n1 - 0 \n"}
                                       << QStringList{"name|p1|Ann", "update|null|seconds|7",
                                                      "newRound", "reset", "scores|1 - 0 "};
        // The cuts fall inside a command, inside an argument and right before a line feed. The
        // update is complete only when the fifth piece brings the line feed after 1.000000, and
        // the reset only with the sixth.
        QTest::newRow("cut anywhere")
            << QByteArrayList{"upd", "ate\np", "2\nrolls\n", "1.000000", "\nreset", "\n"}
            << QStringList{"update|p2|rolls|1.000000", "reset"};
        // An empty line counts as an argument: that is how a name or a score is cleared. Skipping
        // it would shift every later line by one.
        QTest::newRow("empty argument lines")
            << QByteArrayList{"name\np3\n\nscores\n\n"} << QStringList{"name|p3|", "scores|"};
        // An update needs three arguments and has two, so the parser asks for more and reports
        // neither a message nor an error.
        QTest::newRow("incomplete message waits")
            << QByteArrayList{"update\np1\nrolls\n"} << QStringList{};
        // The message before the unknown line still comes out. The reset after it does not,
        // because reading ends at the unknown command: without knowing its number of arguments,
        // nobody can tell where the next message starts.
        QTest::newRow("unknown command")
            << QByteArrayList{"reset\nhello\nreset\n"} << QStringList{"reset", "unknown:hello"};
        // Only the line feed ends a line. The carriage return stays part of the command, and
        // "reset\r" is not a known one.
        QTest::newRow("carriage return")
            << QByteArrayList{"reset\r\n"} << QStringList{"unknown:reset\r"};
        // Arguments are taken by count and not by content, so a player may be called "reset".
        QTest::newRow("argument that looks like a command")
            << QByteArrayList{"name\np1\nreset\n"} << QStringList{"name|p1|reset"};
        // The 5000 bytes have no line feed. The parser must give up on the length alone, or a line
        // that never ends would keep growing in its buffer.
        QTest::newRow("overlong argument")
            << QByteArrayList{"name\np1\n", QByteArray(5000, 'x')} << QStringList{"too long"};
        // The other side of the bound: 4096 bytes before the line feed are still one good line.
        QTest::newRow("longest line") << QByteArrayList{"scores\n" + QByteArray(4096, 's') + "\n"}
                                      << QStringList{"scores|" + QString(4096, 's')};
    }

    // Feeds the pieces one by one into a single parser, as a socket would, and takes out whatever
    // is complete after each. The expected list is compared at the end, so a message that comes
    // twice or out of order shows as well as a missing one.
    void parser()
    {
        QFETCH(QByteArrayList, pieces);
        QFETCH(QStringList, results);

        MessageParser parser;
        QStringList got;
        // Lives outside the loop over the pieces, so that nothing more is read after an unknown
        // command or an overlong line, not even when further pieces are appended.
        bool ended = false;
        for (const QByteArray& piece : pieces) {
            parser.append(piece);
            Message m;
            while (!ended) {
                // One piece can complete several messages, so next() is called until it reports
                // NeedMore. Only then is the next piece appended.
                const MessageParser::Result result = parser.next(&m);
                if (result == MessageParser::Result::NeedMore)
                    break;
                if (result == MessageParser::Result::UnknownCommand) {
                    // For an unknown command the parser leaves the offending line in the message,
                    // which lets the service name it.
                    got << "unknown:" + QString::fromUtf8(m.command);
                    ended = true;
                } else if (result == MessageParser::Result::LineTooLong) {
                    got << "too long";
                    ended = true;
                } else {
                    got << QString::fromUtf8((QByteArrayList{m.command} + m.arguments).join('|'));
                }
            }
        }
        QCOMPARE(got, results);
    }

    // Plays one short series of two games and checks the whole state after it, then again after a
    // reset. It covers what belongs to the series (names, scores, rounds) and what belongs to one
    // game (stage, seconds, characters, figures).
    void scriptedSeries()
    {
        SeriesState state;
        // Player 1's kills come as 2 and then as 3 in the same game. A figure is the value so far,
        // so 3 is expected below and not 5. Everything after newRound belongs to game 2.
        QVERIFY(applyAll(state, {
                                    message("name", {"p1", "Ann"}),
                                    message("name", {"p2", "Zo\xc3\xab"}),
                                    message("update", {"null", "stage", "Dream Land"}),
                                    message("update", {"p1", "character", "Fox"}),
                                    message("update", {"p1", "kills", "2.000000"}),
                                    message("update", {"p2", "damage", "33.299999"}),
                                    message("update", {"null", "seconds", "75"}),
                                    message("update", {"p1", "kills", "3.000000"}),
                                    message("newRound"),
                                    message("update", {"p1", "character", "Fox"}),
                                    message("update", {"p3", "rolls", "-1.500000"}),
                                    message("scores", {"1 - 0 "}),
                                }));
        QCOMPARE(state.name(1), QString("Ann"));
        QCOMPARE(state.name(2), QString::fromUtf8("Zo\xc3\xab"));
        QCOMPARE(state.name(3), QString());
        QCOMPARE(state.rounds(), 1);
        QCOMPARE(state.scores(), QString("1 - 0 "));
        // The game being played is part of games(), so one newRound makes two games.
        QCOMPARE(state.games().size(), 2);
        // Both game references are last read before the reset further down, which starts the list
        // of games over.
        const SeriesState::GameRecord& first = state.games().first();
        QCOMPARE(first.number, 1);
        QCOMPARE(first.stage, QString("Dream Land"));
        QCOMPARE(first.seconds, qint64(75));
        QCOMPARE(first.players[0].character, QString("Fox"));
        QCOMPARE(first.players[0].figures.value("kills"), 3.0);
        QCOMPARE(first.players[1].figures.value("damage"), 33.299999);
        const SeriesState::GameRecord& second = state.currentGame();
        QCOMPARE(second.number, 2);
        // Nothing of game 1 carries over: the new game has no stage and no figures until the
        // client reports them again.
        QCOMPARE(second.stage, QString());
        QCOMPARE(second.players[0].figures.size(), 0);
        // players is counted from 0, so p3 is index 2. Figures may be negative, unlike KO counts.
        QCOMPARE(second.players[2].figures.value("rolls"), -1.5);

        const QJsonObject json = state.toJson();
        QCOMPARE(json["names"].toArray().at(1).toString(), QString::fromUtf8("Zo\xc3\xab"));
        QCOMPARE(json["games"].toArray().size(), 2);
        // In the JSON, too, a player's place is the port less one.
        QCOMPARE(json["games"][0]["players"][0]["figures"]["kills"].toDouble(), 3.0);
        QCOMPARE(json["games"][0]["seconds"].toInt(), 75);

        // A reset keeps the names and starts the series over.
        QVERIFY(applyAll(state, {message("reset")}));
        // The reset is counted while rounds and scores go back to their start and one empty game,
        // number 1, is left. This is what SeriesState does by itself; the service handles a reset
        // after games differently, see resetKeepsTheSeries().
        QCOMPARE(state.resets(), 1);
        QCOMPARE(state.rounds(), 0);
        QCOMPARE(state.scores(), QString());
        QCOMPARE(state.games().size(), 1);
        QCOMPARE(state.currentGame().number, 1);
        QCOMPARE(state.currentGame().players[0].character, QString());
        QCOMPARE(state.name(1), QString("Ann"));
    }

    // Messages that are well formed for the parser or nearly so, but that SeriesState must refuse.
    // Each row is a command with its arguments, applied by refused() to a state that already holds
    // something.
    void refused_data()
    {
        QTest::addColumn<QByteArray>("command");
        QTest::addColumn<QByteArrayList>("arguments");

        // Players are named p1 to p4, in lower case and nothing else. The rows test both ends of
        // the range and the wrong case.
        QTest::newRow("player 0") << QByteArray("name") << QByteArrayList{"p0", "Ann"};
        QTest::newRow("player 5") << QByteArray("update")
                                  << QByteArrayList{"p5", "rolls", "1.000000"};
        QTest::newRow("player P1")
            << QByteArray("update") << QByteArrayList{"P1", "rolls", "1.000000"};
        // "null" stands for the game as a whole and is valid only in an update, since a game has
        // no name.
        QTest::newRow("name for null") << QByteArray("name") << QByteArrayList{"null", "Ann"};
        QTest::newRow("unknown key")
            << QByteArray("update") << QByteArrayList{"p1", "speed", "1.000000"};
        QTest::newRow("shield key of the query server")
            << QByteArray("update") << QByteArrayList{"p1", "shieldPercentage", "1.000000"};
        // Keys belong either to a player or to the game: stage and seconds go with "null",
        // character and the figures with a player. Neither kind is taken for the other.
        QTest::newRow("stage for a player")
            << QByteArray("update") << QByteArrayList{"p1", "stage", "x"};
        QTest::newRow("character for the game")
            << QByteArray("update") << QByteArrayList{"null", "character", "Fox"};
        // Figures must have exactly six decimals after a point. These rows leave out the decimals,
        // give five of them, or use a comma.
        QTest::newRow("integer as figure")
            << QByteArray("update") << QByteArrayList{"p1", "kills", "3"};
        QTest::newRow("five decimals")
            << QByteArray("update") << QByteArrayList{"p1", "kills", "3.00000"};
        QTest::newRow("comma") << QByteArray("update") << QByteArrayList{"p1", "kills", "3,000000"};
        // A KO key ends in the port that was hit, 1 to 4. A port outside that range has no column
        // in the 4 by 4 matrix.
        QTest::newRow("KOs of port 5")
            << QByteArray("update") << QByteArrayList{"p1", "kos5", "1.000000"};
        QTest::newRow("KOs of port 0")
            << QByteArray("update") << QByteArrayList{"p1", "kos0", "1.000000"};
        QTest::newRow("KOs of the game")
            << QByteArray("update") << QByteArrayList{"null", "kos1", "1.000000"};
        // KO counts have the form of a figure but must be whole and not negative: 2.000000 is
        // taken, while -1.000000, 1.500000 and a plain 2 are not.
        QTest::newRow("negative KOs")
            << QByteArray("update") << QByteArrayList{"p1", "kos2", "-1.000000"};
        QTest::newRow("half a KO")
            << QByteArray("update") << QByteArrayList{"p1", "kos2", "1.500000"};
        QTest::newRow("KOs as an integer")
            << QByteArray("update") << QByteArrayList{"p1", "kos2", "2"};
        QTest::newRow("nan") << QByteArray("update") << QByteArrayList{"p1", "damage", "nan"};
        // Seconds follow the opposite rule to figures: a plain whole number without decimals, and
        // without a leading zero.
        QTest::newRow("figure as seconds")
            << QByteArray("update") << QByteArrayList{"null", "seconds", "75.000000"};
        QTest::newRow("leading zero")
            << QByteArray("update") << QByteArrayList{"null", "seconds", "075"};
        // Twenty nines are more than 64 bits can hold, so the conversion must notice the overflow
        // instead of storing a wrapped value.
        QTest::newRow("seconds overflow")
            << QByteArray("update") << QByteArrayList{"null", "seconds", "99999999999999999999"};
        QTest::newRow("missing argument") << QByteArray("update") << QByteArrayList{"p1", "kills"};
        // A double ends near 1.8e308, so 400 digits would turn into infinity, which JSON cannot
        // express.
        QTest::newRow("figure of 400 digits")
            << QByteArray("update")
            << QByteArrayList{"p1", "kills", QByteArray(400, '9') + ".000000"};
        // Sixteen digits before the point are more than SeriesState::MaxFigureDigits allows. The
        // next row shows that a minus sign does not change the bound.
        QTest::newRow("figure of 16 digits")
            << QByteArray("update")
            << QByteArrayList{"p1", "damage", QByteArray(16, '1') + ".000000"};
        QTest::newRow("negative figure of 16 digits")
            << QByteArray("update")
            << QByteArrayList{"p1", "damage", "-" + QByteArray(16, '1') + ".000000"};
        // One byte over the bound. The letters are ASCII, so bytes and characters are the same
        // number here. The rows below send it for each of the four texts a client can set: name,
        // stage, character and score.
        const QByteArray longText(SeriesState::MaxTextBytes + 1, 'n');
        QTest::newRow("long name") << QByteArray("name") << QByteArrayList{"p2", longText};
        QTest::newRow("long stage")
            << QByteArray("update") << QByteArrayList{"null", "stage", longText};
        QTest::newRow("long character")
            << QByteArray("update") << QByteArrayList{"p3", "character", longText};
        QTest::newRow("long score") << QByteArray("scores") << QByteArrayList{longText};
    }

    // The longest text and figure still taken: the bounds refuse only what lies beyond them.
    void boundsTakeTheLongestHonestValues()
    {
        SeriesState state;
        const QByteArray text(SeriesState::MaxTextBytes, 't');
        // The sign and the six decimals do not count towards MaxFigureDigits, so this is the
        // largest negative figure a client can report.
        const QByteArray figure = "-" + QByteArray(SeriesState::MaxFigureDigits, '9') + ".000000";
        QVERIFY(applyAll(state, {message("name", {"p1", text}), message("scores", {text}),
                                 message("update", {"null", "stage", text}),
                                 message("update", {"p2", "character", text}),
                                 message("update", {"p2", "damage", figure})}));
        QCOMPARE(state.name(1).size(), SeriesState::MaxTextBytes);
        QCOMPARE(state.currentGame().players[1].figures.value("damage"), -999999999999999.0);
    }

    // Plot samples are kept for the current game only: a client cannot pile up two hours of
    // samples for each of a hundred games.
    void samplesOfTheCurrentGameOnly()
    {
        SeriesState state;
        for (int game = 0; game < 3; ++game) {
            // Each new second adds one sample to the current game, so each of the three games
            // reaches 50 before newRound ends it.
            for (int second = 1; second <= 50; ++second)
                QVERIFY(applyAll(
                    state, {message("update", {"null", "seconds", QByteArray::number(second)})}));
            QVERIFY(applyAll(state, {message("newRound")}));
        }
        QVERIFY(applyAll(state, {message("update", {"null", "seconds", "1"})}));
        int kept = 0;
        for (const SeriesState::GameRecord& game : state.games())
            kept += game.samples.size();
        // Only the sample of the fourth game is left. Had the ended games kept theirs, the sum
        // would be 151.
        QCOMPARE(kept, 1);
        // The games themselves stay, three ended and one current; only their samples are dropped.
        QCOMPARE(state.games().size(), 4);
    }

    // A refused message must leave no trace. The whole state is compared as JSON before and after,
    // so a message that is checked only halfway through being applied would be caught too.
    void refused()
    {
        QFETCH(QByteArray, command);
        QFETCH(QByteArrayList, arguments);

        SeriesState state;
        // Gives the state a figure, a time and a sample first. On an empty state, a refused
        // message that cleared something would go unnoticed.
        QVERIFY(applyAll(state, {message("update", {"p1", "kills", "1.000000"}),
                                 message("update", {"null", "seconds", "4"})}));
        const QJsonObject before = state.toJson();
        QVERIFY(!state.apply(message(command, arguments)).isEmpty());
        QCOMPARE(state.toJson(), before);
    }

    // A series keeps a bounded number of games. When more are played, the oldest are dropped while
    // rounds() and the numbers of the games go on counting.
    void keepsTheNewestGames()
    {
        SeriesState state;
        for (int i = 0; i < SeriesState::MaxGames + 20; ++i)
            QVERIFY(applyAll(state, {message("newRound")}));
        QCOMPARE(state.rounds(), SeriesState::MaxGames + 20);
        QCOMPARE(state.games().size(), SeriesState::MaxGames);
        // The state begins with game 1, so after MaxGames + 20 rounds the current game is number
        // MaxGames + 21.
        QCOMPARE(state.currentGame().number, SeriesState::MaxGames + 21);
        // The newest MaxGames games end at MaxGames + 21, so the first one kept is MaxGames + 21 -
        // MaxGames + 1 = 22, and games 1 to 21 are gone.
        QCOMPARE(state.games().first().number, 22);
    }

    // A client's session through a socket: the id first, then each message in the log and
    // in that connection's series.
    void connectionSession()
    {
        QBuffer log;
        log.open(QIODevice::ReadWrite);
        // No database is set, so the series lives in memory alone. The log must be open before
        // listen(), whose entry is the first one checked below.
        StatsService service(&log);
        // Port 0 lets the system pick a free port, so tests can run side by side. The client asks
        // for the real one with port().
        QVERIFY(service.listen(QHostAddress::LocalHost, 0));

        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, service.port());
        QByteArray received;
        QVERIFY(QTest::qWaitFor(
            [&] {
                received += client.readAll();
                return received.count('\n') >= 2;
            },
            15000));
        const QByteArrayList lines = received.split('\n');
        QCOMPARE(lines.at(0), QByteArray("id"));
        const QByteArray id = lines.at(1);
        QVERIFY(QRegularExpression("^[A-Za-z0-9]{8}$").match(QString::fromLatin1(id)).hasMatch());
        // The series exists from the greeting on, before the client has sent anything.
        QVERIFY(service.series(id));

        // The second update has a figure that is not a number. It must be refused without ending
        // the session, so that the newRound sent after it still counts.
        client.write("name\np1\nAnn\nupdate\np1\nkills\n2.000000\nupdate\np1\nkills\nlots\n");
        client.write("newRound\n");
        // Messages of a connection are handled in order, so once the last one shows in rounds(),
        // the ones before it have been applied or refused and their log lines are written.
        QTRY_COMPARE_WITH_TIMEOUT(service.series(id)->rounds(), 1, 15000);
        QCOMPARE(service.series(id)->name(1), QString("Ann"));
        QCOMPARE(service.series(id)->games().first().players[0].figures.value("kills"), 2.0);

        QList<QJsonObject> entries;
        for (const QByteArray& line : log.data().split('\n')) {
            if (!line.isEmpty())
                entries << QJsonDocument::fromJson(line).object();
        }
        // One entry for listening, one for the connection and one for each of the four messages,
        // the refused one included.
        QCOMPARE(entries.size(), 6);
        QCOMPARE(entries[0]["event"].toString(), QString("listening"));
        QCOMPARE(entries[1]["event"].toString(), QString("connected"));
        QCOMPARE(entries[1]["connection"].toString(), QString(id));
        QCOMPARE(entries[2]["command"].toString(), QString("name"));
        QCOMPARE(entries[2]["args"].toArray(), (QJsonArray{"p1", "Ann"}));
        QCOMPARE(entries[3]["connection"].toString(), QString(id));
        QVERIFY(!entries[3].contains("refused"));
        // A refused message is logged with its arguments as received, plus the reason under
        // "refused", so the log shows what the client really sent.
        QCOMPARE(entries[4]["args"].toArray(), (QJsonArray{"p1", "kills", "lots"}));
        QVERIFY(entries[4].contains("refused"));
        QCOMPARE(entries[5]["command"].toString(), QString("newRound"));
        QCOMPARE(entries[5]["args"].toArray(), QJsonArray());

        // The series outlives its connection, for its page.
        client.disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(log.data().contains("\"disconnected\""), 15000);
        QVERIFY(service.series(id));
        // The page of a series is still to be shown after the setup has gone, so the disconnect
        // must not drop the state.
        QCOMPARE(service.series(id)->rounds(), 1);
    }

    // With a database, the writes run on the writer's thread: a series' changes reach the
    // database while this thread only reads, and the end writes the series closed.
    void writesOffTheIntakeThread()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("series.sqlite");
        QBuffer log;
        log.open(QIODevice::ReadWrite);
        StatsService service(&log);
        // Connected before the writer starts: the signal comes from its thread.
        std::mutex mutex;
        QByteArrayList saved;
        bool onThisThread = false;
        // With Qt::DirectConnection the lambda runs on the thread that emits the signal, which is
        // the very thing to be checked. A queued connection would bring it to this thread and
        // prove nothing. For the same reason the mutex must guard the list and the flag.
        connect(
            &service, &StatsService::saved, this,
            [&](const QByteArrayList& ids) {
                std::lock_guard<std::mutex> lock(mutex);
                saved += ids;
                // thread() is the thread this test object lives on. Once a save has been seen on
                // it, the flag stays true.
                onThisThread = onThisThread || QThread::currentThread() == thread();
            },
            Qt::DirectConnection);
        QVERIFY2(service.setDatabase(path), qPrintable(service.databaseError()));
        QCOMPARE(service.databaseKind(), QString("sqlite"));
        QVERIFY(service.listen(QHostAddress::LocalHost, 0));
        auto savedHas = [&](const QByteArray& id) {
            std::lock_guard<std::mutex> lock(mutex);
            return saved.contains(id);
        };

        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, service.port());
        QByteArray received;
        QVERIFY(QTest::qWaitFor(
            [&] {
                received += client.readAll();
                return received.count('\n') >= 4;
            },
            15000));
        const QByteArray id = received.split('\n').at(1);
        const QByteArray token = received.split('\n').at(3);
        client.write("name\np1\nAnn\nupdate\nnull\nstage\nBattlefield\nnewRound\n");
        // The client is still connected and nothing was asked to save, so this proves that changes
        // are written while a series is going on.
        QVERIFY(QTest::qWaitFor([&] { return savedHas(id); }, 15000));
        // Sent after the first save, so this name may still be waiting when saveAndClose() is
        // called. It must be in the database afterwards all the same.
        client.write("name\np2\nBo\n");
        QVERIFY(QTest::qWaitFor(
            [&] { return service.series(id) && service.series(id)->name(2) == "Bo"; }, 15000));
        // Writes what is still outstanding and stores the series as closed, which is why "live" is
        // false below. Afterwards no series may be left unsaved.
        QVERIFY(service.saveAndClose());
        QVERIFY(service.unsavedSeries().isEmpty());
        {
            std::lock_guard<std::mutex> lock(mutex);
            QVERIFY(!onThisThread);
        }

        QJsonObject stored;
        {
            // The inner block ends this connection before the second service opens the same file.
            DatabaseConnection connection;
            QVERIFY(connection.open(path, false));
            SeriesReader reader(&connection);
            QCOMPARE(reader.series(id, QDateTime::currentMSecsSinceEpoch(), &stored),
                     SeriesReader::Read::Found);
        }
        QCOMPARE(stored["names"].toArray(), (QJsonArray{"Ann", "Bo", "", ""}));
        QCOMPARE(stored["rounds"].toInt(), 1);
        QCOMPARE(stored["live"].toBool(), false);

        // Another service on the same database continues the series from there: the offer
        // is looked up on its writer's thread while the setup's next lines wait.
        StatsService next(&log);
        QVERIFY(next.setDatabase(path));
        QVERIFY(next.listen(QHostAddress::LocalHost, 0));
        QTcpSocket again;
        again.connectToHost(QHostAddress::LocalHost, next.port());
        // The system completes the connection for a listening socket by itself, so this blocking
        // wait works although the service has not yet run its event loop.
        QVERIFY(again.waitForConnected(15000));
        // The resume line carries the id and the token, parted by a blank, as one argument. The
        // name follows in the same write, without waiting for an answer. If the service applied it
        // before the lookup was done, it would land in the connection's fresh series and not in
        // the continued one.
        again.write("resume\n" + id + ' ' + token + "\nname\np3\nCy\n");
        // The second service does not know the id until the lookup has succeeded, so series() has
        // to be checked for null before it is used.
        QVERIFY(QTest::qWaitFor([&] { return next.series(id) && next.series(id)->name(3) == "Cy"; },
                                15000));
        QCOMPARE(next.series(id)->name(1), QString("Ann"));
        QCOMPARE(next.series(id)->rounds(), 1);
        QVERIFY(next.saveAndClose());
    }

    // A client that keeps counting seconds: the current game keeps the newest MaxSamples
    // samples, in memory and in the database, however many seconds come (counted in samples).
    void samplesStayAtTheirBound()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("series.sqlite");
        QBuffer log;
        log.open(QIODevice::ReadWrite);
        StatsService service(&log);
        service.setQuiet(true);
        QVERIFY2(service.setDatabase(path), qPrintable(service.databaseError()));
        service.setSaveInterval(10); // the bound is passed over several batches
        QVERIFY(service.listen(QHostAddress::LocalHost, 0));
        QTcpSocket client;
        const QByteArray id = greet(client, service).value(1);
        QVERIFY(service.series(id));
        // Counts the messages that have reached the database. Every second below is two messages,
        // one damage and one seconds, hence the factor 2 in `sent`.
        auto saved = [&] { return service.metrics()["saved"].toInt(); };

        // Each second with player 1's damage equal to it: one piece up to near the bound, then
        // pieces of 50 seconds across it and beyond, each written before the next is sent.
        const int last = SeriesState::MaxSamples + 300;
        int sent = 0;
        for (int from = 1; from <= last;) {
            // The first piece ends 200 seconds short of the bound. The remaining 500 seconds go
            // out in ten pieces of 50, the fourth of which reaches the bound exactly.
            const int to = from == 1 ? SeriesState::MaxSamples - 200 : qMin(last, from + 49);
            QByteArray lines;
            // The damage is sent before its second, so that the sample taken for that second
            // already holds it. The check at the end relies on the two being equal.
            for (int second = from; second <= to; ++second)
                lines += "update\np1\ndamage\n" + QByteArray::number(second) +
                         ".000000\nupdate\nnull\nseconds\n" + QByteArray::number(second) + "\n";
            client.write(lines);
            sent += 2 * (to - from + 1);
            // Waits until this piece is in the database. Otherwise several pieces could be merged
            // into one batch, and the bound would not be crossed step by step.
            QTRY_COMPARE_WITH_TIMEOUT(saved(), sent, 15000);
            const QVector<SeriesState::Sample>& kept = service.series(id)->currentGame().samples;
            // Below the bound all samples are kept; from there on the size stays at MaxSamples
            // while the last second goes on rising.
            QCOMPARE(kept.size(), qMin(to, SeriesState::MaxSamples));
            QCOMPARE(kept.last().second, qint64(to));
            from = to + 1;
        }
        const QVector<SeriesState::Sample>& kept = service.series(id)->currentGame().samples;
        // The newest MaxSamples seconds end at MaxSamples + 300, so they begin at 301, and seconds
        // 1 to 300 must be gone.
        const qint64 first = last - SeriesState::MaxSamples + 1;
        QCOMPARE(kept.first().second, first);
        QVERIFY(service.saveAndClose());

        DatabaseConnection connection;
        QVERIFY(connection.open(path, false));
        {
            QSqlQuery stored(connection.database());
            QVERIFY(stored.exec("SELECT COUNT(*), MIN(second), MAX(second) FROM samples") &&
                    stored.next());
            // A sample is stored as one row for each of the four players, also for those who
            // reported nothing. The count shows that the rows of dropped samples were deleted, and
            // MIN and MAX show that the right ones were.
            QCOMPARE(stored.value(0).toInt(), 4 * SeriesState::MaxSamples);
            QCOMPARE(stored.value(1).toLongLong(), first);
            QCOMPARE(stored.value(2).toLongLong(), qint64(last));
        }
        SeriesReader reader(&connection);
        QJsonObject served;
        QCOMPARE(reader.series(id, QDateTime::currentMSecsSinceEpoch(), &served),
                 SeriesReader::Read::Found);
        const QJsonObject plot = served["plot"].toObject();
        const QJsonArray seconds = plot["seconds"].toArray();
        const QJsonArray damage = plot["damage"].toArray().at(0).toArray();
        QCOMPARE(seconds.size(), SeriesState::MaxSamples);
        QCOMPARE(damage.size(), SeriesState::MaxSamples);
        // The ends and the size alone would not reveal a gap or a mix-up in the middle. The loop
        // checks each sample and fails with its place and its values.
        for (int i = 0; i < seconds.size(); ++i) {
            // Every second of the newest MaxSamples, with its own figures.
            if (seconds[i].toDouble() != double(first + i) ||
                damage[i].toDouble() != double(first + i))
                QFAIL(qPrintable(QStringLiteral("sample %1: second %2, damage %3")
                                     .arg(i)
                                     .arg(seconds[i].toDouble())
                                     .arg(damage[i].toDouble())));
        }
    }

    // Just below the range, just above it, and negative. Used as an index after subtracting one,
    // they would give -1, 4 and -2, all outside the four places. fromStoredKeepsFourPlayers() uses
    // the same rows.
    void storedPlayerOutsideOneToFour_data()
    {
        QTest::addColumn<int>("player");
        QTest::newRow("0") << 0;
        QTest::newRow("5") << 5;
        QTest::newRow("-1") << -1;
    }

    // A stored row of a player outside 1 to 4 (written by hand, or by another program) is left
    // out with a log line when the service reads the series back into memory for a setup that
    // continues it, and left out of the pages' answer: nothing is written past the four
    // players.
    void storedPlayerOutsideOneToFour()
    {
        QFETCH(int, player);
        QTemporaryDir folder;
        const QString path = folder.filePath("series.sqlite");
        QVERIFY(storeSeriesWith(path, player));
        // Checks the JSON of the stored series for the four honest players and for any trace of
        // the fifth. It is used on the first read and again after the service has written the
        // series anew.
        auto checkFourPlayers = [](const QJsonObject& series) {
            const QJsonArray players = series["games"][0]["players"].toArray();
            QCOMPARE(players.size(), 4);
            for (int p = 1; p <= 4; ++p) {
                QCOMPARE(players[p - 1]["player"].toInt(), p);
                QCOMPARE(players[p - 1]["character"].toString(), QStringLiteral("C%1").arg(p));
                QCOMPARE(players[p - 1]["kills"].toDouble(), double(p));
            }
            QCOMPARE(series["plot"]["seconds"].toArray(), (QJsonArray{1, 2}));
            for (int p = 1; p <= 4; ++p) {
                // The plot holds a list for each player with one value for each second: player 3
                // has damage 31 and 32, and apm 301 and 302.
                QCOMPARE(series["plot"]["damage"][p - 1].toArray(),
                         (QJsonArray{10 * p + 1, 10 * p + 2}));
                QCOMPARE(series["plot"]["apm"][p - 1].toArray(),
                         (QJsonArray{100 * p + 1, 100 * p + 2}));
            }
            // Only the figures: the series' times may hold any digits.
            const QByteArray text =
                QJsonDocument(QJsonObject{{"games", series["games"]}, {"plot", series["plot"]}})
                    .toJson(QJsonDocument::Compact);
            // "99" also finds the damage of 999, so three searches cover the intruder's four
            // values.
            QVERIFY2(!text.contains("Intruder") && !text.contains("99") && !text.contains("888"),
                     text.constData());
        };

        // The pages' read.
        {
            DatabaseConnection connection;
            QVERIFY(connection.open(path, false));
            SeriesReader reader(&connection);
            QJsonObject served;
            QCOMPARE(reader.series(StoredId, QDateTime::currentMSecsSinceEpoch(), &served),
                     SeriesReader::Read::Found);
            checkFourPlayers(served);
            // A failed QCOMPARE inside a lambda only leaves the lambda. Without this check the
            // test would go on after the failure.
            if (QTest::currentTestFailed())
                return;
            // One row from game_players and two from samples. The first message must name the
            // player, so that the row can be found by hand.
            QCOMPARE(reader.ignored().rows, 3);
            QVERIFY2(reader.ignored().first.contains(QStringLiteral("player %1").arg(player)),
                     qPrintable(reader.ignored().first));
        }

        // A setup continues the series on a service that has not held it: read back into
        // memory, from the database.
        QBuffer log;
        log.open(QIODevice::ReadWrite);
        StatsService service(&log);
        QVERIFY2(service.setDatabase(path), qPrintable(service.databaseError()));
        QVERIFY(service.listen(QHostAddress::LocalHost, 0));
        QTcpSocket client;
        // The client first gets a fresh series of its own, like any other. The resume line below
        // then puts it on the stored one.
        QCOMPARE(greet(client, service).value(0), QByteArray("id"));
        client.write(QByteArray("resume\n") + StoredId + ' ' + StoredToken + "\nname\np3\nCy\n");
        QTRY_VERIFY_WITH_TIMEOUT(
            service.series(StoredId) && service.series(StoredId)->name(3) == "Cy", 15000);
        // Refers to the service's own state and stays in use until the service has been closed
        // further down. The client sends nothing more in the meantime.
        const SeriesState& state = *service.series(StoredId);
        QCOMPARE(state.games().size(), 1);
        const SeriesState::GameRecord& game = state.currentGame();
        QCOMPARE(game.stage, QString("Battlefield"));
        QCOMPARE(game.seconds, qint64(2));
        QCOMPARE(game.samples.size(), 2);
        for (int p = 1; p <= 4; ++p) {
            QCOMPARE(game.players[p - 1].character, QStringLiteral("C%1").arg(p));
            QCOMPARE(game.players[p - 1].figures.value("kills"), double(p));
            // The stored rows set only the kills, so a single figure is expected. More would mean
            // that unset columns were read back as zeros.
            QCOMPARE(game.players[p - 1].figures.size(), 1);
            for (int s = 0; s < 2; ++s) {
                // `s` starts at 0 while the stored seconds start at 1, hence the + 1: player 2 at
                // s = 1 has damage 22.
                QCOMPARE(game.samples[s].damage[p - 1], double(10 * p + s + 1));
                QCOMPARE(game.samples[s].apm[p - 1], double(100 * p + s + 1));
            }
        }
        // The log also holds the entries for listening, the connection and the messages, so it is
        // searched for one that has the error, the series, the number of rows and the player
        // together.
        bool said = false;
        for (const QJsonObject& entry : entries(log)) {
            said = said ||
                   (entry["error"] == "stored rows ignored" && entry["series"] == StoredId &&
                    entry["rows"] == 3 &&
                    entry["detail"].toString().contains(QStringLiteral("player %1").arg(player)));
        }
        QVERIFY2(said, log.data().constData());
        QVERIFY(service.saveAndClose());

        // Written again from memory: the series holds its four players only.
        DatabaseConnection connection;
        QVERIFY(connection.open(path, false));
        SeriesReader reader(&connection);
        QJsonObject served;
        QCOMPARE(reader.series(StoredId, QDateTime::currentMSecsSinceEpoch(), &served),
                 SeriesReader::Read::Found);
        checkFourPlayers(served);
        // Nothing is ignored any more, so the service's write replaced the old rows, the
        // intruder's included, instead of adding to them.
        QCOMPARE(reader.ignored().rows, 0);
        QCOMPARE(served["names"].toArray(), (QJsonArray{"Ann", "Bo", "Cy", ""}));
    }

    // Each player's KOs of each port: per game as reported last, summed over the series;
    // the counts reach the database and come back, also as the state a setup continues.
    void koMatrix()
    {
        // The key kos2 from p1 means player 1's KOs of port 2. In game 1 it is reported as 1 and
        // then as 2, which makes 2 KOs and not 3. The newRound starts the counts again, so the 1
        // in game 2 brings the series to 3.
        const QList<Message> messages{
            message("update", {"p1", "kos2", "1.000000"}),
            message("update", {"p3", "kos1", "1.000000"}),
            message("update", {"p1", "kos2", "2.000000"}), // the count so far, not a rise
            message("update", {"p4", "kos4", "1.000000"}), // a port's own counter
            message("newRound"),
            message("update", {"p2", "kos1", "1.000000"}),
            message("update", {"p1", "kos2", "1.000000"}),
            message("update", {"p1", "kos3", "0.000000"}),
        };
        const double first[4][4] = {{0, 2, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}};
        const double second[4][4] = {{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}};
        // The sum of the two tables above, place by place: row 0, column 1 is 2 + 1 = 3.
        const double series[4][4] = {{0, 3, 0, 0}, {1, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}};

        SeriesState state;
        QVERIFY(applyAll(state, messages));
        QCOMPARE(state.games().size(), 2);
        QCOMPARE(SeriesState::kosMatrix(state.games()[0]), matrix(first));
        QCOMPARE(SeriesState::kosMatrix(state.games()[1]), matrix(second));
        QCOMPARE(state.kosMatrix(), matrix(series));
        // As received: a count reported as 0 is there, one never reported is not.
        const QJsonObject json = state.toJson();
        const QJsonObject p1 = json["games"][1]["players"][0]["figures"].toObject();
        // The default of -1 tells a missing key from a stored 0, which would both read as 0
        // otherwise.
        QCOMPARE(p1["kos3"].toDouble(-1), 0.0);
        QVERIFY(!p1.contains("kos1"));
        // Kills are a figure of their own, reported by the client. KOs do not fill them in.
        QVERIFY(!p1.contains("kills"));

        // Through a connection, the database and the reader.
        QTemporaryDir folder;
        const QString path = folder.filePath("series.sqlite");
        QBuffer log;
        log.open(QIODevice::ReadWrite);
        StatsService service(&log);
        QVERIFY2(service.setDatabase(path), qPrintable(service.databaseError()));
        QVERIFY(service.listen(QHostAddress::LocalHost, 0));
        QTcpSocket client;
        const QByteArray id = greet(client, service).value(1);
        // Writes the message as the wire has it, a line feed after the command and after each
        // argument. A message without arguments must not get a second line feed: the empty line
        // would be read as the next command.
        for (const Message& m : messages)
            client.write(m.command + '\n' + m.arguments.join('\n') +
                         (m.arguments.isEmpty() ? "" : "\n"));
        QVERIFY(QTest::qWaitFor(
            [&] { return service.series(id) && service.series(id)->kosMatrix() == matrix(series); },
            15000));
        QVERIFY(service.saveAndClose());
        const QJsonObject read = stored(path, id);
        QCOMPARE(read["games"][0]["kos"].toArray(), matrix(first));
        QCOMPARE(read["games"][1]["kos"].toArray(), matrix(second));
        QCOMPARE(read["kos"].toArray(), matrix(series));
        // The figures must come back just as they were received, with the reported 0 for kos3 and
        // without the keys that were never sent.
        QCOMPARE(read["games"][1]["players"][0]["figures"].toObject(), p1);

        // A setup that continues the series from the database goes on with the same counts.
        const SeriesState continued = SeriesState::fromStored(read);
        QCOMPARE(continued.kosMatrix(), matrix(series));
        // Each game's end is the time its service saw it, which differs between the two.
        auto withoutEnds = [](QJsonArray games) {
            for (int g = 0; g < games.size(); ++g) {
                QJsonObject game = games[g].toObject();
                game.remove("endedMs");
                games[g] = game;
            }
            return games;
        };
        QCOMPARE(withoutEnds(continued.toJson()["games"].toArray()),
                 withoutEnds(json["games"].toArray()));
    }

    // A Reset after games ends the series: it is kept whole, finished, with the score the
    // window showed, and the setup goes on with a new series under a new id, which continues
    // the first; a later reconnect continues the new one. Fed with the bytes a live Ringside
    // sent.
    void resetKeepsTheSeries()
    {
        const QByteArray stream = recordedStream();
        QVERIFY(!stream.isEmpty());
        // What the stream holds up to its reset, read independently of the service.
        MessageParser parser;
        // The recording is parsed here a second time, with nothing but the parser, so the expected
        // numbers come from the bytes and not from the code under test.
        parser.append(stream);
        Message m;
        int rounds = 0, resets = 0, gamesAfter = 0;
        QString names[4], lastScore;
        // The KOs before the reset: each game's last count of each pair, summed.
        double kos[4][4] = {}, game[4][4] = {};
        // Adds the running game's counts to the sum and clears them. The counts are totals within
        // a game, so they may be added only once, at its end.
        auto endGame = [&] {
            for (int p = 0; p < 4; ++p) {
                for (int v = 0; v < 4; ++v) {
                    kos[p][v] += game[p][v];
                    game[p][v] = 0;
                }
            }
        };
        while (parser.next(&m) == MessageParser::Result::Message) {
            // Only the part before the reset counts. The digits of "p1" and "kos2" become indexes
            // by subtracting '1', here 0 and 1. A later report of the same pair overwrites the
            // earlier one.
            if (m.command == "update" && m.arguments[1].startsWith("kos") && !resets)
                game[m.arguments[0][1] - '1'][m.arguments[1][3] - '1'] = m.arguments[2].toDouble();
            // A reset also ends the running game. This must come before `resets` is raised below,
            // or the KOs of that last game would be missing from the sum.
            if ((m.command == "newRound" || m.command == "reset") && !resets)
                endGame();
            if (m.command == "reset") {
                ++resets;
            } else if (m.command == "newRound") {
                ++(resets ? gamesAfter : rounds);
            } else if (m.command == "name" && !resets) {
                names[m.arguments[0][1] - '1'] = QString::fromUtf8(m.arguments[1]);
            } else if (m.command == "scores" && !resets && !m.arguments[0].isEmpty()) {
                // An empty score is passed over, so this holds the last one that showed something,
                // which is what the ended series must keep.
                lastScore = QString::fromUtf8(m.arguments[0]);
            }
        }
        // These checks are about the recording itself. A stream without a reset, a score or KOs
        // would let the test pass without testing much.
        QCOMPARE(resets, 1);
        QCOMPARE(rounds, 5);
        QVERIFY(!lastScore.isEmpty());
        // `game` was cleared by the last endGame(), so it serves as the table of zeros.
        QVERIFY(matrix(kos) != matrix(game)); // KOs were reported

        QTemporaryDir folder;
        const QString path = folder.filePath("series.sqlite");
        QBuffer log;
        log.open(QIODevice::ReadWrite);
        StatsService service(&log);
        QVERIFY2(service.setDatabase(path), qPrintable(service.databaseError()));
        QVERIFY(service.listen(QHostAddress::LocalHost, 0));
        QTcpSocket client;
        const QByteArrayList greeting = greet(client, service);
        const QByteArray first = greeting.value(1), token = greeting.value(3);
        client.write(stream);
        // After the greeting's four lines, the new series' id.
        const QByteArrayList told = readLines(client, 2);
        QCOMPARE(told.size(), 2);
        QCOMPARE(told[0], QByteArray("id"));
        const QByteArray second = told[1];
        QVERIFY(second != first);
        QVERIFY(QTest::qWaitFor(
            [&] {
                return service.series(second) && service.series(second)->rounds() == gamesAfter;
            },
            15000));

        const SeriesState* ended = service.series(first);
        QVERIFY(ended);
        QCOMPARE(ended->rounds(), rounds);
        // Each round ends a game, and the game that was running at the reset is kept too, hence
        // one more than the rounds.
        QCOMPARE(ended->games().size(), rounds + 1);
        QCOMPARE(ended->scores(), lastScore);
        // The reset did not wipe this series and so is not counted in it. The service ended it and
        // opened a successor instead.
        QCOMPARE(ended->resets(), 0);
        QCOMPARE(ended->kosMatrix(), matrix(kos));
        const SeriesState* goesOn = service.series(second);
        for (int p = 1; p <= 4; ++p) {
            QCOMPARE(ended->name(p), names[p - 1]);
            // The names go over to the new series, so the setup need not send them again.
            QCOMPARE(goesOn->name(p), names[p - 1]);
        }
        QCOMPARE(goesOn->resets(), 0);
        QVERIFY(!log.data().contains("\"refused\""));

        // The setup comes back: its token continues the new series, not the ended one.
        client.disconnectFromHost();
        QTRY_VERIFY_WITH_TIMEOUT(log.data().count("\"disconnected\"") == 1, 15000);
        QTcpSocket stale;
        const QByteArray own = greet(stale, service).value(1);
        // Tries to continue the ended series with the token of its own greeting. The service must
        // not accept that: the name goes to the connection's own series, and the third name of the
        // ended one stays as it was.
        stale.write("resume\n" + first + ' ' + token + "\nname\np3\nCy\n");
        QTRY_VERIFY_WITH_TIMEOUT(service.series(own) && service.series(own)->name(3) == "Cy",
                                 15000);
        QCOMPARE(service.series(first)->name(3), names[2]);
        QTcpSocket back;
        const QByteArrayList backGreeting = greet(back, service);
        const QByteArray fresh = backGreeting.value(1);
        // The token the first connection got now opens the second series: it moved on with the
        // setup when the reset came.
        back.write("resume\n" + second + ' ' + token + "\nname\np4\nDee\n");
        // On success the client is told the id of the series it now writes to, in the same two
        // lines as after a reset.
        QCOMPARE(readLines(back, 2), (QByteArrayList{"id", second}));
        QTRY_COMPARE_WITH_TIMEOUT(service.series(second)->name(4), QString("Dee"), 15000);
        // The empty series from this connection's greeting is dropped once the older one has been
        // taken up.
        QVERIFY(!service.series(fresh));
        QVERIFY(service.saveAndClose());

        const QJsonObject before = stored(path, first), after = stored(path, second);
        QCOMPARE(before["live"].toBool(true), false);
        // The two series point at each other, so a page can lead from one to the next and back.
        QCOMPARE(before["continuedBy"].toString(), QString(second));
        QCOMPARE(after["continues"].toString(), QString(first));
        QCOMPARE(before["games"].toArray().size(), rounds + 1);
        QCOMPARE(before["scores"].toString(), lastScore);
        QCOMPARE(before["kos"].toArray(), matrix(kos));
        QCOMPARE(after["games"].toArray().size(), gamesAfter + 1);
        QCOMPARE(after["names"].toArray().at(3).toString(), QString("Dee"));
        {
            // No service sharing the database can continue the ended series either.
            DatabaseConnection connection;
            QVERIFY(connection.open(path, false));
            QSqlQuery query(connection.database());
            QVERIFY(query.exec("SELECT id, resume_token FROM series"));
            QHash<QByteArray, QByteArray> tokens;
            while (query.next())
                tokens.insert(query.value(0).toByteArray(), query.value(1).toByteArray());
            // The default "none" would show that the row is missing altogether. The ended series
            // must be there but without a token, as nothing may continue it.
            QCOMPARE(tokens.value(first, "none"), QByteArray());
            // The series has taken over the token from the greeting of the connection that resumed
            // it last. A client therefore has to use its newest token for the next reconnect.
            QCOMPARE(tokens.value(second), backGreeting.value(3));
        }

        // Another service on the database continues the new series from there.
        StatsService next(&log);
        QVERIFY(next.setDatabase(path));
        QVERIFY(next.listen(QHostAddress::LocalHost, 0));
        QTcpSocket again;
        // The greeting is not needed here, but waiting for it makes sure that the connection is
        // set up before the resume line goes out.
        greet(again, next);
        again.write("resume\n" + second + ' ' + backGreeting.value(3) + "\nname\np3\nCy\n");
        QVERIFY(QTest::qWaitFor(
            [&] { return next.series(second) && next.series(second)->name(3) == "Cy"; }, 15000));
        // One name came from the recording and one was sent after the reconnect. Both must have
        // passed through the database.
        QCOMPARE(next.series(second)->name(1), names[0]);
        QCOMPARE(next.series(second)->name(4), QString("Dee"));
        QVERIFY(next.saveAndClose());
    }

    // A Reset before any game keeps the series and its id: Resets pressed in a row leave no
    // empty series behind.
    void resetBeforeAnyGameKeepsTheId()
    {
        QBuffer log;
        log.open(QIODevice::ReadWrite);
        StatsService service(&log);
        QVERIFY(service.listen(QHostAddress::LocalHost, 0));
        QTcpSocket client;
        const QByteArray id = greet(client, service).value(1);
        // Names and an empty score do not make a game, so neither reset finds anything worth
        // keeping.
        client.write("name\np1\nAnn\nscores\n\nreset\nreset\nname\np2\nBo\n");
        QTRY_COMPARE_WITH_TIMEOUT(service.series(id)->name(2), QString("Bo"), 15000);
        // Both resets are counted on the same series, unlike a reset after games, which starts a
        // new series and counts none.
        QCOMPARE(service.series(id)->resets(), 2);
        QCOMPARE(service.series(id)->name(1), QString("Ann"));
        // No series was ended: no new id went out.
        QVERIFY(!log.data().contains("\"event\":\"series\""));
    }

    // Values that must be refused for the two keys a setup describes itself with. The rows go just
    // past a bound or hold a single bad character.
    void stationRefused_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("empty") << QByteArray("station") << QByteArray("");
        // Blanks around a name are taken off first, which leaves nothing here.
        QTest::newRow("blanks") << QByteArray("station") << QByteArray("  \t ");
        QTest::newRow("65 bytes") << QByteArray("station") << QByteArray(65, 's');
        // 33 two-byte characters: 33 characters, 66 bytes.
        QTest::newRow("66 bytes of 33 characters")
            << QByteArray("station") << QByteArray("\xc3\xa9").repeated(33);
        QTest::newRow("tab inside") << QByteArray("station") << QByteArray("Setup\t3");
        QTest::newRow("escape") << QByteArray("station") << QByteArray("Setup \x1b[31m3");
        QTest::newRow("DEL") << QByteArray("station") << QByteArray("Setup \x7f");
        // U+0085 is a control character that takes two bytes in UTF-8, both above 0x7f. Looking
        // for single bytes below 0x20 would miss it; the text has to be decoded first.
        QTest::newRow("C1 control") << QByteArray("station") << QByteArray("Setup \xc2\x85 3");
        // The byte 0xff does not occur in UTF-8, and 0xc3 in the next row begins a character whose
        // second byte is missing.
        QTest::newRow("not UTF-8") << QByteArray("station") << QByteArray("Setup \xff");
        QTest::newRow("cut UTF-8") << QByteArray("station") << QByteArray("Setup \xc3");
        // The value is exactly "0" or "1". Other ways to write a number or a truth value are not
        // understood.
        QTest::newRow("remote control 2") << QByteArray("remoteControl") << QByteArray("2");
        QTest::newRow("remote control empty") << QByteArray("remoteControl") << QByteArray("");
        QTest::newRow("remote control 01") << QByteArray("remoteControl") << QByteArray("01");
        QTest::newRow("remote control true") << QByteArray("remoteControl") << QByteArray("true");
    }

    // A station name is 1 to 64 bytes of UTF-8 without control characters, remote control
    // 0 or 1; anything else is refused and leaves what the setup said before.
    void stationRefused()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, value);
        SeriesState state;
        // Sets both values to something other than their defaults, so that a refused message that
        // cleared one of them would be seen.
        QVERIFY(applyAll(state, {message("update", {"null", "station", "Setup 3"}),
                                 message("update", {"null", "remoteControl", "1"})}));
        QVERIFY(!state.apply(message("update", {"null", key, value})).isEmpty());
        QCOMPARE(state.station(), QString("Setup 3"));
        QVERIFY(state.remoteControl());
    }

    // The longest and the untrimmed names are taken: blanks around a name are not part of it.
    void stationTakesHonestNames()
    {
        SeriesState state;
        // Remote control is off until the setup itself allows it.
        QVERIFY(!state.remoteControl());
        QVERIFY(applyAll(state, {message("update", {"null", "station", "  B\xc3\xbchne 2 "})}));
        QCOMPARE(state.station(), QString::fromUtf8("B\xc3\xbchne 2"));
        // Thirty-two characters of two bytes each meet the bound exactly; the refused row has 33.
        const QByteArray longest = QByteArray("\xc3\xa9").repeated(32); // 64 bytes
        QVERIFY(applyAll(state, {message("update", {"null", "station", longest}),
                                 message("update", {"null", "remoteControl", "1"})}));
        QCOMPARE(state.station(), QString::fromUtf8(longest));
        QVERIFY(state.remoteControl());
        QVERIFY(applyAll(state, {message("update", {"null", "remoteControl", "0"})}));
        QVERIFY(!state.remoteControl());
        QCOMPARE(state.toJson()["station"].toString(), QString::fromUtf8(longest));
    }

    // A connection names at most MaxStationChanges stations; naming the one it has again is
    // no change. The Reset's next series keeps the count, the station and remote control.
    void stationChangesAreBounded()
    {
        SeriesState state;
        for (int i = 1; i <= SeriesState::MaxStationChanges; ++i) {
            QVERIFY(applyAll(
                state, {message("update", {"null", "station", "Setup " + QByteArray::number(i)})}));
            // The same name once more. If this counted as a change, the bound would be reached
            // after half of the loop.
            QVERIFY(applyAll(
                state, {message("update", {"null", "station", "Setup " + QByteArray::number(i)})}));
        }
        QVERIFY(applyAll(state, {message("update", {"null", "remoteControl", "1"})}));
        // Takes the state the service goes on with after a reset. If the count began anew here, a
        // client could get round the bound by resetting again and again.
        SeriesState next = state.successor();
        QCOMPARE(next.station(), QString("Setup %1").arg(SeriesState::MaxStationChanges));
        QVERIFY(next.remoteControl());
        // The refusal is compared word for word, to be sure it is the bound that stops the name
        // and not something about the name.
        QCOMPARE(next.apply(message("update", {"null", "station", "Setup 99"})),
                 QString("too many station changes"));
        QCOMPARE(next.station(), QString("Setup %1").arg(SeriesState::MaxStationChanges));
    }

    // In each row `a` must come before `b`. naturalOrder() checks both directions, so no row is
    // needed the other way round.
    void naturalOrder_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        // Compared letter by letter, "10" would come before "2", since '1' is less than '2'. Runs
        // of digits have to be compared as numbers.
        QTest::newRow("2 before 10") << "Setup 2"
                                     << "Setup 10";
        QTest::newRow("9 before 10") << "Setup 9"
                                     << "Setup 10";
        // By character code "S" comes before "s", which would put Setup 4 first. The case is
        // passed over, and 3 before 4 decides.
        QTest::newRow("case does not split") << "setup 3"
                                             << "Setup 4";
        QTest::newRow("prefix first") << "Setup"
                                      << "Setup 1";
        QTest::newRow("runs after the first") << "Pool 2 Setup 9"
                                              << "Pool 2 Setup 11";
        // The first difference settles it: 2 is less than 10, so the 11 and the 1 further on no
        // longer matter.
        QTest::newRow("first run decides") << "Pool 2 Setup 11"
                                           << "Pool 10 Setup 1";
        // Neither number fits into 64 bits, so the runs cannot be compared by converting them to
        // integers.
        QTest::newRow("longer than 64 bits") << "T 99999999999999999999999"
                                             << "T 100000000000000000000000";
        QTest::newRow("leading zeros") << "Setup 007"
                                       << "Setup 8";
        // Both runs are worth 7. The text then has to decide, or two different names would count
        // as equal and their order would be left to chance.
        QTest::newRow("equal numbers by text") << "Setup 07"
                                               << "Setup 7";
        QTest::newRow("digits before letters") << "Setup 1"
                                               << "Setup A";
    }

    // Names order as people count, and the order is strict: never both ways.
    void naturalOrder()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        // Sorting functions need a strict order: not true both ways round, and not true for a name
        // against itself. Breaking this can make std::sort misbehave.
        QVERIFY(naturalLess(a, b));
        QVERIFY(!naturalLess(b, a));
        QVERIFY(!naturalLess(a, a));
    }

    // Through the intake: a setup names its station and allows remote control; a bad name is
    // refused with a line in the log and the connection stays; a Reset's new series plays at
    // the same station; the station's row follows it and is let go when the setup leaves.
    void stationThroughTheIntake()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("series.sqlite");
        QBuffer log;
        log.open(QIODevice::ReadWrite);
        StatsService service(&log);
        QVERIFY2(service.setDatabase(path), qPrintable(service.databaseError()));
        QVERIFY(service.listen(QHostAddress::LocalHost, 0));
        QTcpSocket client;
        const QByteArray first = greet(client, service).value(1);
        // In order: a station, remote control, a station with a control character that must be
        // refused, a name, a character, the reset and another name. The character makes game 1
        // more than empty, so the reset ends the series and opens a new one, even without a
        // newRound.
        client.write("update\nnull\nstation\nSetup 3\nupdate\nnull\nremoteControl\n1\n"
                     "update\nnull\nstation\nSetup\x07 4\nname\np1\nAnn\n"
                     "update\np1\ncharacter\nFox\nreset\nname\np2\nBo\n");
        const QByteArrayList told = readLines(client, 2);
        QCOMPARE(told.value(0), QByteArray("id"));
        const QByteArray second = told.value(1);
        QTRY_VERIFY_WITH_TIMEOUT(service.series(second) && service.series(second)->name(2) == "Bo",
                                 15000);
        QCOMPARE(service.series(first)->station(), QString("Setup 3"));
        // The setup did not name its station again after the reset. The successor took it over,
        // together with remote control.
        QCOMPARE(service.series(second)->station(), QString("Setup 3"));
        QVERIFY(service.series(second)->remoteControl());
        QList<QJsonObject> refused;
        for (const QJsonObject& entry : entries(log)) {
            if (entry.contains("refused"))
                refused << entry;
        }
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused[0]["refused"].toString(), QString("control character in station"));
        QCOMPARE(client.state(), QAbstractSocket::ConnectedState);

        // Reads the database while the service goes on writing to it, so the next check has to be
        // repeated until the writer's thread has caught up.
        DatabaseConnection connection;
        QVERIFY(connection.open(path, false));
        StationReader stations(&connection);
        StationRow row;
        QVERIFY(QTest::qWaitFor(
            [&] {
                return stations.station("Setup 3", &row, QDateTime::currentMSecsSinceEpoch()) &&
                       row.seriesId == second;
            },
            15000));
        QVERIFY(row.live);
        // A live station's row names the service that holds its connection. It is emptied again
        // when the setup leaves, as checked at the end.
        QCOMPARE(row.service, service.serviceId());
        QVERIFY(row.remoteControl);
        QCOMPARE(row.peer, QHostAddress(QHostAddress::LocalHost).toString());
        QByteArrayList played;
        QVERIFY(stations.seriesOf("Setup 3", &played, 10));
        // Both began within a millisecond or so: their order is not this test's to know.
        QCOMPARE(played.size(), 2);
        QCOMPARE(QSet<QByteArray>(played.begin(), played.end()), (QSet<QByteArray>{first, second}));
        // The refused name must not have left a row behind.
        QVERIFY(!stations.station("Setup\x07 4", &row, QDateTime::currentMSecsSinceEpoch()));

        client.disconnectFromHost();
        QVERIFY(QTest::qWaitFor(
            [&] {
                return stations.station("Setup 3", &row, QDateTime::currentMSecsSinceEpoch()) &&
                       !row.live;
            },
            15000));
        // An idle station still tells which series was played there last.
        QCOMPARE(row.seriesId, second);
        QCOMPARE(row.service, QString());
        QVERIFY(service.saveAndClose());
    }

    // A setup that leaves before its series was first written still leaves its station on
    // the board, idle, with the address it came from.
    void stationOfASetupGoneBeforeItsFirstWrite()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath("series.sqlite");
        QBuffer log;
        log.open(QIODevice::ReadWrite);
        StatsService service(&log);
        QVERIFY2(service.setDatabase(path), qPrintable(service.databaseError()));
        // An hour in milliseconds, far longer than the test takes. What is stored at the end can
        // then only come from saveAndClose().
        service.setSaveInterval(3600 * 1000); // nothing is written before the end
        QVERIFY(service.listen(QHostAddress::LocalHost, 0));
        QByteArray id;
        {
            QTcpSocket client;
            id = greet(client, service).value(1);
            client.write("update\nnull\nstation\nSetup 5\nname\np1\nAnn\n");
            QVERIFY(client.waitForBytesWritten(5000));
            // Waits until the service has applied the name, which was sent after the station.
            // Leaving earlier could lose the very message the test is about.
            QTRY_VERIFY_WITH_TIMEOUT(service.series(id) && service.series(id)->name(1) == "Ann",
                                     15000);
            client.disconnectFromHost();
        }
        // The disconnect must have been handled before the save, so that the series and its
        // station are first written when the setup has already gone.
        QTRY_VERIFY_WITH_TIMEOUT(log.data().contains("\"disconnected\""), 15000);
        QVERIFY(service.saveAndClose());
        DatabaseConnection connection;
        QVERIFY(connection.open(path, false));
        StationReader stations(&connection);
        StationRow row;
        QVERIFY(stations.station("Setup 5", &row, QDateTime::currentMSecsSinceEpoch()));
        QCOMPARE(row.seriesId, id);
        // The first write already finds the station without a connection. The address had to be
        // kept from the time the client was there.
        QVERIFY(!row.live);
        QCOMPARE(row.peer, QString("127.0.0.1"));
    }

    // Keys this service does not know (a later program's) are refused and logged, and change
    // nothing else: the connection stays and every other figure is taken, before and after.
    void unknownKeysAreRefusedNotFatal()
    {
        QBuffer log;
        log.open(QIODevice::ReadWrite);
        StatsService service(&log);
        QVERIFY(service.listen(QHostAddress::LocalHost, 0));
        QTcpSocket client;
        const QByteArray id = greet(client, service).value(1);
        // Six messages: a known figure, then a KO port out of range, an unknown player key and an
        // unknown game key, then two known ones. The last sets the kills to 2, which the wait
        // below looks for.
        client.write("update\np1\nkills\n1.000000\nupdate\np1\nkos5\n1.000000\n"
                     "update\np2\nrivalry\n3.000000\nupdate\nnull\nweather\nrain\n"
                     "update\np1\nkos2\n1.000000\nupdate\np1\nkills\n2.000000\n");
        QTRY_COMPARE_WITH_TIMEOUT(
            service.series(id)->currentGame().players[0].figures.value("kills"), 2.0, 15000);
        // kos is counted from 0, so index 1 is port 2. This message came after the three refused
        // ones and was taken.
        QCOMPARE(service.series(id)->currentGame().players[0].kos[1], 1.0);
        QList<QJsonObject> refused;
        for (const QJsonObject& entry : entries(log)) {
            QVERIFY(entry["event"] != "error" && entry["event"] != "disconnected");
            if (entry.contains("refused"))
                refused << entry;
        }
        QCOMPARE(refused.size(), 3);
        QCOMPARE(refused[0]["args"].toArray(), (QJsonArray{"p1", "kos5", "1.000000"}));
        QCOMPARE(refused[0]["refused"].toString(), QString("unknown player key"));
        // The refusals are logged in the order they were sent, so the third is the one for the
        // game as a whole. Its reason differs from that for a player's key.
        QCOMPARE(refused[2]["refused"].toString(), QString("unknown game key"));
        QCOMPARE(client.state(), QAbstractSocket::ConnectedState);
    }

    // The state a stored series' JSON gives: a player outside 1 to 4 in it is left out.
    void fromStoredKeepsFourPlayers_data() { storedPlayerOutsideOneToFour_data(); }
    // The same protection as in storedPlayerOutsideOneToFour(), but for the JSON itself:
    // fromStored() must check the numbers on its own and not rely on a reader having left out the
    // bad ones.
    void fromStoredKeepsFourPlayers()
    {
        QFETCH(int, player);
        // The intruder comes first and an honest player after it, so a reader that stops at the
        // first bad entry would lose player 2 and fail as well.
        const QJsonObject stored{
            {"names", QJsonArray{"Ann", "Bo", "", ""}},
            {"games",
             QJsonArray{QJsonObject{
                 {"number", 1},
                 {"stage", "Battlefield"},
                 {"seconds", 2},
                 {"players", QJsonArray{QJsonObject{{"player", player},
                                                    {"character", "Intruder"},
                                                    {"figures", QJsonObject{{"kills", 99}}}},
                                        QJsonObject{{"player", 2},
                                                    {"character", "Fox"},
                                                    {"figures", QJsonObject{{"kills", 3}}}}}}}}},
            {"plot", QJsonObject{{"game", 1},
                                 {"seconds", QJsonArray{1, 2}},
                                 {"damage", QJsonArray{QJsonArray{1, 2}, QJsonArray{3, 4},
                                                       QJsonArray{5, 6}, QJsonArray{7, 8}}},
                                 {"apm", QJsonArray{QJsonArray{1, 2}, QJsonArray{3, 4},
                                                    QJsonArray{5, 6}, QJsonArray{7, 8}}}}}};
        const SeriesState state = SeriesState::fromStored(stored);
        QCOMPARE(state.games().size(), 1);
        const SeriesState::GameRecord& game = state.currentGame();
        QCOMPARE(game.number, 1);
        QCOMPARE(game.stage, QString("Battlefield"));
        QCOMPARE(game.seconds, qint64(2));
        for (int p = 0; p < 4; ++p) {
            // Only place 1, player 2, may be filled. The intruder must not show up in another
            // place either, say by having its number forced into the range.
            QCOMPARE(game.players[p].character, p == 1 ? QString("Fox") : QString());
            QCOMPARE(game.players[p].figures.size(), p == 1 ? 1 : 0);
        }
        QCOMPARE(game.players[1].figures.value("kills"), 3.0);
        QCOMPARE(game.samples.size(), 2);
        // The plot's lists go by player and then by second, the samples by second and then by
        // player. Player 4's list is 7, 8, so its value in the second sample is 8.
        QCOMPARE(game.samples[1].damage[3], 8.0);
        QCOMPARE(state.name(1), QString("Ann"));
    }
};

// Starts the tests with a QCoreApplication and no window system; sockets and timers need its event
// loop. The class is declared in a source file, so the generated .moc has to be included after it.
QTEST_GUILESS_MAIN(TestStatsService)
#include "tst_statsservice.moc"
