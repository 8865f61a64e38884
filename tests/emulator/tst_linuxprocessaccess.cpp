// The Linux process access against a stand-in emulator run as a process: names, regions and
// their types, reads, and the end of the process.
#include "emulator/LinuxProcessAccess.h"
#include "tests/emulator/StandInProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

std::set<std::uint32_t> idsOf(const std::vector<ProcessAccess::ProcessEntry>& entries)
{
    std::set<std::uint32_t> ids;
    for (const auto& entry : entries)
        ids.insert(entry.id);
    return ids;
}

// A folder laid out as the proc file system shows processes: PID/exe a link to the
// executable (none for a kernel thread), PID/comm and PID/stat where a test needs them.
class ProcFolder
{
public:
    bool isValid() const { return folder.isValid(); }
    QString path() const { return folder.path(); }

    void process(std::uint32_t id, const QString& executable)
    {
        QDir(folder.path()).mkpath(QString::number(id));
        setExecutable(id, executable);
    }
    void kernelThread(std::uint32_t id) { QDir(folder.path()).mkpath(QString::number(id)); }
    // A process whose exe is no link (as good as one not ours to read): its comm and its
    // state stand in.
    void unreadableProcess(std::uint32_t id, const QByteArray& comm, char state)
    {
        const QDir dir(folder.path() + "/" + QString::number(id));
        QDir(folder.path()).mkpath(QString::number(id) + "/exe");
        write(dir.filePath("comm"), comm + "\n");
        write(dir.filePath("stat"),
              QByteArray::number(id) + " (" + comm + ") " + state + " 1 1 1 0 -1 4194560\n");
    }
    // An exec: the same id, another executable.
    void setExecutable(std::uint32_t id, const QString& executable)
    {
        const QString link = folder.path() + "/" + QString::number(id) + "/exe";
        QFile::remove(link);
        QFile::link(executable, link);
    }
    // The newest process id, as loadavg's last field tells it, and the id "self" names.
    void setNewest(long id)
    {
        write(folder.path() + "/loadavg",
              "0.10 0.20 0.30 1/80 " + QByteArray::number(qlonglong(id)) + "\n");
    }
    void setSelf(long id)
    {
        QFile::remove(folder.path() + "/self");
        QFile::link(QString::number(id), folder.path() + "/self");
    }
    void endUnreaped(std::uint32_t id)
    {
        QFile::remove(folder.path() + "/" + QString::number(id) + "/exe");
    }
    void end(std::uint32_t id)
    {
        QDir(folder.path() + "/" + QString::number(id)).removeRecursively();
    }

private:
    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    }
    QTemporaryDir folder;
};

