/*
 * Feeds raw bytes straight into a QueryProtocol set on a Game and compares the collected replies
 * byte for byte. A row of the data table holds a setup for the record, the reads as they would
 * arrive, and the expected reply bytes; answers() runs them on a fresh record and a fresh
 * protocol. The same table runs again under a locale with a decimal comma. The remaining tests
 * cover what one row can't show: the full key list, the four ports, the id callback and the
 * received length.
 */
#include "game/Game.h"
#include "net/QueryProtocol.h"
#include "tests/net/CommaDecimalLocale.h"
#include "tests/net/QueryBytes.h"

#include <QtTest>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>

// The query conversation without sockets: bytes in, 16-byte replies out.

using Setup = std::function<void(Game&)>;
// Lets QTest store a Setup in a table column and QFETCH take it out again. It has to stand at
// global scope, outside the anonymous namespace, because it specializes a Qt template.
Q_DECLARE_METATYPE(Setup)

namespace {

// One receive() call per list element, so the list decides where the reads are cut. The protocol
// keeps a half-received token or a pending player token between calls, and the replies of all
// calls gather in one array.
QByteArray feed(QueryProtocol& protocol, const QByteArrayList& reads)
{
    QByteArray replies;
    for (const QByteArray& read : reads)
        protocol.receive(read.constData(), read.size(), replies);
    return replies;
}

} // namespace

class TestQueryProtocol : public QObject
{
    Q_OBJECT

private slots:
    // Tokens end in NUL, and each answer fills 16 bytes. An unknown key after a player token still
    // gets an empty block, while an unknown token anywhere else gets no bytes at all; the expected
    // values rest on that difference.
    void answers_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QByteArrayList>("reads");
        QTest::addColumn<QByteArray>("expected");

        const Setup nothing = [](Game&) {};
        // Packs all bytes into a single read, for rows where the cutting doesn't matter.
        auto one = [](const QByteArray& bytes) { return QByteArrayList{bytes}; };

