// The lines the service takes for each event of the figure stream, as the service link writes
// them; the kinds the service's protocol has no message for give none.
#include "net/ServiceMessage.h"
#include "stats/FigureEvent.h"
#include "stats/FigureText.h"

#include <QtTest>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>

// Messages are compared byte for byte, since the service reads them by line: one newline too many
// or too few would shift everything after it.
class TestServiceMessage : public QObject
{
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void appendsAfterWhatIsThere();
    void figureTextIsTheCLibrarysF();
};

// Each row spells out an event's fields one by one, used by its kind or not, and then the bytes
// expected. A column left at zero or empty is one the kind has no use for.
void TestServiceMessage::lines_data()
{
    using Kind = FigureEvent::Kind;
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("player");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("value");
    QTest::addColumn<qint64>("number");
    QTest::addColumn<QByteArray>("message");

    // A carriage return inside a name becomes a space, so the name still takes exactly one line.
    QTest::newRow("name") << int(Kind::Name) << 3 << QByteArray() << QByteArray("Cy\rx") << 0.0
                          << qint64(0) << QByteArray("name\np3\nCy x\n");
    // 57.6f is not exactly 57.6: widened to double it is about 57.5999985, which six decimals show
    // as 57.599998.
    QTest::newRow("figure") << int(Kind::Value) << 1 << QByteArray("damage") << QByteArray()
                            << double(57.6f) << qint64(0)
                            << QByteArray("update\np1\ndamage\n57.599998\n");
    QTest::newRow("negative zero")
        << int(Kind::Value) << 2 << QByteArray("damage") << QByteArray() << -0.0 << qint64(0)
        << QByteArray("update\np2\ndamage\n-0.000000\n");
    // 0.0078125 is exact in binary and lies halfway between 0.007812 and 0.007813; the even last
    // digit, 2, wins.
    QTest::newRow("a tie rounds to even") // 1/128: the seventh decimal is the last
        << int(Kind::Value) << 2 << QByteArray("damage") << QByteArray() << 0.0078125 << qint64(0)
        << QByteArray("update\np2\ndamage\n0.007812\n");
    QTest::newRow("text") << int(Kind::Text) << 4 << QByteArray("character")
                          << QByteArray("Ice Climbers") << 0.0 << qint64(0)
                          << QByteArray("update\np4\ncharacter\nIce Climbers\n");
    // Events about the whole game have "null" on the line where a player's have "p4".
    QTest::newRow("game text") << int(Kind::GameText) << 0 << QByteArray("stage")
                               << QByteArray("Final Destination") << 0.0 << qint64(0)
                               << QByteArray("update\nnull\nstage\nFinal Destination\n");
    // The digits come from the whole-number field, so no decimals follow, unlike a figure's.
    QTest::newRow("game number") << int(Kind::GameNumber) << 0 << QByteArray("seconds")
                                 << QByteArray() << 0.0 << qint64(481)
                                 << QByteArray("update\nnull\nseconds\n481\n");
    QTest::newRow("new round") << int(Kind::NewRound) << 0 << QByteArray() << QByteArray() << 0.0
                               << qint64(0) << QByteArray("newRound\n");
    QTest::newRow("reset") << int(Kind::Reset) << 0 << QByteArray() << QByteArray() << 0.0
                           << qint64(0) << QByteArray("reset\n");
    QTest::newRow("scores") << int(Kind::Scores) << 0 << QByteArray() << QByteArray("1 - 0 ") << 0.0
                            << qint64(0) << QByteArray("scores\n1 - 0 \n");
    // An empty text still gets its line, so the message keeps its two lines.
    QTest::newRow("empty scores") << int(Kind::Scores) << 0 << QByteArray() << QByteArray() << 0.0
                                  << qint64(0) << QByteArray("scores\n\n");
    // The text "abc" is there to show that the kind alone decides: even with something to send,
    // nothing comes out.
    for (const Kind kind : {Kind::Id, Kind::Attach, Kind::Detach, Kind::TickEnd}) {
        QTest::addRow("no message for kind %d", int(kind))
            << int(kind) << 0 << QByteArray() << QByteArray("abc") << 0.0 << qint64(0)
            << QByteArray();
    }
}

