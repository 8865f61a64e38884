// The Linux process access against a stand-in emulator run as a process: names, regions and
// their types, reads, and the end of the process.
#include "emulator/LinuxProcessAccess.h"
#include "tests/emulator/StandInProcess.h"

#include <QDir>
#include <QtTest>
#include <cstring>

namespace {

constexpr std::uint64_t RamSize = 0x2000000;

ProcessAccess::Address ramAddress(StandInProcess& emulator)
{
    const QByteArray answer = QByteArray::fromStdString(emulator.command("ram"));
    return answer.startsWith("ok 0x") ? answer.mid(5).toULongLong(nullptr, 16) : 0;
}

bool lists(LinuxProcessAccess& access, std::uint32_t id, std::string* name = nullptr)
{
    for (const auto& entry : access.processes()) {
        if (entry.id == id) {
            if (name)
                *name = entry.executableName;
            return true;
        }
    }
    return false;
}

int openDescriptors()
{
    return QDir("/proc/self/fd").entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size();
}

} // namespace

class TestLinuxProcessAccess : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        std::string error;
        emulator = std::make_unique<StandInProcess>();
        QVERIFY2(emulator->start({"--version", "1"}, error), error.c_str());
    }
    void cleanup() { emulator.reset(); }

    void listsTheWholeExecutableName()
    {
        LinuxProcessAccess access;
        std::string name;
        QVERIFY(lists(access, emulator->id(), &name));
        // Longer than the kernel's 15-character comm: the name comes from exe.
        QCOMPARE(name, StandInProcess::useOwnName());
        QVERIFY(name.size() > 15);

        // Asked for by name: the same process, and only what bears one of the names.
        const auto named = access.processesNamed({"no-such-program", name});
        QCOMPARE(named.size(), std::size_t(1));
        QCOMPARE(named.front().id, emulator->id());
        QCOMPARE(named.front().executableName, name);
        QVERIFY(access.processesNamed({name.substr(0, 15)}).empty()); // not its comm
    }

    void regionTypes()
    {
        LinuxProcessAccess access;
        const auto process = access.open(emulator->id());
        QVERIFY(process != 0);
        const auto ram = ramAddress(*emulator);
        QVERIFY(ram != 0);

        ProcessAccess::Region region;
        int images = 0;
        std::vector<ProcessAccess::Region> regions;
        for (ProcessAccess::Address address = 0; access.regionAt(process, address, region);
             address = region.base + region.size) {
            regions.push_back(region);
            images += region.type == ProcessAccess::RegionType::Image;
        }
        QVERIFY(images > 0); // the executable and its libraries

        auto at = [&](ProcessAccess::Address base) {
            for (const auto& r : regions)
                if (r.base == base)
                    return r;
            return ProcessAccess::Region{};
        };
        const auto found = at(ram);
        QCOMPARE(found.size, RamSize);
        QVERIFY(found.type == ProcessAccess::RegionType::Mapped);
        // Below it the decoys: private memory, and a view of the same file at another offset.
        QCOMPARE(at(ram - RamSize).size, RamSize);
        QVERIFY(at(ram - RamSize).type == ProcessAccess::RegionType::Private);
        QCOMPARE(at(ram - 2 * RamSize).size, RamSize);
        QVERIFY(at(ram - 2 * RamSize).type == ProcessAccess::RegionType::Other);

        // An address inside a region gives that region.
        QVERIFY(access.regionAt(process, ram + 0x1234, region));
        QCOMPARE(region.base, ram);
        access.close(process);
    }

    void reads()
    {
        LinuxProcessAccess access;
        const auto process = access.open(emulator->id());
        const auto ram = ramAddress(*emulator);
        char header[8] = {};
        QVERIFY(access.read(process, ram, header, 8));
        QCOMPARE(QByteArray(header, 4), QByteArray("GALE"));
        QCOMPARE(int(header[7]), 1);

        // A read counts only when every byte arrived: the page above the RAM is unreadable.
        QVERIFY(access.read(process, ram + RamSize - 4, header, 4));
        QVERIFY(!access.read(process, ram + RamSize - 4, header, 8));
        QVERIFY(!access.read(process, 0, header, 4));

        // The game stopped: its RAM is gone while the process runs on.
        QCOMPARE(emulator->command("stop"), std::string("ok"));
        QVERIFY(!access.read(process, ram, header, 4));
        QVERIFY(access.isRunning(process));
        access.close(process);
    }

    // One call reads the whole batch; a block that cannot be read (in a hole, or running
    // into the guard page above the RAM) fails alone, wherever it stands.
    void batchWithAnUnreadableBlock_data()
    {
        QTest::addColumn<QVector<int>>("order"); // 0 the disc header, 1 the stage, 2 the bad block
        QTest::addColumn<bool>("partly");        // the bad block is readable up to the guard page
        QTest::newRow("first") << QVector<int>{2, 0, 1} << false;
        QTest::newRow("middle") << QVector<int>{0, 2, 1} << false;
        QTest::newRow("last") << QVector<int>{0, 1, 2} << false;
        QTest::newRow("middle, cut inside") << QVector<int>{0, 2, 1} << true;
        QTest::newRow("none") << QVector<int>{0, 1} << false;
    }

    void batchWithAnUnreadableBlock()
    {
        QFETCH(QVector<int>, order);
        QFETCH(bool, partly);
        LinuxProcessAccess access;
        const auto process = access.open(emulator->id());
        const auto ram = ramAddress(*emulator);
        constexpr std::uint32_t Stage = 0x49DA70; // revision 1
        constexpr std::uint32_t Hole = 0x1800000;
        QCOMPARE(emulator->command("set game stage 36"), std::string("ok"));
        QCOMPARE(emulator->command("hole 0x1800000"), std::string("ok"));

        char header[8] = {}, stage[4] = {}, bad[8] = {};
        const ProcessAccess::Block kinds[] = {
            {ram, header, sizeof header},
            {ram + Stage, stage, sizeof stage},
            partly ? ProcessAccess::Block{ram + RamSize - 4, bad, sizeof bad}
                   : ProcessAccess::Block{ram + Hole, bad, sizeof bad},
        };
        std::vector<ProcessAccess::Block> batch;
        for (int kind : order)
            batch.push_back(kinds[kind]);
        const std::size_t readCount = access.readBatch(process, batch.data(), batch.size());

        QCOMPARE(readCount, std::size_t(2));
        for (int k = 0; k < order.size(); ++k)
            QCOMPARE(batch[k].read, order[k] != 2);
        QCOMPARE(QByteArray(header, 4), QByteArray("GALE"));
        QCOMPARE(QByteArray(stage, 4), QByteArray("\0\0\0\x24", 4));
        // The hole reads nothing on its own either.
        QVERIFY(!access.read(process, ram + Hole, bad, 1));
        access.close(process);
    }

    void batchOfAnEndedProcess()
    {
        LinuxProcessAccess access;
        const auto process = access.open(emulator->id());
        const auto ram = ramAddress(*emulator);
        QCOMPARE(emulator->command("exit 0"), std::string("ok"));
        QCOMPARE(emulator->wait(), 0);
        // More blocks than one system call takes, each marked read beforehand: none is now.
        char header[8];
        std::vector<ProcessAccess::Block> batch(20, {ram, header, sizeof header, true});
        QCOMPARE(access.readBatch(process, batch.data(), batch.size()), std::size_t(0));
        for (const auto& block : batch)
            QVERIFY(!block.read);
        access.close(process);
    }

    void endOfTheProcess()
    {
        LinuxProcessAccess access;
        const auto process = access.open(emulator->id());
        QVERIFY(access.isRunning(process));
        const auto ram = ramAddress(*emulator);
        QCOMPARE(emulator->command("exit 0"), std::string("ok"));

        // Ended but not yet reaped: no longer running, no longer listed, nothing to read.
        QTRY_VERIFY_WITH_TIMEOUT(!access.isRunning(process), 20000);
        QVERIFY(!lists(access, emulator->id()));
        QVERIFY(access.processesNamed({StandInProcess::useOwnName()}).empty());
        char byte;
        QVERIFY(!access.read(process, ram, &byte, 1));
        QCOMPARE(access.open(emulator->id()), ProcessAccess::Handle(0));
        access.close(process);

        QCOMPARE(emulator->wait(), 0);
        QCOMPARE(access.open(emulator->id()), ProcessAccess::Handle(0));
    }

    void closeReleasesTheProcess()
    {
        LinuxProcessAccess access;
        access.processes();
        const int before = openDescriptors();
        for (int k = 0; k < 20; ++k) {
            const auto process = access.open(emulator->id());
            QVERIFY(process != 0);
            ProcessAccess::Region region;
            QVERIFY(access.regionAt(process, 0, region));
            access.close(process);
        }
        QCOMPARE(openDescriptors(), before);
    }

private:
    std::unique_ptr<StandInProcess> emulator;
};

QTEST_APPLESS_MAIN(TestLinuxProcessAccess)
#include "tst_linuxprocessaccess.moc"