        QTest::newRow("kills are summed over the four counters") << Setup([](Game& g) {
            g.player(0).kills[0].update(2);
            g.player(0).kills[2].update(1);
        }) << one(tokens({"p1", "kills"})) << reply("3");
        // 0xFFFFFFFF + 2 is 1 modulo 2^32, so a sum kept in a wider type would fail here.
        QTest::newRow("kills wrap in 32 bits") << Setup([](Game& g) {
            g.player(1).kills[0].update(0xFFFFFFFF);
            g.player(1).kills[3].update(2);
        }) << one(tokens({"p2", "kills"})) << reply("1");
        QTest::newRow("seconds") << Setup([](Game& g) { g.seconds = 75; })
                                 << one(tokens({"seconds"})) << reply("75");
        QTest::newRow("a game key after a player token is an unknown figure")
            << Setup([](Game& g) { g.seconds = 75; }) << one(tokens({"p1", "seconds"}))
            << reply("");
        // "p2" is used up as the figure key of "p1" and gets the empty block. "kills" then stands
        // without a player and gets nothing, so one block comes back, not two.
        QTest::newRow("a player token after a player token is its figure key")
            << nothing << one(tokens({"p1", "p2", "kills"})) << reply("");
        // Matching is exact: case counts, there is no port 5, and neither a longer token nor an
        // empty one passes for a key.
        QTest::newRow("unknown tokens outside the figure position get nothing")
            << nothing << one(tokens({"P1", "p5", "stages", "", "Seconds", "p1x"})) << QByteArray();
        QTest::newRow("unknown figure key") << nothing << one(tokens({"p3", "Kills"})) << reply("");
        // 0x81 is above 127, so a signed byte would show up as a negative number.
        QTest::newRow("menu") << Setup([](Game& g) { g.menu.update(0x81); })
                              << one(tokens({"menu"})) << reply("129");
        QTest::newRow("secondsLeft unsigned")
            << Setup([](Game& g) { g.secondsLeft.update(0xFFFFFFFF); })
            << one(tokens({"secondsLeft"})) << reply("4294967295");
        // 15 characters and one NUL fill the block exactly. The length is given because the
        // constructor would otherwise stop at the NUL.
        QTest::newRow("stage of 15 characters")
            << Setup([](Game& g) { g.stage.update(16); }) << one(tokens({"stage"}))
            << QByteArray("Pokemon Stadium\0", 16);
        // The name has 18 characters. The first 16 fill the block and leave no room for a
        // terminator, so a reader has to stop at the block's end.
        QTest::newRow("stage cut to 16 bytes without NUL")
            << Setup([](Game& g) { g.stage.update(12); }) << one(tokens({"stage"}))
            << QByteArray("Fountain of Drea");
        QTest::newRow("unnamed stage") << Setup([](Game& g) { g.stage.update(999); })
                                       << one(tokens({"stage"})) << reply("Unknown");
        // 0.29 * 100 is 28.999999999999996 in double, which truncates to 28 where rounding would
        // give 29.
        QTest::newRow("shield share is truncated, not rounded")
            << Setup([](Game& g) { g.player(0).shieldedFraction = 0.29; })
            << one(tokens({"p1", "shieldPercentage"})) << reply("28");
        QTest::newRow("the service's shield key is unknown here")
            << Setup([](Game& g) { g.player(0).shieldedFraction = 0.5; })
            << one(tokens({"p1", "shieldedPercentage"})) << reply("");
        QTest::newRow("closest share")
            << Setup([](Game& g) { g.player(2).closestFraction = 0.575; })
            << one(tokens({"p3", "closestPercentage"})) << reply("57");
        QTest::newRow("above share") << Setup([](Game& g) { g.player(3).aboveFraction = 1.0; })
                                     << one(tokens({"p4", "abovePercentage"})) << reply("100");
        // The distance is decimal text cut to five characters, not rounded: 12.345678 gives
        // "12.34" and not "12.35". The next two rows show the number of decimals shifting with the
        // size, "3.500" and "123.2".
        QTest::newRow("distance 12.345678")
            << Setup([](Game& g) { g.player(0).averageDistance = 12.345678; })
            << one(tokens({"p1", "distanceFromCenter"})) << reply("12.34");
        QTest::newRow("distance 3.5")
            << Setup([](Game& g) { g.player(0).averageDistance = 3.5; })
            << one(tokens({"p1", "distanceFromCenter"})) << reply("3.500");
        QTest::newRow("distance 123.25")
            << Setup([](Game& g) { g.player(0).averageDistance = 123.25; })
            << one(tokens({"p1", "distanceFromCenter"})) << reply("123.2");
        QTest::newRow("damage truncated")
            << Setup([](Game& g) { g.player(0).damage.update(33.9f); })
            << one(tokens({"p1", "damage"})) << reply("33");
        QTest::newRow("negative rate truncated toward zero")
            << Setup([](Game& g) { g.player(0).dpm = -3.7; }) << one(tokens({"p1", "dpm"}))
            << reply("-3");
        // Converting NaN or an out-of-range value to an integer is undefined in C++, so these
        // cases need an answer of their own: 0 for NaN, and the largest 32-bit signed integer for
        // 1e20 in the next row.
        QTest::newRow("NaN damage from the game's memory") << Setup([](Game& g) {
            g.player(0).damage.update(std::numeric_limits<float>::quiet_NaN());
        }) << one(tokens({"p1", "damage"})) << reply("0");
        QTest::newRow("huge rate saturates") << Setup([](Game& g) { g.player(0).apm = 1e20; })
                                             << one(tokens({"p1", "apm"})) << reply("2147483647");
        QTest::newRow("actions") << Setup([](Game& g) { g.player(1).actions = 512.99; })
                                 << one(tokens({"p2", "actions"})) << reply("512");
        // A player token holds for one key only, hence "p2" before each of the five.
        QTest::newRow("counts") << Setup([](Game& g) {
            Player& p = g.player(1);
            p.rolls = 4;
            p.spotDodges = 5;
            p.airDodges = 6;
            p.stocks.update(3);
            p.suicides.update(65535);
        })
                                << one(tokens({"p2", "rolls", "p2", "spotDodges", "p2", "airDodges",
                                               "p2", "stocks", "p2", "suicides"}))
                                << reply("4") + reply("5") + reply("6") + reply("3") +
                                       reply("65535");
        // "nothing" leaves no gap: three blocks come back for the three known keys, in the order
        // asked and not by port.
        QTest::newRow("replies in the order of the tokens")
            << Setup([](Game& g) {
                   g.stage.update(36);
                   g.player(0).stocks.update(4);
                   g.player(3).stocks.update(1);
               })
            << one(tokens({"p4", "stocks", "stage", "nothing", "p1", "stocks"}))
            << reply("1") + reply("Battlefield") + reply("4");