void TestServiceMessage::lines()
{
    QFETCH(int, kind);
    QFETCH(int, player);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, text);
    QFETCH(double, value);
    QFETCH(qint64, number);
    QFETCH(QByteArray, message);

    // The event is filled from pointers into key and text, which live until the function ends and
    // so outlast the call. A null QByteArray's constData() points to an empty string, not to null.
    FigureEvent event{FigureEvent::Kind(kind)};
    event.player = player;
    event.key = key.constData();
    event.text = text.constData();
    event.value = value;
    event.number = number;
    QCOMPARE(serviceMessage(event), message);
}

// The service link appends each message to the lines it gathers.
void TestServiceMessage::appendsAfterWhatIsThere()
{
    QByteArray lines("reset\n");
    QVERIFY(appendServiceMessage(lines, FigureEvent::figure(4, "kills", 2)));
    QVERIFY(!appendServiceMessage(lines, FigureEvent::mark(FigureEvent::Kind::TickEnd)));
    // 2^53 + 1, the first whole number a double cannot hold: on a way through double it would come
    // out ending in 992.
    QVERIFY(appendServiceMessage(lines, FigureEvent::gameNumber("seconds", 9007199254740993)));
    QCOMPARE(lines,
             QByteArray(
                 "reset\nupdate\np4\nkills\n2.000000\nupdate\nnull\nseconds\n9007199254740993\n"));
}

// The figure text the service and the export share is printf's "%f" (this test runs in the C
// locale), for any double.
void TestServiceMessage::figureTextIsTheCLibrarysF()
{
    // The edges: both zeros, a tie, values too small for six decimals (-2.5e-7 still prints its
    // sign, as -0.000000), the largest and smallest magnitudes, and the infinities.
    std::vector<double> values = {0.0,
                                  -0.0,
                                  0.0078125,
                                  -2.5e-7,
                                  5e-7,
                                  1.0 / 3,
                                  double(33.3f),
                                  1e22,
                                  std::numeric_limits<double>::max(),
                                  -std::numeric_limits<double>::max(),
                                  std::numeric_limits<double>::denorm_min(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity()};
    // A fixed seed, so every run checks the same values and a failure can be repeated.
    std::mt19937_64 random(32);
    // Each turn takes one 64-bit number twice: as the raw bits of a double, which reaches every
    // magnitude, and as a 24-bit whole number divided by 2^0 to 2^15. Divided by 2^7, an odd
    // number has a 5 as its seventh and last decimal, which is a tie.
    for (int i = 0; i < 20000; ++i) {
        const std::uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        // Bits that happen to spell an infinity or NaN are left out; the infinities are in the
        // list above.
        if (std::isfinite(value))
            values.push_back(value);
        // Figures of a game's size with binary fractions, where ties to the sixth decimal lie.
        values.push_back(std::ldexp(double(bits >> 40), -int(bits % 16)) * (bits & 1 ? -1 : 1));
    }
    for (const double value : values) {
        // The longest text is that of the lowest double: a sign, 309 digits, the point, six
        // decimals and the final zero, 318 bytes in all.
        char expected[400];
        std::snprintf(expected, sizeof expected, "%f", value);
        const FigureText text(value);
        // Text is compared, not numbers, since 0.0 and -0.0 are equal as numbers but print
        // differently.
        QCOMPARE(QByteArray(text.data(), text.size()), QByteArray(expected));
    }
}

// Without an application object nothing takes over the locale of the environment, so snprintf
// writes a point and not a comma.
QTEST_APPLESS_MAIN(TestServiceMessage)
#include "tst_servicemessage.moc"
