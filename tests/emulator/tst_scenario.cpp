// The stand-in emulator's scenario files and commands: what is accepted, and a clear,
// located reason for what is not.
#include "tools/emulator/Scenario.h"

#include <QtTest>
#include <cstring>
#include <sstream>

// Each test parses text from a string stream into a fresh Scenario, so no emulator runs; only the
// last one goes through load() with a path.
class TestScenario : public QObject
{
    Q_OBJECT

private slots:
    void playsInFrameOrder()
    {
        // The frames stand as 10, 5, 5, 0 in the text and must come out as 0, 5, 5, 10, so the
        // parser has to sort them without swapping the two of frame 5. The comment lines, the
        // trailing comment and the empty line add no entries, which leaves four.
        std::istringstream in("# a comment\n"
                              "loop 120\n"
                              "10 stop   # trailing comment\n"
                              "\n"
                              "5 set game menu 0x80\n"
                              "5 set p3 analog1 -1\n"
                              "0 set p1 damage 12.5\n");
        Scenario scenario;
        std::string error;
        QVERIFY2(scenario.parse(in, error), error.c_str());
        QCOMPARE(scenario.length(), 120L);
        QVERIFY(scenario.loops());
        const auto& entries = scenario.entries();
        QCOMPARE(entries.size(), std::size_t(4));
        QCOMPARE(entries[0].frame, 0L);
        // A command carries its value as raw bits, whatever the field's type; copying the bytes
        // into a float reads them back without a numeric conversion.
        float damage;
        std::memcpy(&damage, &entries[0].command.bits, sizeof damage);
        QCOMPARE(damage, 12.5f);
        // Entries of one frame keep the file's order.
        QCOMPARE(entries[1].command.port, -1);
        // Ports count from 0, so p3 is port 2; the target "game" has no port and gives the -1
        // above.
        QCOMPARE(entries[2].command.port, 2);
        QCOMPARE(entries[2].command.bits, 0xFFu); // -1 as the game's signed byte
        QVERIFY(entries[3].command.kind == Command::Kind::Stop);
    }

    void playsOnce()
    {
        std::istringstream in("loop off\n30 exit 4\n");
        Scenario scenario;
        std::string error;
        QVERIFY2(scenario.parse(in, error), error.c_str());
        QVERIFY(!scenario.loops());
        // Without a loop length the pass ends just after the last entry: frame 30 is the 31st
        // frame counted from 0.
        QCOMPARE(scenario.length(), 31L);
        QCOMPARE(scenario.entries()[0].command.number, 4L);
    }

    void rejects_data()
    {
        QTest::addColumn<QByteArray>("text");
        // A fragment that the error must contain, not the whole message. Where it starts with a
        // number, that is the line at fault, counted from 1.
        QTest::addColumn<QByteArray>("reason");

        QTest::newRow("no frame") << QByteArray("set p1 stocks 1") << QByteArray("1: a line");
        QTest::newRow("negative frame") << QByteArray("\n-1 stop") << QByteArray("2: a line");
        QTest::newRow("target") << QByteArray("0 set p5 stocks 1") << QByteArray("unknown target");
        QTest::newRow("field") << QByteArray("0 set p1 stock 1") << QByteArray("unknown field");
        // The field menu exists, but only for the target "game", as playsInFrameOrder uses it.
        QTest::newRow("game field of a port")
            << QByteArray("0 set p1 menu 1") << QByteArray("unknown field");
        // 256 is the first value that no longer fits the field's unsigned byte.
        QTest::newRow("too large") << QByteArray("0 set p1 stocks 256") << QByteArray("0 to 255");
        QTest::newRow("negative unsigned")
            << QByteArray("0 set game stage -1") << QByteArray("0 to 4294967295");
        // -129 is one below the lowest signed byte; the -1 accepted in playsInFrameOrder lies
        // inside the range.
        QTest::newRow("axis too low")
            << QByteArray("0 set p2 analog0 -129") << QByteArray("-128 to 127");
        QTest::newRow("not a number")
            << QByteArray("0 set p1 damage 1.5x") << QByteArray("not a number");
        QTest::newRow("fraction for a count")
            << QByteArray("0 set p1 kills0 1.5") << QByteArray("not a whole number");
        QTest::newRow("missing value") << QByteArray("0 set p1 stocks") << QByteArray("set takes");
        QTest::newRow("version") << QByteArray("0 version 3") << QByteArray("0, 1, 2 or pal");
        QTest::newRow("disc") << QByteArray("0 disc GAL 0") << QByteArray("four-letter");
        QTest::newRow("exit code") << QByteArray("0 exit 256") << QByteArray("0 to 255");
        QTest::newRow("lockstep only") << QByteArray("0 step 3") << QByteArray("lockstep");
        QTest::newRow("unknown") << QByteArray("0 jump") << QByteArray("unknown command");
        // A loop of 5 plays frames 0 to 4, so an entry at frame 10 would never be reached.
        QTest::newRow("short loop")
            << QByteArray("loop 5\n10 stop") << QByteArray("loop 5 ends before frame 10");
        QTest::newRow("bad loop") << QByteArray("loop soon") << QByteArray("1: loop takes");
    }

    void rejects()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, reason);
        std::istringstream in(text.toStdString());
        Scenario scenario;
        std::string error;
        QVERIFY(!scenario.parse(in, error));
        QVERIFY2(error.find(reason.toStdString()) != std::string::npos, error.c_str());
    }

    void unreadableFile()
    {
        Scenario scenario;
        std::string error;
        QVERIFY(!scenario.load("/nonexistent/demo.scenario", error));
        QVERIFY2(error.find("/nonexistent/demo.scenario") != std::string::npos, error.c_str());
    }
};

QTEST_APPLESS_MAIN(TestScenario)
#include "tst_scenario.moc"