        // Bytes arrive in pieces: a read may end anywhere.
        QTest::newRow("player token and key in two sends")
            << Setup([](Game& g) { g.player(0).stocks.update(2); })
            << QByteArrayList{tokens({"p1"}), tokens({"stocks"})} << reply("2");
        // The pieces are "p", "1\0sto" and "cks\0", so both the player token and its key are cut
        // in the middle.
        QTest::newRow("token cut by a read boundary is joined")
            << Setup([](Game& g) { g.player(0).stocks.update(2); })
            << QByteArrayList{"p", QByteArray("1\0sto", 5), QByteArray("cks\0", 4)} << reply("2");
        QTest::newRow("a token cut into single bytes")
            << Setup([](Game& g) { g.menu.update(7); })
            << QByteArrayList{"m", "e", "n", "u", QByteArray(1, '\0')} << reply("7");
        // The first NUL completes "menu"; the second ends an empty token, which must not repeat
        // the answer.
        QTest::newRow("a lone NUL after a piece ends that piece's token")
            << Setup([](Game& g) { g.menu.update(7); })
            << QByteArrayList{"menu", QByteArray(1, '\0'), QByteArray(1, '\0')} << reply("7");

        // A token that reaches 64 bytes without its NUL is dropped up to its NUL.
        const QByteArray long64(64, 'x');
        QTest::newRow("overlong token in one read is ignored")
            << Setup([](Game& g) { g.menu.update(9); })
            << one(long64 + QByteArray(1, '\0') + tokens({"menu"})) << reply("9");
        QTest::newRow("overlong token over several reads is ignored")
            << Setup([](Game& g) { g.menu.update(9); })
            << QByteArrayList{long64, long64, QByteArray("xx\0menu\0", 8)} << reply("9");
        // 40 + 24 bytes reach 64 only when the pieces are added up, so the limit applies to the
        // joined token and not to a single read.
        QTest::newRow("overlong token of pieces that reach the limit")
            << Setup([](Game& g) { g.menu.update(9); })
            << QByteArrayList{QByteArray(40, 'm'), QByteArray(24, 'm'), QByteArray("\0menu\0", 6)}
            << reply("9");
        // "menu" and 60 spaces make 64 bytes. Nothing may come back, neither when the limit is
        // reached nor at the late NUL.
        QTest::newRow("overlong token that starts with a key is not that key")
            << Setup([](Game& g) { g.menu.update(9); })
            << QByteArrayList{"menu" + QByteArray(60, ' '), QByteArray(1, '\0')} << QByteArray();
        // 40 + 23 is 63 bytes, one below the limit. The token is unknown and gets nothing, and
        // "menu" after it is read normally.
        QTest::newRow("the longest token still joined")
            << Setup([](Game& g) { g.menu.update(9); })
            << QByteArrayList{QByteArray(40, 'x'), QByteArray(23, 'x'), QByteArray("\0menu\0", 6)}
            << reply("9");
        // Dropping the token still uses up the pending "p2": it gets its empty block, and "menu"
        // is then read as a game key.
        QTest::newRow("overlong token in the figure position is an unknown figure")
            << Setup([](Game& g) { g.menu.update(9); })
            << QByteArrayList{tokens({"p2"}), long64, QByteArray("\0menu\0", 6)}
            << reply("") + reply("9");

