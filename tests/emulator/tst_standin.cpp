// The agent and the platform's process access against stand-in emulators run as processes.
#include "tests/emulator/StandInChecks.h"

#include <QtTest>

// Each slot runs one check from StandInChecks, which returns a description of what went wrong, or
// an empty string when all went well.
class TestStandIn : public QObject
{
    Q_OBJECT

private slots:
    void attachesPastDecoys() { check(StandInChecks::attachesPastDecoys()); }
    void attachesPastZeroViews_data()
    {
        QTest::addColumn<int>("below");
        QTest::addColumn<int>("above");
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("one below") << 1 << 0;
        QTest::newRow("one above") << 0 << 1;
        QTest::newRow("two below") << 2 << 0;
        QTest::newRow("one below, one above") << 1 << 1;
    }
    void attachesPastZeroViews()
    {
        QFETCH(int, below);
        QFETCH(int, above);
        check(StandInChecks::attachesPastZeroViews(below, above));
    }
    void readsEveryBlock_data()
    {
        // The number is the version's index: the revisions are 0 to 2 and PAL comes after them as
        // 3.
        QTest::addColumn<int>("version");
        QTest::newRow("revision 0") << 0;
        QTest::newRow("revision 1") << 1;
        QTest::newRow("revision 2") << 2;
        QTest::newRow("PAL") << 3;
    }
    void readsEveryBlock()
    {
        QFETCH(int, version);
        check(StandInChecks::readsEveryBlock(version));
    }
    void unreadableBlocksInABatch() { check(StandInChecks::unreadableBlocksInABatch()); }
    void versionChangeDetachesSilently() { check(StandInChecks::versionChangeDetachesSilently()); }
    void stoppedGameIsFoundAgain() { check(StandInChecks::stoppedGameIsFoundAgain()); }
    void endedEmulatorShowsOneMessage() { check(StandInChecks::endedEmulatorShowsOneMessage()); }
    void demoSeriesPlays()
    {
        // The demo is found relative to the directory in RINGSIDE_BIN, in a scenarios directory
        // beside it, so the variable must be set before this test runs.
        check(StandInChecks::demoSeriesPlays(qgetenv("RINGSIDE_BIN").toStdString() +
                                             "/../scenarios/demo.scenario"));
    }

private:
    // QVERIFY2 returns only from this function when it fails: the test is marked as failed, but
    // the calling slot would go on. That is why the call to check stands last in every slot.
    static void check(const std::string& fault) { QVERIFY2(fault.empty(), fault.c_str()); }
};

QTEST_APPLESS_MAIN(TestStandIn)
#include "tst_standin.moc"