// A shell that execs into a copy of the stand-in emulator, under this run's name, once it is
// told to: the looked-for program starts under a process id that was listed before.
class ExecingShell
{
public:
    ~ExecingShell()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (input >= 0)
            close(input);
        if (output >= 0)
            close(output);
    }

    bool start(std::string& error)
    {
        std::signal(SIGPIPE, SIG_IGN);
        const char* bin = std::getenv("RINGSIDE_BIN");
        if (!bin || !folder.isValid()) {
            error = "RINGSIDE_BIN is not set, or no temporary folder";
            return false;
        }
        copy = folder.filePath(QString::fromStdString(StandInProcess::useOwnName())).toStdString();
        if (!QFile::copy(QString::fromLocal8Bit(bin) + "/dolphin-emu",
                         QString::fromStdString(copy)) ||
            !QFile::setPermissions(QString::fromStdString(copy),
                                   QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
            error = "cannot copy the stand-in";
            return false;
        }
        int toChild[2], fromChild[2];
        if (pipe2(toChild, O_CLOEXEC) != 0 || pipe2(fromChild, O_CLOEXEC) != 0) {
            error = std::strerror(errno);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
        posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
        std::string shell = "/bin/sh", dashC = "-c",
                    script = "read line && exec \"$0\" --lockstep --version 1";
        char* argv[] = {&shell[0], &dashC[0], &script[0], &copy[0], nullptr};
        const int spawned = posix_spawn(&pid, shell.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(toChild[0]);
        close(fromChild[1]);
        input = toChild[1];
        output = fromChild[0];
        if (spawned != 0) {
            pid = 0;
            error = std::strerror(spawned);
            return false;
        }
        return true;
    }

    // Lets the shell exec, and waits for the stand-in to say it is ready.
    bool exec()
    {
        if (::write(input, "go\n", 3) != 3)
            return false;
        std::string said;
        while (said.find("ready\n") == std::string::npos) {
            pollfd watch{output, POLLIN, 0};
            char chunk[64];
            ssize_t got = 0;
            if (poll(&watch, 1, 20000) <= 0 || (got = ::read(output, chunk, sizeof chunk)) <= 0)
                return false;
            said.append(chunk, static_cast<std::size_t>(got));
        }
        return true;
    }

    std::uint32_t id() const { return static_cast<std::uint32_t>(pid); }

private:
    QTemporaryDir folder;
    std::string copy;
    pid_t pid = 0;
    int input = -1;
    int output = -1;
};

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
        char header[8];
        std::vector<ProcessAccess::Block> batch(20, {ram, header, sizeof header, false});
        QCOMPARE(access.readBatchUnconfirmed(process, batch.data(), batch.size()), std::size_t(20));
        QVERIFY(access.readsConfirmed(process));
        QCOMPARE(emulator->command("exit 0"), std::string("ok"));
        QCOMPARE(emulator->wait(), 0);
        // More blocks than one system call takes, each marked read beforehand: none is now.
        for (auto& block : batch)
            block.read = true;
        QCOMPARE(access.readBatch(process, batch.data(), batch.size()), std::size_t(0));
        for (const auto& block : batch)
            QVERIFY(!block.read);
        // Whatever a read by the ended process's id brought, it is not confirmed.
        QVERIFY(!access.readsConfirmed(process));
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

    // Looking for the emulator once a second reads a process again only now and then: a new
    // one at once, a young one at every scan, an old one once a cycle, spread over the cycle,
    // and one without an executable never while it stays listed.
    void scansReadProcessesOnASchedule()
    {
        ProcFolder proc;
        QVERIFY(proc.isValid());
        constexpr std::uint32_t Old = 40; // ids 100 to 139
        for (std::uint32_t id = 100; id < 100 + Old; ++id)
            proc.process(id, "/usr/bin/other");
        proc.kernelThread(2);
        LinuxProcessAccess access(proc.path().toStdString());
        const std::vector<std::string> wanted{"emu"};
        for (unsigned scan = 0; scan < LinuxProcessAccess::YoungScans; ++scan)
            QVERIFY(access.processesNamed(wanted).empty());

        // Every old process execs into the emulator, and the kernel thread's id shows an
        // executable (which a real one never does): a new process is found at the next scan,
        // the old ones within a cycle, a share of them at each scan; the id without an
        // executable is not read again.
        for (std::uint32_t id = 100; id < 100 + Old; ++id)
            proc.setExecutable(id, "/opt/emu/emu");
        proc.setExecutable(2, "/opt/emu/emu");
        proc.process(7, "/opt/emu/emu");
        std::set<std::uint32_t> found;
        for (unsigned scan = 0; scan < LinuxProcessAccess::RereadCycle; ++scan) {
            const auto ids = idsOf(access.processesNamed(wanted));
            QVERIFY(ids.count(7));
            QVERIFY(!ids.count(2));
            // Once found, a wanted name is confirmed at every scan.
            for (std::uint32_t id : found)
                QVERIFY2(ids.count(id), qPrintable(QString::number(id)));
            const std::size_t before = found.size();
            found.insert(ids.begin(), ids.end());
            const std::size_t fresh = found.size() - before;
            QVERIFY2(fresh <= Old / LinuxProcessAccess::RereadCycle + 2,
                     qPrintable(QString("scan %1 read %2 old processes").arg(scan).arg(fresh)));
        }
        QCOMPARE(found.size(), std::size_t(Old + 1));

        // A young process that execs is found at the next scan.
        proc.process(8, "/usr/bin/launcher");
        QVERIFY(!idsOf(access.processesNamed(wanted)).count(8));
        proc.setExecutable(8, "/opt/emu/emu");
        QVERIFY(idsOf(access.processesNamed(wanted)).count(8));

        // The emulator ends, not yet reaped (its exe gone): no longer listed at the next scan.
        proc.endUnreaped(7);
        QVERIFY(!idsOf(access.processesNamed(wanted)).count(7));

        // An id that left the listing and came back is a new process, read at once.
        proc.end(2);
        access.processesNamed(wanted);
        proc.process(2, "/opt/emu/emu");
        QVERIFY(idsOf(access.processesNamed(wanted)).count(2));

        // The whole listing reads every process.
        proc.setExecutable(139, "/usr/bin/other");
        const auto all = access.processes();
        QCOMPARE(all.size(), std::size_t(Old + 2)); // 100 to 139, 8 and 2
        for (const auto& entry : all)
            QCOMPARE(entry.executableName, std::string(entry.id == 139 ? "other" : "emu"));
    }

    // The folder is listed again only once a process has been made since the last listing;
    // meanwhile the known processes are still read on their schedule. The newest id counts
    // only when the folder shows this process's own namespace.
    void listsOnlyWhenAProcessWasMade_data()
    {
        QTest::addColumn<bool>("ownNamespace");
        QTest::addColumn<bool>("newestKnown");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("own namespace") << true << true << true;
        QTest::newRow("an outer namespace's folder") << false << true << false;
        QTest::newRow("no newest id") << true << false << false;
    }

    void listsOnlyWhenAProcessWasMade()
    {
        QFETCH(bool, ownNamespace);
        QFETCH(bool, newestKnown);
        QFETCH(bool, trusted);
        ProcFolder proc;
        QVERIFY(proc.isValid());
        proc.setSelf(ownNamespace ? long(getpid()) : long(getpid()) + 100000);
        if (newestKnown)
            proc.setNewest(500);
        for (std::uint32_t id = 100; id < 104; ++id)
            proc.process(id, "/usr/bin/other");
        LinuxProcessAccess access(proc.path().toStdString());
        const std::vector<std::string> wanted{"emu"};
        for (unsigned scan = 0; scan <= LinuxProcessAccess::YoungScans; ++scan)
            QVERIFY(access.processesNamed(wanted).empty());

        // An old process execs into the emulator: no id is made, and it is found within a
        // cycle all the same.
        proc.setExecutable(101, "/opt/emu/emu");
        unsigned scans = 1;
        while (!idsOf(access.processesNamed(wanted)).count(101) &&
               scans < LinuxProcessAccess::RereadCycle)
            ++scans;
        QVERIFY2(scans < LinuxProcessAccess::RereadCycle, "not found within a cycle");

        // A process shows up although the newest id stayed (which a real system never
        // does): only a folder listed at every scan finds it.
        proc.process(7, "/opt/emu/emu");
        QCOMPARE(idsOf(access.processesNamed(wanted)).count(7), std::size_t(trusted ? 0 : 1));
        proc.setNewest(501);
        QVERIFY(idsOf(access.processesNamed(wanted)).count(7));

        // A found process that ends is left out at the next scan, listed or not.
        proc.endUnreaped(101);
        QVERIFY(!idsOf(access.processesNamed(wanted)).count(101));
        QVERIFY(idsOf(access.processesNamed(wanted)).count(7));
    }

    // Where exe cannot be read, comm stands in, and a process that has ended (a zombie) is
    // never taken for the emulator.
    void commStandsInForAnUnreadableExecutable_data()
    {
        QTest::addColumn<QByteArray>("comm");
        QTest::addColumn<char>("state");
        QTest::addColumn<bool>("listed");
        QTest::newRow("running") << QByteArray("emu") << 'S' << true;
        QTest::newRow("ended") << QByteArray("emu") << 'Z' << false;
        QTest::newRow("another name") << QByteArray("other") << 'S' << false;
        QTest::newRow("a name that looks like a state") << QByteArray("emu) Z (") << 'S' << true;
    }

    void commStandsInForAnUnreadableExecutable()
    {
        QFETCH(QByteArray, comm);
        QFETCH(char, state);
        QFETCH(bool, listed);
        ProcFolder proc;
        proc.unreadableProcess(300, comm, state);
        LinuxProcessAccess access(proc.path().toStdString());
        for (unsigned scan = 0; scan < 2 * LinuxProcessAccess::RereadCycle; ++scan) {
            const auto named = access.processesNamed({"emu", "emu) Z ("});
            QCOMPARE(named.size(), std::size_t(listed ? 1 : 0));
            if (listed)
                QCOMPARE(named.front().executableName, comm.toStdString());
        }
    }

    // A launcher, long listed, execs into the emulator under its own process id: found
    // within a cycle of scans, and opened.
    void execIntoTheEmulator()
    {
        emulator.reset();
        ExecingShell launcher;
        std::string error;
        QVERIFY2(launcher.start(error), error.c_str());
        const std::vector<std::string> wanted{StandInProcess::useOwnName()};
        LinuxProcessAccess access;
        for (unsigned scan = 0; scan < LinuxProcessAccess::YoungScans + 1; ++scan)
            QVERIFY(!idsOf(access.processesNamed(wanted)).count(launcher.id()));
        QVERIFY(launcher.exec());
        unsigned scans = 0;
        while (scans < LinuxProcessAccess::RereadCycle &&
               !idsOf(access.processesNamed(wanted)).count(launcher.id()))
            ++scans;
        QVERIFY2(scans < LinuxProcessAccess::RereadCycle, "not found within a cycle");
        const auto process = access.open(launcher.id());
        QVERIFY(process != 0);
        access.close(process);
    }

    // A scan that has long known every process still finds a new one at once.
    void newProcessFoundAtTheNextScan()
    {
        emulator.reset();
        LinuxProcessAccess access;
        const std::vector<std::string> wanted{StandInProcess::useOwnName()};
        for (unsigned scan = 0; scan < LinuxProcessAccess::YoungScans + 1; ++scan)
            QVERIFY(access.processesNamed(wanted).empty());
        StandInProcess late;
        std::string error;
        QVERIFY2(late.start({"--version", "1"}, error), error.c_str());
        QVERIFY(idsOf(access.processesNamed(wanted)).count(late.id()));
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
