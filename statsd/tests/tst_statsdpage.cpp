/*
 * Drives the statistics service from both ends: plain TCP sockets play setups that send
 * line-protocol figures, and node scripts open the resulting pages in headless Chromium. Each test
 * starts its own service on its own SQLite file, so the tests share the temporary folder but no
 * series. A test writes its lines, waits until the HTTP API shows them, and only then starts the
 * script, since a page opened earlier could be drawn from half the data. The script reports what
 * the page showed as JSON on standard output, which the test compares with what it sent. Where
 * chromium or node is not on the path, the tests are skipped.
 */
#include "statsd/tests/ServiceProcess.h"

#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QtTest>
#include <algorithm>
#include <memory>
#include <sys/socket.h>
#include <vector>

// The series page in headless Chromium while every stream place is taken: it draws the
// series by polling at once, and takes a live stream again once a place frees. A screenshot
// is saved beside the test as streamfallback.png.
class TestStatsdPage : public QObject
{
    Q_OBJECT

    QTemporaryDir folder;

    // Reads the count from the service's metrics. An answer without the figure gives -1, which
    // equals none of the counts the test waits for, so a failed request is not mistaken for "no
    // streams".
    static int openStreams(ServiceProcess& service)
    {
        return service.get("/api/metrics").json()["streams"].toInt(-1);
    }

private slots:
    // The order matters: fill the stream places, let the page draw, check that the places are
    // still taken, free them, wait for the page's own stream, and only then send the new name.
    void pageFallsBackAndStreamsAgain()
    {
        if (QStandardPaths::findExecutable("chromium").isEmpty() ||
            QStandardPaths::findExecutable("node").isEmpty())
            QSKIP("chromium and node are not installed (scripts/setup installs them)");
        ServiceProcess service;
        // Every viewer here comes from 127.0.0.1: only the bound on all streams counts.
        QVERIFY(service.start(folder.filePath("series.sqlite"),
                              {"--streams-per-peer", "100", "--http-connections-per-peer", "100"}));
        // The feeder stays connected for the whole test, because the name sent at the end has to
        // go into the same series that the page shows.
        QTcpSocket feeder;
        const QString id = service.connectClient(feeder);
        feeder.write("name\np1\nAnn\nupdate\nnull\nstage\nBattlefield\n");
        QVERIFY(feeder.waitForBytesWritten(5000));
        // The name must be in the series before the streams and the page ask for it. Bytes written
        // to the socket say nothing about whether the service has handled them.
        QVERIFY(
            !service
                 .waitForSeries(
                     id, [](const QJsonObject& s) { return s["names"].toArray().at(0) == "Ann"; })
                 .isEmpty());

        // The sockets are kept here because destroying one would close its connection and free its
        // place. They sit behind pointers since a QTcpSocket can be neither copied nor moved into
        // a vector.
        std::vector<std::unique_ptr<QTcpSocket>> taken;
        // These 24 have to use up the service's bound on all streams, for which the test passes no
        // option. If that bound changes, this number and the comparisons with 24 below change with
        // it.
        for (int i = 0; i < 24; ++i) {
            taken.push_back(std::make_unique<QTcpSocket>());
            taken.back()->connectToHost(QHostAddress::LocalHost, service.httpPort);
            QVERIFY(taken.back()->waitForConnected(5000));
            taken.back()->write("GET /api/series/" + id.toLatin1() +
                                "/events HTTP/1.1\r\nHost: x\r\n\r\n");
            // At once: a connection that sends no request for 2 s is closed.
            QVERIFY(taken.back()->waitForBytesWritten(5000));
        }
        // On a timeout the message carries the first 20 bytes of each answer, enough for the HTTP
        // status line's code, which stands at bytes 9 to 11. That tells refused requests from ones
        // not answered yet.
        if (!QTest::qWaitFor([&] { return openStreams(service) == 24; }, 15000)) {
            QByteArrayList answers;
            for (auto& socket : taken)
                answers << socket->readAll().left(20);
            QFAIL(qPrintable(QStringLiteral("%1 streams open; answers: %2")
                                 .arg(openStreams(service))
                                 .arg(QString::fromLatin1(answers.join(" | ")))));
        }

        QProcess page;
        // The script's error output goes straight to the test's own, so that standard output holds
        // just the marker and the JSON parsed below.
        page.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString screenshot = QDir::currentPath() + "/streamfallback.png";
        page.start("node",
                   {QStringLiteral(STREAMFALLBACK_JS),
                    QStringLiteral("http://127.0.0.1:%1/series/%2").arg(service.httpPort).arg(id),
                    "Bo", screenshot});
        QByteArray output;
        // Drawn while no stream place is free.
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Output is gathered across calls because the marker may arrive split over two
                // reads.
                output += page.readAllStandardOutput();
                // An ended script also stops the wait, so a crash shows at once and not after 60
                // seconds. The check that follows tells the two outcomes apart.
                return output.contains("rendered\n") || page.state() == QProcess::NotRunning;
            },
            60000));
        QVERIFY2(output.contains("rendered\n"), output.constData());
        // With all 24 places still held after the drawing, the page cannot have got its figures
        // over a stream of its own.
        QCOMPARE(openStreams(service), 24);

        // A place frees: the page takes it (its back-off is at most a minute). The taken
        // streams are half-closed and awaited until the service closes them too, so that
        // the count passing 1 on its way down is not taken for the page's stream.
        for (auto& socket : taken)
            QCOMPARE(::shutdown(int(socket->socketDescriptor()), SHUT_WR), 0);
        // The wait runs the event loop, which is what lets the sockets notice the service's close
        // and change state.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(taken.begin(), taken.end(),
                                             [](const std::unique_ptr<QTcpSocket>& socket) {
                                                 return socket->state() ==
                                                        QAbstractSocket::UnconnectedState;
                                             }),
                                 30000);
        taken.clear();
        // Starting from no open stream, a count of 1 can only be the page's. The 90 seconds leave
        // room for its longest back-off.
        QVERIFY(QTest::qWaitFor([&] { return openStreams(service) == 1; }, 90000));
        // Sent only after the page's stream is counted as open, so the change can reach the page
        // live.
        feeder.write("name\np1\nBo\n");
        QVERIFY(feeder.waitForBytesWritten(5000));
        QVERIFY(page.waitForFinished(90000));
        output += page.readAllStandardOutput();
        QCOMPARE(page.exitCode(), 0);
        qInfo("screenshot: %s", qPrintable(screenshot));
        // The marker "rendered" and its line break are 9 characters, so the text from there on is
        // the JSON the script printed last.
        const QJsonObject shown =
            QJsonDocument::fromJson(output.mid(output.indexOf("rendered\n") + 9)).object();
        QCOMPARE(shown["name"].toString(), QString("Bo"));
        QVERIFY2(shown["status"].toString().startsWith("updating live"),
                 qPrintable(shown["status"].toString()));
    }

    // A setup that came back while its old connection still looked open: each page links to
    // the other series, drawn by the page itself.
    void pagesLinkSeriesThatCouldNotGoOn()
    {
        if (QStandardPaths::findExecutable("chromium").isEmpty() ||
            QStandardPaths::findExecutable("node").isEmpty())
            QSKIP("chromium and node are not installed (scripts/setup installs them)");
        ServiceProcess service;
        QVERIFY(service.start(folder.filePath("links.sqlite")));
        // The first socket is left open while the second one connects. That is the situation under
        // test: the service cannot yet know that the old connection is dead.
        QTcpSocket old, fresh;
        // The greeting's lines are read by position: value 0 is the word "id", 1 the series id, 2
        // the word "resume" and 3 what has to be sent back along with the id to resume.
        const QByteArrayList first = service.greet(old);
        old.write("name\np1\nAnn\nupdate\nnull\nstage\nBattlefield\n");
        QVERIFY(old.waitForBytesWritten(5000));
        const QByteArrayList second = service.greet(fresh);
        QCOMPARE(first.value(2), QByteArray("resume"));
        // The second connection presents the first one's id and resume value, joined by a space.
        // It was already greeted with an id of its own, and that series is the one expected to
        // carry the link back.
        fresh.write("resume\n" + first.value(1) + ' ' + first.value(3) + "\nname\np1\nAnn\n");
        QVERIFY(fresh.waitForBytesWritten(5000));
        const QString earlier = QString::fromLatin1(first.value(1));
        const QString later = QString::fromLatin1(second.value(1));
        // Both pages are opened only after the API shows the link, so a missing link on a page is
        // the page's doing and not a matter of timing.
        QCOMPARE(
            service
                .waitForSeries(later, [](const QJsonObject& s) { return s.contains("continues"); })
                .value("continues")
                .toString(),
            earlier);

        // Runs the script on one series page and returns its JSON, or an empty object if it failed
        // or took over 90 seconds. The QtTest check macros cannot be used inside, since they leave
        // with a plain return and this lambda returns a value.
        auto show = [&](const QString& id, const QString& picture) {
            QProcess page;
            page.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            page.start(
                "node",
                {QStringLiteral(SERIESLINKS_JS),
                 QStringLiteral("http://127.0.0.1:%1/series/%2").arg(service.httpPort).arg(id),
                 QDir::currentPath() + "/" + picture});
            if (!page.waitForFinished(90000) || page.exitCode() != 0)
                return QJsonObject();
            qInfo("screenshot: %s", qPrintable(QDir::currentPath() + "/" + picture));
            return QJsonDocument::fromJson(page.readAllStandardOutput()).object();
        };
        const QJsonObject laterPage = show(later, "serieslinks-later.png");
        // The text is compared before the absence of the other link is checked. An empty object
        // from a failed run would pass the absence check, but it fails here first.
        QCOMPARE(laterPage["continues"]["text"].toString(), "continues series " + earlier);
        QCOMPARE(laterPage["continues"]["href"].toString(), "/series/" + earlier);
        QVERIFY(!laterPage.contains("continued-by"));
        const QJsonObject earlierPage = show(earlier, "serieslinks-earlier.png");
        QCOMPARE(earlierPage["continued-by"]["text"].toString(), "continued in series " + later);
        QCOMPARE(earlierPage["continued-by"]["href"].toString(), "/series/" + later);
        QVERIFY(!earlierPage.contains("continues"));
    }

    // The KO tables a user reads on the page of a series a Reset ended: over the series and
    // in each game, who took whose stocks, under the names as typed (markup in a name is
    // text), each row's total, and the link to the series that went on.
    void pageShowsWhoTookWhoseStocks()
    {
        if (QStandardPaths::findExecutable("chromium").isEmpty() ||
            QStandardPaths::findExecutable("node").isEmpty())
            QSKIP("chromium and node are not installed (scripts/setup installs them)");
        ServiceProcess service;
        QVERIFY(service.start(folder.filePath("kos.sqlite")));
        QTcpSocket setup;
        const QString id = service.greet(setup).value(1);
        const QString hostile = QStringLiteral("<img src=x onerror=alert(1)>");
        // The fourth name is empty on purpose: the page has to fall back to a name of its own,
        // expected below as "Player 4".
        const QStringList names{hostile, QString::fromUtf8("Zo\xc3\xab"), "Bo", ""};
        // Row: the player who took the stocks; column: the player who lost them.
        const int game1[4][4] = {{0, 2, 1, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 0, 0}};
        // The two games differ in every row, so a table that showed the wrong game, or swapped
        // rows for columns, would not match.
        const int game2[4][4] = {{0, 1, 0, 3}, {0, 0, 0, 0}, {2, 0, 0, 0}, {0, 0, 1, 0}};
        QByteArray lines;
        for (int p = 0; p < 4; ++p)
            lines += "name\np" + QByteArray::number(p + 1) + '\n' + names[p].toUtf8() + '\n';
        // The list holds pointers to the arrays' first rows, so comparing with game1 further down
        // compares addresses, not figures.
        for (const auto* game : {game1, game2}) {
            lines += "update\nnull\nstage\nBattlefield\n";
            for (int p = 0; p < 4; ++p) {
                for (int v = 0; v < 4; ++v) {
                    // Zero counts are not sent, so the page has to fill those cells itself. A sent
                    // one looks like this: game1[0][1] is 2, which becomes "update", "p1", "kos2",
                    // "2.000000", meaning that player 1 took two stocks from player 2.
                    if (game[p][v])
                        lines += QStringLiteral("update\np%1\nkos%2\n%3.000000\n")
                                     .arg(p + 1)
                                     .arg(v + 1)
                                     .arg(game[p][v])
                                     .toLatin1();
                }
            }
            // Only the first game is closed by a score and newRound. The second is still running
            // when the reset below ends the series, and its figures must be shown all the same.
            lines += game == game1 ? "scores\n1 - 0 - 0 - 0 \nnewRound\n" : "";
        }
        setup.write(lines + "scores\n\nreset\n");
        QVERIFY(setup.waitForBytesWritten(5000));
        // Waits for both signs of the reset, the link to the next series and the end of live, so
        // that the page is drawn from the finished state.
        QVERIFY(!service
                     .waitForSeries(id,
                                    [](const QJsonObject& s) {
                                        return s.contains("continuedBy") && !s["live"].toBool();
                                    })
                     .isEmpty());

        QProcess page;
        page.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString screenshot = QDir::currentPath() + "/kosmatrix.png";
        page.start("node",
                   {QStringLiteral(KOSMATRIX_JS),
                    QStringLiteral("http://127.0.0.1:%1/series/%2").arg(service.httpPort).arg(id),
                    screenshot});
        QVERIFY(page.waitForFinished(90000));
        QCOMPARE(page.exitCode(), 0);
        qInfo("screenshot: %s", qPrintable(screenshot));
        const QJsonObject shown = QJsonDocument::fromJson(page.readAllStandardOutput()).object();

        const QStringList shownNames{hostile, names[1], "Bo", "Player 4"};
        // Builds the table the page should show from a function giving the count for taker p and
        // loser v. Cells are text, because a JSON "3" does not equal a JSON 3. Over the series,
        // the first row adds 0 2 1 0 and 0 1 0 3 to 0 3 1 3, with a total of 7.
        auto expected = [&](const QString& caption, const auto& counts) {
            QJsonArray rows;
            for (int p = 0; p < 4; ++p) {
                QJsonArray row{shownNames[p]};
                int total = 0;
                for (int v = 0; v < 4; ++v) {
                    row.append(QString::number(counts(p, v)));
                    total += counts(p, v);
                }
                row.append(QString::number(total));
                rows.append(row);
            }
            // The escapes are the UTF-8 bytes of a right arrow and a down arrow: the losers are
            // read across, the takers down.
            QJsonArray head{QString::fromUtf8("KOs of \xe2\x86\x92 by \xe2\x86\x93")};
            for (const QString& name : shownNames)
                head.append(name);
            head.append("Total");
            return QJsonObject{{"caption", caption}, {"head", head}, {"rows", rows}};
        };
        QCOMPARE(shown["series"].toObject(), expected("KOs over the series", [&](int p, int v) {
                     return game1[p][v] + game2[p][v];
                 }));
        // The newest game first, as the page lists them.
        const QJsonArray games = shown["games"].toArray();
        QCOMPARE(games.size(), 2);
        QCOMPARE(games[0]["kos"].toObject(),
                 expected("KOs in game 2", [&](int p, int v) { return game2[p][v]; }));
        QCOMPARE(games[1]["kos"].toObject(),
                 expected("KOs in game 1", [&](int p, int v) { return game1[p][v]; }));
        QVERIFY(shown["links"].toString().startsWith("continued in series "));
        // The name's markup stayed text: no picture, no script.
        QCOMPARE(shown["images"].toInt(-1), 0);
        // The fallback of -1 makes a field missing from the script's output fail. A plain toInt()
        // would turn it into 0 and pass.
        QCOMPARE(shown["alerted"].toInt(-1), 0);
    }

    // Names are hostile input: every players' page shows them as typed, as text, and no
    // script runs but the pages' own. José typed composed and decomposed is one player.
    void playerPagesShowHostileNamesAsText()
    {
        if (QStandardPaths::findExecutable("chromium").isEmpty() ||
            QStandardPaths::findExecutable("node").isEmpty())
            QSKIP("chromium and node are not installed (scripts/setup installs them)");
        const QString hostile = "<img src=x onerror=alert(1)>";
        const QString drop = "'; DROP TABLE series; --";
        // A right-to-left mark and Hebrew letters followed by a tag, so one name tests both text
        // direction and escaping.
        const QString rtl = QString::fromUtf8("\u200f\u05e9\u05e8\u05d4 <b>");
        // The first spelling has é as one code point, the second an e followed by the combining
        // accent U+0301. They look alike and differ in their bytes, and are equal once normalized.
        const QString composed = QString::fromUtf8("José"),
                      decomposed = QString::fromUtf8("Jose\u0301");
        // 200 one-byte letters and 28 two-byte ones make 200 + 56 = 256 bytes in only 228
        // characters, so a limit counted in characters would behave differently here.
        const QString longest =
            QString(200, 'W') + QString::fromUtf8("ë").repeated(28); // 256 bytes
        QCOMPARE(longest.toUtf8().size(), 256);
        ServiceProcess service;
        QVERIFY(
            service.start(folder.filePath("names.sqlite"), {"--http-connections-per-peer", "64"}));
        // Plays one full game under four names: all start with 4 stocks, players 1 to 3 drop to 0
        // at 10, 20 and 30 seconds, and player 4 is left standing. The connection closes when the
        // lambda returns and its socket is destroyed.
        auto play = [&](const QStringList& names) {
            QTcpSocket client;
            const QString id = service.connectClient(client);
            QByteArray lines;
            for (int p = 1; p <= 4; ++p)
                lines += "name\np" + QByteArray::number(p) + "\n" + names[p - 1].toUtf8() + "\n" +
                         "update\np" + QByteArray::number(p) + "\nstocks\n4.000000\n";
            for (int p = 1; p <= 3; ++p)
                lines += "update\nnull\nseconds\n" + QByteArray::number(p * 10) + "\nupdate\np" +
                         QByteArray::number(p) + "\nstocks\n0.000000\n";
            client.write(lines + "newRound\n");
            QVERIFY(client.waitForBytesWritten(5000));
            // Two games are expected after a single newRound: the finished one and the one it
            // opened.
            QVERIFY(
                !service
                     .waitForSeries(
                         id, [](const QJsonObject& s) { return s["games"].toArray().size() == 2; })
                     .isEmpty());
        };
        // Eight seats give six players: the markup name plays in both games, and José does too,
        // once in each spelling. The later checks also need José and the right-to-left name to
        // have met in the first game.
        play({hostile, drop, composed, rtl});
        play({longest, decomposed, hostile, QString::fromUtf8("Zoë")});
        QTRY_COMPARE_WITH_TIMEOUT(service.get("/api/players").json()["players"].toArray().size(), 6,
                                  15000);

        const QString base = QStringLiteral("http://127.0.0.1:%1").arg(service.httpPort);
        // Encodes everything but letters, digits and a few marks, slashes and quotes included, so
        // that a name stays one path segment. "<b>" becomes "%3Cb%3E".
        auto encoded = [](const QString& name) {
            return QString::fromLatin1(QUrl::toPercentEncoding(name));
        };
        // The order is relied on below: shown[0] is the list, [1] the markup player, [2] the
        // versus page, [3] José by his decomposed spelling, [4] the leaderboard and [5] a name
        // nobody played under.
        const QStringList urls{base + "/players",
                               base + "/players/" + encoded(hostile),
                               base + "/versus/" + encoded(hostile) + "/" + encoded(drop),
                               base + "/players/" + encoded(decomposed),
                               base + "/leaderboard",
                               base + "/players/" + encoded("<svg onload=alert(1)>")};
        QProcess page;
        page.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        page.start("node", QStringList{QStringLiteral(PLAYERNAMES_JS), QDir::currentPath()} + urls);
        QVERIFY(page.waitForFinished(120000));
        QCOMPARE(page.exitCode(), 0);
        const QByteArrayList lines = page.readAllStandardOutput().trimmed().split('\n');
        // One line of JSON is expected per address. Checking the number here keeps the fixed
        // indexes below within range.
        QCOMPARE(lines.size(), urls.size());
        QList<QJsonObject> shown;
        for (const QByteArray& line : lines)
            shown << QJsonDocument::fromJson(line).object();
        for (const QJsonObject& one : shown) {
            const QString url = one["url"].toString();
            QVERIFY2(one["alerts"].toArray().isEmpty(), qPrintable(url));
            QVERIFY2(one["violations"].toArray().isEmpty(), qPrintable(url));
            QCOMPARE(one["images"].toInt(), 0);
            QCOMPARE(one["frames"].toInt(), 0);
            // A page without links passes this loop unchecked, so the links of the player list are
            // compared by name further down.
            for (const QJsonValue& link : one["links"].toArray())
                QVERIFY2(link["status"].toInt() == 200, qPrintable(link["href"].toString()));
        }
        // The list: six players, each name as typed, linked to a page that is there.
        QCOMPARE(shown[0]["rows"].toInt(), 6);
        QStringList listed;
        for (const QJsonValue& link : shown[0]["links"].toArray())
            listed << link["text"].toString();
        for (const QString& name : {hostile, drop, rtl, longest})
            QVERIFY2(listed.contains(name), qPrintable(name));
        // On two booleans, unequal means exactly one is true: José is listed once, and either
        // spelling will do.
        QVERIFY(listed.contains(composed) != listed.contains(decomposed)); // one of the two
        QCOMPARE(shown[1]["title"].toString(), hostile);
        QCOMPARE(shown[1]["rows"].toInt() > 0, true);
        QCOMPARE(shown[2]["title"].toString(), hostile + " vs " + drop);
        // The title may come in either spelling, so it is brought to the composed form before it
        // is compared.
        QCOMPARE(shown[3]["title"].toString().normalized(QString::NormalizationForm_C), composed);
        // The opponent met under the composed spelling appears on the page asked for by the
        // decomposed one, which shows that both lead to the same player's games.
        QVERIFY(shown[3]["text"].toString().contains(rtl));
        QCOMPARE(shown[4]["rows"].toInt(), 6);
        QCOMPARE(shown[5]["title"].toString(), QString("No such player"));
        QVERIFY(shown[5]["text"].toString().contains("No player called “<svg onload=alert(1)>”"));
    }

    // The venue board as a user sees it: a tile per station in natural order, names as text,
    // the operator's hook given every tile, a figure shown live without a reload, and the
    // page fitting a wall screen, a tablet and a phone (screenshots venue-*.png beside the
    // test).
    void venueBoard()
    {
        if (QStandardPaths::findExecutable("chromium").isEmpty() ||
            QStandardPaths::findExecutable("node").isEmpty())
            QSKIP("chromium and node are not installed (scripts/setup installs them)");
        const QString hostile = "<img src=x onerror=alert(1)>";
        ServiceProcess service;
        QVERIFY(service.start(folder.filePath("venue.sqlite"),
                              {"--connections-per-peer", "64", "--http-connections-per-peer", "64",
                               "--streams-per-peer", "64"}));
        // The figures below pick from these lists with % 8 and % 6, so a change in their length
        // has to be made there too.
        const char* const characters[] = {"Fox",   "Falco",   "Marth",      "Shiek",
                                          "Peach", "Pikachu", "Jigglypuff", "Captain Falcon"};
        const char* const stages[] = {"Battlefield",   "Dream Land",         "Final Destination",
                                      "Yoshi's Story", "Fountain of Dreams", "Pokemon Stadium"};
        const QStringList players{"Ann", "Bo", "Cy",  "Dee", "Eve", "Finn", "Gus", "Hal",
                                  "Ida", "Jo", "Kit", "Lou", "Max", "Ned",  "Oli", "Pia"};
        // Ten setups, the stream setup and one whose name is markup; two have left.
        QStringList stations;
        // Positions matter from here on: index 0 is Setup 1, index 9 is Setup 10, 10 is the stream
        // setup and 11 the one with markup as its name.
        for (int i = 1; i <= 10; ++i)
            stations << QStringLiteral("Setup %1").arg(i);
        stations << "Stream" << hostile;
        std::vector<std::unique_ptr<QTcpSocket>> setups;
        QHash<QString, QString> ids;
        for (int i = 0; i < stations.size(); ++i) {
            setups.push_back(std::make_unique<QTcpSocket>());
            ids[stations[i]] = service.connectClient(*setups.back());
            // Remote control is off for every third setup, starting with Setup 1, so the board has
            // stations of both kinds.
            QByteArray lines = "update\nnull\nstation\n" + stations[i].toUtf8() +
                               "\nupdate\nnull\nremoteControl\n" + (i % 3 ? "1" : "0") + "\n";
            // The games before the current one, then the current one's figures.
            for (int game = 0; game < i % 4; ++game)
                lines += "newRound\n";
            // All figures follow from the index, so expected values can be worked out by hand.
            // Setup 2 (index 1) gives player 1 the name players[4], Eve, the character at index 2,
            // Marth, and 2 stocks.
            for (int p = 1; p <= 4; ++p) {
                const QString name =
                    i == 11 && p == 2 ? hostile : players[(i * 4 + p - 1) % players.size()];
                const QByteArray port = "p" + QByteArray::number(p);
                lines += "name\n" + port + "\n" + name.toUtf8() + "\nupdate\n" + port +
                         "\ncharacter\n" + characters[(i + p) % 8] + "\nupdate\n" + port +
                         "\nstocks\n" + QByteArray::number((i + p) % 5) + ".000000\n";
            }
            // The literal is wrapped in a QByteArray because C++ cannot add two plain character
            // pointers, which the literal and the stage name would be.
            lines += QByteArray("update\nnull\nstage\n") + stages[i % 6] + "\nscores\n" +
                     QByteArray::number(i % 4) + " - " + QByteArray::number(i % 2) + "\n";
            setups.back()->write(lines);
            QVERIFY(setups.back()->waitForBytesWritten(5000));
        }
        // These are indexes, so Setup 7 and Setup 9 leave.
        for (const int leaving : {6, 8}) {
            setups[leaving]->disconnectFromHost();
            // The state is looked at first because the disconnect may already be complete, and
            // waitForDisconnected() returns false on a socket that is no longer connected.
            QVERIFY(setups[leaving]->state() == QAbstractSocket::UnconnectedState ||
                    setups[leaving]->waitForDisconnected(5000));
        }
        QVERIFY2(
            QTest::qWaitFor(
                [&] {
                    const QJsonArray board = service.get("/api/venue").json()["stations"].toArray();
                    int idle = 0;
                    // Counts a station as idle only if its stage is known, so the wait also covers
                    // the last figures of the two setups that left.
                    for (const QJsonValue station : board)
                        idle += !station["live"].toBool() && !station["stage"].toString().isEmpty();
                    return board.size() == stations.size() && idle == 2;
                },
                15000),
            service.get("/api/venue").body);

        QProcess page;
        page.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        page.start("node", {QStringLiteral(VENUEBOARD_JS),
                            QStringLiteral("http://127.0.0.1:%1/venue").arg(service.httpPort),
                            QDir::currentPath(), QString::number(stations.size())});
        // Returns the script's next line of JSON, or an empty object if none came within a minute.
        // The calls below must keep the order in which the script prints: the drawn board, the
        // answer about the changed figure, then one line for each screen size.
        auto line = [&page] {
            (void)QTest::qWaitFor([&] { return page.canReadLine(); }, 60000);
            return QJsonDocument::fromJson(page.readLine()).object();
        };
        const QJsonObject shown = line();
        QVERIFY2(!shown.isEmpty(), "the board was not drawn");
        QStringList order;
        for (const QJsonValue name : shown["names"].toArray())
            order << name.toString();
        // Natural order puts Setup 2 before Setup 10, where plain text order would put Setup 10
        // right after Setup 1. The markup name comes first, as "<" sorts before letters.
        QStringList expected{hostile};
        for (int i = 1; i <= 10; ++i)
            expected << QStringLiteral("Setup %1").arg(i);
        expected << "Stream";
        QCOMPARE(order, expected);
        QVERIFY(shown["alerts"].toArray().isEmpty());
        QVERIFY2(shown["violations"].toArray().isEmpty(),
                 QJsonDocument(shown["violations"].toArray()).toJson());
        QCOMPARE(shown["images"].toInt(-1), 0);
        QVERIFY(shown["operator"].toBool());
        // Tiles are numbered in the board's order, not in that of the setups: the markup station
        // is tile 0, so Setup 7 is tile 7 although its socket is setups[6].
        const QJsonArray tiles = shown["tiles"].toArray();
        // The markup station: its name and its second player's name as typed, as text.
        QCOMPARE(tiles[0]["players"][1]["name"].toString(), hostile);
        QCOMPARE(tiles[0]["link"].toString(), "/series/" + ids[hostile]);
        // Setup 1: its players, characters and stocks as sent.
        const QJsonArray setup1 = tiles[1]["players"].toArray();
        // Setup 1 has index 0: player 1 is players[0] with character (0 + 1) % 8 = 1, player 4 has
        // (0 + 4) % 5 = 4 stocks, and no newRound was sent, so it is still in game 1 on the first
        // stage.
        QCOMPARE(setup1[0]["name"].toString(), players[0]);
        QCOMPARE(setup1[0]["character"].toString(), QString(characters[1]));
        QCOMPARE(setup1[3]["stocks"].toString(), QString("4"));
        QVERIFY(tiles[1]["text"].toString().contains("Game 1 · Battlefield"));
        QCOMPARE(tiles[7]["live"].toBool(), false); // Setup 7 left
        QCOMPARE(tiles[6]["live"].toBool(), true);
        // The hook got every tile, as elements of the page, and its controls stayed.
        QCOMPARE(shown["hook"]["stations"].toInt(), stations.size());
        QVERIFY(shown["hook"]["elements"].toBool());
        QCOMPARE(shown["hook"]["names"].toArray().size(), stations.size());
        // Exactly one marker on each tile: none would mean that the hook missed it, two that it
        // ran twice on the same tile.
        for (const QJsonValue tile : tiles)
            QCOMPARE(tile["markers"].toInt(), 1);

        // A figure reaches the open page without a reload.
        setups[1]->write("update\np1\nstocks\n1.000000\n");
        QVERIFY(setups[1]->waitForBytesWritten(5000));
        // Tells the script, over its standard input, which station and figure to look for. Player
        // 1 of Setup 2 had (1 + 1) % 5 = 2 stocks, so seeing 1 proves a change.
        page.write("{\"station\":\"Setup 2\",\"stocks\":\"1\"}\n");
        const QJsonObject updated = line();
        QCOMPARE(updated["stocks"].toString(), QString("1"));
        // Still one marker after the update: redrawing the figures neither removed the hook's
        // control nor added a second one.
        QCOMPARE(updated["markers"].toInt(), 1);
        qInfo("figure on the open board after %d ms", updated["ms"].toInt());

        // No screen size makes the page wider than the screen.
        for (int size = 0; size < 3; ++size) {
            const QJsonObject fit = line();
            QVERIFY2(fit["scrollWidth"].toInt() <= fit["width"].toInt(),
                     QJsonDocument(fit).toJson());
            // A tile is at least 250 wide, or on a narrow screen nearly fills it: where the width
            // is 280, a tile of 240 is enough.
            for (const QJsonValue width : fit["tileWidths"].toArray())
                QVERIFY(width.toInt() >= 250 || width.toInt() >= fit["width"].toInt() - 40);
            qInfo("screenshot: %s", qPrintable(fit["screenshot"].toString()));
        }
        QVERIFY(page.waitForFinished(60000));
        QCOMPARE(page.exitCode(), 0);
    }
};

// A core application without a GUI is enough, since Chromium draws in a process of its own. It
// still provides the event loop that the sockets, the processes and the waits depend on.
QTEST_GUILESS_MAIN(TestStatsdPage)
#include "tst_statsdpage.moc"