        // The garbage ends in a NUL, so "menu" starts as a new token. The explicit length keeps
        // the NULs inside the literal.
        QTest::newRow("binary garbage between tokens")
            << Setup([](Game& g) { g.menu.update(9); })
            << QByteArrayList{QByteArray("\xff\x80\x01\0\x7f\0\0", 7), tokens({"menu"})}
            << reply("9");
    }

    void answers()
    {
        QFETCH(Setup, setup);
        QFETCH(QByteArrayList, reads);
        QFETCH(QByteArray, expected);

        Game game;
        setup(game);
        // No row asks for "id", so an empty callback will do.
        QueryProtocol protocol(&game, {});
        QCOMPARE(feed(protocol, reads), expected);
    }

    // The same answers when the C library and Qt write decimals with a comma.
    void answersUnderACommaDecimalLocale_data() { answers_data(); }
    void answersUnderACommaDecimalLocale()
    {
        const CommaDecimalLocale german;
        QVERIFY2(german.error().isEmpty(), qPrintable(german.error()));
        // Proves that the C library really writes the comma now. Without this check the rows could
        // pass under the ordinary locale and show nothing.
        char text[8];
        std::snprintf(text, sizeof text, "%.1f", 3.5);
        QCOMPARE(QByteArray(text), QByteArray("3,5"));
        answers();
    }

    void everyKeyIsAnswered()
    {
        Game game;
        game.menu.update(1);
        game.stage.update(36);
        game.secondsLeft.update(1);
        game.seconds = 1;
        for (Player& p : game.players) {
            p.aboveFraction = p.closestFraction = p.shieldedFraction = 0.5;
            p.actions = p.apm = p.dpm = p.averageDistance = 1;
            p.airDodges = p.rolls = p.spotDodges = 1;
            p.damage.update(1);
            p.kills[0].update(1);
            p.stocks.update(1);
            p.suicides.update(1);
        }
        // An empty id would give an empty block and look like an unknown key below, so the
        // callback returns a character.
        QueryProtocol protocol(&game, [] { return QByteArray("x"); });
        QVector<QByteArray> keys;
        const QByteArray replies = feed(protocol, {everyKey(&keys)});
        // Five game keys and 14 figures for each of four players make 61 keys, or 976 reply bytes.
        // A key added to the list has to be counted here too.
        QCOMPARE(keys.size(), 5 + 4 * 14);
        QCOMPARE(replies.size(), keys.size() * 16);
        // An unknown figure's block begins with NUL, so a first byte other than NUL shows that the
        // key was recognized.
        for (int k = 0; k < keys.size(); ++k)
            QVERIFY2(replies.at(k * 16) != '\0', keys[k].constData());
    }

    void eachPlayerTokenReadsItsOwnPort()
    {
        Game game;
        for (int i = 0; i < 4; ++i)
            game.player(i).rolls = 10 + i;
        QueryProtocol protocol(&game, {});
        QCOMPARE(
            feed(protocol, {tokens({"p1", "rolls", "p2", "rolls", "p3", "rolls", "p4", "rolls"})}),
            reply("10") + reply("11") + reply("12") + reply("13"));
    }

    // The callback captures `id` by reference and is asked anew for each request, so a changed id
    // shows in the next answer. 19 characters are cut to the first 16.
    void idIsTheClientsCurrentId()
    {
        Game game;
        QByteArray id;
        int asked = 0;
        QueryProtocol protocol(&game, [&] {
            ++asked;
            return id;
        });

        QCOMPARE(feed(protocol, {tokens({"id"})}), reply(""));
        id = "abcd";
        QCOMPARE(feed(protocol, {tokens({"id"})}), reply("abcd"));
        id = "0123456789abcdefXYZ";
        QCOMPARE(feed(protocol, {tokens({"id"})}), QByteArray("0123456789abcdef"));
        // Only the key "id" asks the client: the other keys never touch its id.
        feed(protocol, {tokens({"menu", "p1", "id", "stage"})});
        // Three requests for "id" so far. The one after "p1" is a figure key, unknown there, and
        // doesn't count.
        QCOMPARE(asked, 3);
    }

    void noByteBeyondTheReceivedOnesIsRead()
    {
        Game game;
        game.player(0).stocks.update(4);
        QueryProtocol protocol(&game, {});
        QByteArray replies;
        // The buffer holds a whole request, but only its first 6 bytes were received.
        const QByteArray buffer = tokens({"p1", "stocks"});
        // Six bytes are "p1\0sto". The rest of the key lies right behind them in memory, so
        // reading past the given length would produce an early answer.
        protocol.receive(buffer.constData(), 6, replies);
        QVERIFY(replies.isEmpty());
        // The rest arrives later and completes the token, which is then answered.
        protocol.receive(buffer.constData() + 6, buffer.size() - 6, replies);
        QCOMPARE(replies, reply("4"));
    }
};

QTEST_APPLESS_MAIN(TestQueryProtocol)
#include "tst_queryprotocol.moc"
