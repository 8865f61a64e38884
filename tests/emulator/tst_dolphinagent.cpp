// The agent against a scripted process table: finding the emulator and its RAM, choosing the
// version, the per-tick read, and losing the emulator.
#include "emulator/DolphinAgent.h"
#include "game/Game.h"
#include "tests/emulator/CollectingNotifier.h"
#include "tests/emulator/ScriptedProcessAccess.h"

#include <QtEndian>
#include <QtTest>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// Host address at which the scripted emulator maps the emulated RAM. The tests turn a game address
// into a host address by adding RamBase and subtracting 0x80000000, so 0x81000000 lies at RamBase
// + 0x1000000.
constexpr ProcessAccess::Address RamBase = 0x7f0000000000;
// 32 MiB, the exact size a mapped region must have to be considered as the RAM. Game addresses
// from 0x80000000 up to, but not including, 0x82000000 fall inside it.
constexpr std::uint64_t RamSize = 0x2000000;
// The one line the box shows when the emulator has closed.
const std::string EmulatorClosed =
    "The emulator has closed. Ringside attaches again when it starts.";

// What the fixture writes for port i; distinct per port and per field.
std::uint32_t entityPointer(int i)
{
    // Entities stand 0x100 apart, more than the 0x48 bytes the agent reads of each, so no port's
    // block reaches into the next. Port 4 gets 0x81000300.
    return 0x81000000 + i * 0x100;
}
std::uint32_t fighterPointer(int i)
{
    // Spaced 0x1000 apart for reads of 0xD0 bytes, and starting well above the last entity, so
    // entity and fighter data never overlap.
    return 0x81100000 + i * 0x1000;
}

// One agent wired to a scripted process table, a message collector and a hand-moved clock. The
// agent owns the notifier and the process access; the rig keeps a plain pointer to the access and
// hands out pointers to its own vectors. Those vectors are declared before the agent and so
// outlive it. A Rig must stay where it was built, since the clock lambda holds its address.
struct Rig
{
    std::vector<std::string> messages;
    std::vector<int> exitCodes;
    // Owned by the agent, so it is valid only as long as the agent lives.
    ScriptedProcessAccess* access = nullptr;
    std::unique_ptr<DolphinAgent> agent;
    // The agent's clock, moved on by the tests alone.
    std::chrono::steady_clock::time_point now{};

    Rig()
    {
        auto scripted = std::make_unique<ScriptedProcessAccess>();
        // Taken before the move below, which leaves scripted empty.
        access = scripted.get();
        agent = std::make_unique<DolphinAgent>(
            std::make_unique<CollectingNotifier>(&messages, &exitCodes), std::move(scripted),
            [this] { return now; });
    }

    // Adds a process the agent can attach to and writes its disc header. The header goes through
    // ram(), which means the first process of the table, so this fits a table that was empty
    // before. The reference returned lets a test bend the process afterwards.
    ScriptedProcessAccess::Process& emulator(const char* disc = "GALE", int revision = 2)
    {
        auto& process = access->addEmulator("dolphin-emu", 4242, RamBase);
        writeDisc(disc, revision);
        return process;
    }

    // Memory of the first process in the table. Changes made here are what the agent's next read
    // sees.
    Bytes& ram() { return access->ram(access->table.front()); }

    // An emulator running a whole game of revision 2, attached and read once.
    bool attachedAndRead(Game& game)
    {
        // Disc GALE with revision 2 selects version 2, so the layout written next must be that of
        // column 2. After the read the record holds the fixture's values, which later checks use
        // as the old state.
        emulator("GALE", 2);
        writeGame(2);
        return agent->attach() && agent->read(&game);
    }

    // Fills in what decides the version: the four letters at offsets 0 to 3 and the revision at
    // offset 7. disc must have at least four characters. Bytes 4 to 6 stay as they were.
    void writeDisc(const char* disc, int revision)
    {
        for (int k = 0; k < 4; ++k)
            ram()[k] = static_cast<std::uint8_t>(disc[k]);
        ram()[7] = static_cast<std::uint8_t>(revision);
    }

    // Lays out a whole game at the addresses of version v.
    void writeGame(int v)
    {
        using namespace MemoryMap;
        // Values go in most significant byte first, as the game keeps them; the last argument of
        // putBig is the width in bytes. v must be the version the disc header selects, or the
        // agent looks at other addresses than those filled here.
        auto& bytes = ram();
        putBig(bytes, Stage.offsets[v], 0x1F, 4);
        putBig(bytes, SecondsLeft.offsets[v], 300, 4);
        putBig(bytes, Menu.offsets[v], 0x80, 1);
        putBig(bytes, Paused.offsets[v], 1, 1);
        for (int i = 0; i < 4; ++i) {
            const std::size_t pad = PadBase[v] + i * PadStride[v];
            // Port 1 gets 0x0103 and port 4 gets 0x0403. The two bytes differ, so a swapped byte
            // order would show.
            putBig(bytes, pad + Buttons.offsets[v], 0x0100 * (i + 1) + 3, 2);
            // Negative values test the sign: port 1's first axis is -10, stored as 0xF6, and port
            // 4's last is -43, stored as 0xD5. verifyGame expects them back as signed bytes.
            for (int k = 0; k < 4; ++k)
                putBig(bytes, pad + Analog[k].offsets[v], std::uint8_t(-(10 * (i + 1) + k)), 1);
            const std::size_t block = BlockBase[v] + i * BlockStride[v];
            putBig(bytes, block + Character.offsets[v], 10 + i, 4);
            // Stored as the game would store it, with the 0x80000000 still in; the agent has to
            // take that off before it can follow the pointer.
            putBig(bytes, block + Entity.offsets[v], entityPointer(i), 4);
            putBig(bytes, block + Suicides.offsets[v], 2 + i, 2);
            putBig(bytes, block + Stocks.offsets[v], 4 - i, 1);
            putBigFloat(bytes, block + Damage.offsets[v], 12.5f * (i + 1));
            // Runs from 0 for port 1's first counter to 15 for port 4's last, so a mix-up of port
            // or counter gives a wrong number.
            for (int k = 0; k < 4; ++k)
                putBig(bytes, block + Kills[k].offsets[v], 4 * i + k, 4);
            // The chain the agent must follow: the static block names the entity, the entity names
            // the fighter, and the fighter holds state and position. Subtracting 0x80000000 gives
            // the offset in RAM, 0x1000000 for port 1's entity.
            const std::size_t entity = entityPointer(i) - 0x80000000;
            putBig(bytes, entity + Fighter.offsets[v], fighterPointer(i), 4);
            const std::size_t fighter = fighterPointer(i) - 0x80000000;
            putBig(bytes, fighter + ActionState.offsets[v], 0x20 + i, 4);
            // Gives -30.5, -20.5, -10.5 and -0.5 for the four ports, which a float holds exactly.
            putBigFloat(bytes, fighter + PositionX.offsets[v], -30.5f + 10 * i);
            putBigFloat(bytes, fighter + HeightA.offsets[v], 1.25f * i);
            putBigFloat(bytes, fighter + HeightB.offsets[v], 0.5f + i);
        }
    }

    // The counterpart of writeGame: the two must be changed together. A failing QCOMPARE returns
    // from this function alone; the test is marked as failed, but the calling test function runs
    // on.
    static void verifyGame(const Game& game)
    {
        QCOMPARE(game.stage.value.load(), 0x1Fu);
        QCOMPARE(game.secondsLeft.value.load(), 300u);
        QCOMPARE(game.menu.value.load(), std::uint8_t(0x80));
        QCOMPARE(game.paused.value.load(), std::uint8_t(1));
        for (int i = 0; i < 4; ++i) {
            const Player& p = game.players[i];
            QCOMPARE(p.buttons.value.load(), std::uint16_t(0x0100 * (i + 1) + 3));
            for (int k = 0; k < 4; ++k)
                QCOMPARE(p.analog[k].value.load(), std::int8_t(-(10 * (i + 1) + k)));
            QCOMPARE(p.character.value.load(), std::uint32_t(10 + i));
            // The record keeps pointers as offsets in RAM, not as the game's addresses.
            QCOMPARE(p.entity.value.load(), entityPointer(i) - 0x80000000);
            QCOMPARE(p.suicides.value.load(), std::uint16_t(2 + i));
            QCOMPARE(p.stocks.value.load(), std::uint8_t(4 - i));
            QCOMPARE(p.damage.value.load(), 12.5f * (i + 1));
            for (int k = 0; k < 4; ++k)
                QCOMPARE(p.kills[k].value.load(), std::uint32_t(4 * i + k));
            QCOMPARE(p.fighter.value.load(), fighterPointer(i) - 0x80000000);
            QCOMPARE(p.actionState.value.load(), std::uint32_t(0x20 + i));
            QCOMPARE(p.positionX.value.load(), -30.5f + 10 * i);
            QCOMPARE(p.heightA.value.load(), 1.25f * i);
            QCOMPARE(p.heightB.value.load(), 0.5f + i);
        }
    }
};

// Every change flag of the record, for tests of what one read reports.
std::vector<bool*> changeFlags(Game& game)
{
    // The pointers lead into the given record and are good for as long as it lives. A new field of
    // the record has to be added here too, or changedCount will not notice when its flag is set.
    std::vector<bool*> flags{&game.stage.changed, &game.secondsLeft.changed, &game.menu.changed,
                             &game.paused.changed};
    for (auto& p : game.players) {
        flags.push_back(&p.buttons.changed);
        for (auto& axis : p.analog)
            flags.push_back(&axis.changed);
        for (auto* f :
             {&p.character.changed, &p.entity.changed, &p.suicides.changed, &p.stocks.changed,
              &p.damage.changed, &p.fighter.changed, &p.actionState.changed, &p.positionX.changed,
              &p.heightA.changed, &p.heightB.changed})
            flags.push_back(f);
        for (auto& counter : p.kills)
            flags.push_back(&counter.changed);
    }
    return flags;
}

int changedCount(Game& game)
{
    int count = 0;
    // A flag adds 0 or 1, so the sum is the number of fields the last read reported as changed.
    for (bool* flag : changeFlags(game))
        count += *flag;
    return count;
}

} // namespace

// Qt Test runs the private slots in turn and feeds each test the rows of the slot of the same name
// ending in _data. Tests build their own Rig and Game, so what could leak from one to the next is
// the environment variable, which init() clears.
class TestDolphinAgent : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and each data row. Clearing up front also covers a row that failed and
    // returned early after setting the variable.
    void init() { qunsetenv("RINGSIDE_EMULATOR_NAMES"); }
    // Needed when the last row to run is one that set the variable, for example when processNames
    // is run alone.
    void cleanupTestCase() { qunsetenv("RINGSIDE_EMULATOR_NAMES"); }

    void chooseVersion_data();
    void chooseVersion();
    void gameIdByteOrder();
    void reverseCopy();
    void processNames_data();
    void processNames();
    void firstOfTwoProcesses();
    void ramRegion_data();
    void viewsWithoutGame_data();
    void viewsWithoutGame();
    void ramRegion();
    void failedAttachHoldsNothing_data();
    void failedAttachHoldsNothing();
    void notElevated();

    void readsEveryField_data();
    void readsEveryField();
    void bulkReads_data();
    void bulkReads();
    void blockPositions();
    void pointerConversion();
    void changedFlags();
    void nanDamageIsAlwaysAChange();
    void strayPointers_data();
    void strayPointers();
    void failedBlockReadKeepsValues();
    void failedStaticBlockReadKeepsValues();
    void emulatorEnded();
    void nothingTakenFromAReusedId_data();
    void nothingTakenFromAReusedId();
    void versionChangeDetachesSilently();
    void palIgnoresRevisionByte();
    void stoppedGameLetsGoAfterOneSecond();
    void stoppedThenExitedShowsOneMessage();
    void goodReadStartsTheSecondAgain();
    void discAfterAStoppedGame_data();
    void discAfterAStoppedGame();
};

void TestDolphinAgent::chooseVersion_data()
{
    // The version is the column of the MemoryMap tables: 0 to 2 for the revisions, 3 for PAL. It
    // is expected even in rows that do not attach, since the agent works it out before it turns
    // the disc down.
    QTest::addColumn<QByteArray>("disc");
    QTest::addColumn<int>("revision");
    QTest::addColumn<bool>("attached");
    QTest::addColumn<int>("version");

    QTest::newRow("revision 0") << QByteArray("GALE") << 0 << true << 0;
    QTest::newRow("revision 1, any fourth letter") << QByteArray("GALJ") << 1 << true << 1;
    QTest::newRow("revision 2") << QByteArray("GALE") << 2 << true << 2;
    QTest::newRow("PAL, revision 0") << QByteArray("GALP") << 0 << true << 3;
    // A capital P as fourth letter selects column 3 whatever the revision byte says.
    QTest::newRow("PAL, odd revision byte") << QByteArray("GALP") << 7 << true << 3;
    QTest::newRow("lower-case p is not PAL") << QByteArray("GALp") << 1 << true << 1;
    // Number 3 does exist as a column, but it is the PAL one. A revision byte of 3 without the P
    // must therefore be refused and not read with PAL addresses.
    QTest::newRow("revision 3 has no column") << QByteArray("GALE") << 3 << false << 3;
    QTest::newRow("first letter") << QByteArray("XALE") << 0 << false << 0;
    // The P still selects version 3 although the second letter rules the disc out.
    QTest::newRow("second letter") << QByteArray("GXLP") << 0 << false << 3;
    QTest::newRow("third letter") << QByteArray("GAXE") << 0 << false << 0;
    QTest::newRow("letter case") << QByteArray("galE") << 0 << false << 0;
}

void TestDolphinAgent::chooseVersion()
{
    QFETCH(QByteArray, disc);
    QFETCH(int, revision);
    QFETCH(bool, attached);
    QFETCH(int, version);

    Rig rig;
    rig.emulator(disc.constData(), revision);
    QCOMPARE(rig.agent->attach(), attached);
    QCOMPARE(int(rig.agent->version.value), version);
    // A refused disc must leave no process handle open, and it must not produce a message either,
    // since the user may simply be playing something else.
    QCOMPARE(rig.access->openCount(), std::size_t(attached ? 1 : 0));
    QVERIFY(rig.messages.empty());

    // A rejected disc must not leave the agent unable to look again.
    rig.writeDisc("GALE", 0);
    // In the rows that attached, this is a second attach() on an agent that already holds a
    // process. It must also succeed and replace the version, for instance 3 by 0 after a PAL disc.
    QVERIFY(rig.agent->attach());
    QCOMPARE(int(rig.agent->version.value), 0);
}

void TestDolphinAgent::gameIdByteOrder()
{
    Rig rig;
    rig.emulator("GALE", 0);
    QVERIFY(rig.agent->attach());
    // RAM offset 0 is the most significant byte, offset 3 the least.
    QCOMPARE(rig.agent->gameId.value.load(), 0x47414C45u);
    // The base is that of the region itself, with nothing added for the disc header.
    QCOMPARE(rig.agent->ramBase, RamBase);
}

void TestDolphinAgent::reverseCopy()
{
    // Four different bytes, so that any wrong order shows. Reversing them is what turns a
    // big-endian value from the game into a little-endian one for the host.
    const std::uint8_t source[4] = {0x12, 0x34, 0x56, 0x78};
    std::uint8_t destination[4] = {};
    DolphinAgent::reverseCopy(destination, source, 4);
    const std::uint8_t expected[4] = {0x78, 0x56, 0x34, 0x12};
    QCOMPARE(std::memcmp(destination, expected, 4), 0);
}

void TestDolphinAgent::processNames_data()
{
    // An empty value means that the variable is left unset, not that it is set to an empty text.
    QTest::addColumn<QByteArray>("configured");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<bool>("found");

    QTest::newRow("default") << QByteArray() << QByteArray("dolphin-emu") << true;
    QTest::newRow("default without GUI") << QByteArray() << QByteArray("dolphin-emu-nogui") << true;
    QTest::newRow("letter case") << QByteArray() << QByteArray("Dolphin-emu") << false;
    QTest::newRow("longer name") << QByteArray() << QByteArray("dolphin-emu2") << false;
    QTest::newRow("shorter name") << QByteArray() << QByteArray("dolphin-em") << false;
    // The match is the second entry, so the list has to be searched beyond its first name.
    QTest::newRow("configured") << QByteArray("a,my-build") << QByteArray("my-build") << true;
    QTest::newRow("configured replaces the list")
        << QByteArray("my-build") << QByteArray("dolphin-emu") << false;
    QTest::newRow("configured, exact") << QByteArray("my-build") << QByteArray("My-build") << false;
    // Blanks and tabs around an entry are dropped, while those inside a name count, as the rows
    // further down show.
    QTest::newRow("configured with a blank after the comma")
        << QByteArray("dolphin-emu, my-build") << QByteArray("my-build") << true;
    QTest::newRow("configured with blanks and tabs around names")
        << QByteArray(" \tmy-build\t , other ") << QByteArray("my-build") << true;
    QTest::newRow("configured, the last of several blank-padded names")
        << QByteArray("a , b , my-build ") << QByteArray("my-build") << true;
    QTest::newRow("configured, a blank inside a name stays")
        << QByteArray("my build") << QByteArray("my build") << true;
    QTest::newRow("configured, a blank inside a name is compared")
        << QByteArray("my build") << QByteArray("mybuild") << false;
    // Once the blanks are trimmed no name is left, which has to act like an unset variable;
    // otherwise no process could ever match.
    QTest::newRow("configured, blank entries only: the default list")
        << QByteArray(" , \t") << QByteArray("dolphin-emu") << true;
}

void TestDolphinAgent::processNames()
{
    QFETCH(QByteArray, configured);
    QFETCH(QByteArray, name);
    QFETCH(bool, found);

    // Set before the rig is built, so the list is in place by the time the agent is constructed.
    if (!configured.isEmpty())
        qputenv("RINGSIDE_EMULATOR_NAMES", configured);
    Rig rig;
    rig.emulator();
    // Everything else about the process would let the agent attach, so the name alone decides the
    // outcome.
    rig.access->table.front().name = name.toStdString();
    QCOMPARE(rig.agent->attach(), found);
    // opened keeps a record of the opens, unlike openCount(), which counts the handles still held.
    // A process with another name must not be opened even for a moment.
    QCOMPARE(rig.access->opened.size(), std::size_t(found ? 1 : 0));
}

void TestDolphinAgent::firstOfTwoProcesses()
{
    Rig rig;
    // An unrelated process without regions or memory stands first, so taking the first table entry
    // blindly would fail.
    rig.access->table.push_back({"bash", 7, true, true, {}, {}});
    rig.access->addEmulator("dolphin-emu", 30, 0x100000000);
    // The second emulator has the lower id and the higher RAM address. With 30 expected, the
    // table's order must decide, not the smallest id.
    rig.access->addEmulator("dolphin-emu", 20, 0x200000000);
    // Both emulators get a valid disc ID, so either could be attached. The entry without images is
    // left out because it has no memory to write to.
    for (auto& process : rig.access->table)
        if (!process.images.empty()) {
            auto& ram = rig.access->ram(process);
            std::memcpy(ram.data(), "GALE", 4);
        }
    QVERIFY(rig.agent->attach());
    // The whole list is compared: neither the shell nor the second emulator may have been opened.
    QCOMPARE(rig.access->opened, std::vector<ProcessAccess::ProcessId>{30});
    QCOMPARE(rig.agent->ramBase, ProcessAccess::Address(0x100000000));
}

void TestDolphinAgent::ramRegion_data()
{
    using Type = ProcessAccess::RegionType;
    QTest::addColumn<QVector<int>>("types"); // regions of 32 MiB before the RAM
    QTest::addColumn<QVector<qint64>>("sizes");
    QTest::addColumn<bool>("found");

    // These regions have exactly the size of the RAM, so the type alone must rule them out.
    QTest::newRow("private and image are passed over")
        << QVector<int>{int(Type::Private), int(Type::Image), int(Type::Other)}
        << QVector<qint64>{0x2000000, 0x2000000, 0x2000000} << true;
    // One region is 0x1000 bytes too large and the other is half the size. The size has to match
    // exactly; being large enough does not do.
    QTest::newRow("mapped of another size is passed over")
        << QVector<int>{int(Type::Mapped), int(Type::Mapped)}
        << QVector<qint64>{0x2001000, 0x1000000} << true;
    // The real RAM follows this region but must not be reached. A walk that steps on by the
    // region's size would never get past a size of 0.
    QTest::newRow("a region of size 0 ends the walk")
        << QVector<int>{int(Type::Private)} << QVector<qint64>{0} << false;
}

void TestDolphinAgent::ramRegion()
{
    QFETCH(QVector<int>, types);
    QFETCH(QVector<qint64>, sizes);
    QFETCH(bool, found);

    Rig rig;
    auto& process = rig.emulator();
    std::vector<ProcessAccess::Region> regions;
    // Regions are laid out upwards with gaps of 0x1000 bytes. Three of 32 MiB start at 0x10000,
    // 0x2011000 and 0x4012000, far below RamBase, so the list stays in address order.
    ProcessAccess::Address base = 0x10000;
    for (int k = 0; k < types.size(); ++k) {
        regions.push_back({base, std::uint64_t(sizes[k]), ProcessAccess::RegionType(types[k])});
        base += sizes[k] + 0x1000;
    }
    // The RAM region made by the rig goes last. It has to be copied before the next line replaces
    // the list it is in.
    regions.push_back(process.regions.front());
    process.regions = regions;

    QCOMPARE(rig.agent->attach(), found);
    if (found)
        QCOMPARE(rig.agent->ramBase, RamBase);
    QCOMPARE(rig.access->openCount(), std::size_t(found ? 1 : 0));
}

void TestDolphinAgent::viewsWithoutGame_data()
{
    // 32 MiB mapped regions in address order: "R" the RAM (disc GALE), "Z" a zero-filled
    // view, "U" a view that cannot be read, "G" the RAM of another game (disc GBLE).
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("taken"); // the region attached, -1 none

    // taken is an index into the layout, counted from 0, and the test derives the expected base
    // address from it.
    QTest::newRow("the RAM alone") << "R" << 0;
    QTest::newRow("a zero-filled view below") << "Z R" << 1;
    QTest::newRow("a zero-filled view above") << "R Z" << 0;
    QTest::newRow("two zero-filled views below") << "Z Z R" << 2;
    QTest::newRow("one below and one above") << "Z R Z" << 1;
    QTest::newRow("an unreadable view below") << "U R" << 1;
    QTest::newRow("zero-filled views only") << "Z Z" << -1;
    // The search stops at the first region with any game id. GBLE is then judged and refused, even
    // though a region with GALE comes after it.
    QTest::newRow("another game first is kept, not attached") << "G R" << -1;
}

// A region of the RAM's size that holds no game id is passed over for the next; the first
// that holds one is the RAM.
void TestDolphinAgent::viewsWithoutGame()
{
    QFETCH(QString, layout);
    QFETCH(int, taken);

    Rig rig;
    auto& process = rig.access->addEmulator("dolphin-emu", 4242, RamBase);
    // The rig's usual region goes, so that the layout describes all there is to find.
    process.regions.clear();
    std::vector<ScriptedProcessAccess::Image> images;
    const QStringList regions = layout.split(' ');
    for (int k = 0; k < regions.size(); ++k) {
        // Bases lie 0x4000000 apart, twice the RAM's size, so the views never touch. Region 1
        // starts at 0x104000000.
        const ProcessAccess::Address base = 0x100000000 + k * 0x4000000;
        process.regions.push_back({base, RamSize, ProcessAccess::RegionType::Mapped});
        // The region stays listed but gets no image behind it, which is what makes reading it
        // fail.
        if (regions[k] == "U")
            continue;
        // Left zero-filled unless a disc is written below; with four zero bytes where the disc ID
        // belongs, the view counts as holding no game.
        images.push_back({base, Bytes(RamSize)});
        const char* disc = regions[k] == "R" ? "GALE" : regions[k] == "G" ? "GBLE" : nullptr;
        if (disc) {
            std::memcpy(images.back().bytes.data(), disc, 4);
            images.back().bytes[7] = 2;
        }
    }
    process.images = std::move(images);

    const bool attached = rig.agent->attach();
    QCOMPARE(attached, taken >= 0);
    if (attached) {
        const ProcessAccess::Address base = 0x100000000 + taken * 0x4000000;
        QCOMPARE(rig.agent->ramBase, base);
        QCOMPARE(rig.agent->gameId.value.load(), 0x47414C45u);
        // The revision byte and the disc ID of the regions up to the RAM, nothing past it.
        const auto& reads = rig.access->reads;
        // Attaching ends with two reads in the chosen region, the revision byte and then the disc
        // ID. For "Z R" these are 0x104000007 and 0x104000000.
        QVERIFY(reads.size() >= 2);
        QCOMPARE(reads[reads.size() - 2].address, base + 7);
        QCOMPARE(reads.back().address, base);
        // A view above the RAM must not be looked at once the RAM has been found, as in "R Z".
        for (const auto& read : reads)
            QVERIFY(read.address < base + RamSize);
    }
    QCOMPARE(rig.access->openCount(), std::size_t(attached ? 1 : 0));
    QVERIFY(rig.messages.empty());
}

void TestDolphinAgent::failedAttachHoldsNothing_data()
{
    // The text picks the branch in the test below; the last row is handled by the final else.
    QTest::addColumn<QString>("failure");
    QTest::newRow("vanished before the open") << "vanished";
    QTest::newRow("no RAM region") << "no RAM";
    QTest::newRow("revision byte unreadable") << "revision";
    QTest::newRow("disc ID unreadable") << "disc";
    QTest::newRow("another disc") << "another disc";
    QTest::newRow("attached before") << "again";
}

void TestDolphinAgent::failedAttachHoldsNothing()
{
    QFETCH(QString, failure);
    Rig rig;
    auto& process = rig.emulator();
    // The process is still listed but can no longer be opened, as when it ends between the listing
    // and the open.
    if (failure == "vanished")
        process.openable = false;
    else if (failure == "no RAM")
        process.regions.front().type = ProcessAccess::RegionType::Private;
    else if (failure == "revision")
        rig.access->failing.push_back({RamBase + 7, 1});
    else if (failure == "disc")
        rig.access->failing.push_back({RamBase, 1});
    else if (failure == "another disc")
        rig.writeDisc("GBLE", 0);
    else
        QVERIFY(rig.agent->attach());

    // Here the first attach succeeded and holds a handle. Swapping the disc makes the second
    // attempt fail, and that attempt must give up the old handle as well as its own.
    const bool again = failure == "again";
    if (again) {
        rig.writeDisc("GBLE", 0); // every attempt opens afresh and lets go when it fails
    }
    QVERIFY(!rig.agent->attach());
    QCOMPARE(rig.access->openCount(), std::size_t(0));
    // Handle 0 is the agent's mark for holding no process, so it must be reset along with the
    // close.
    QCOMPARE(rig.agent->process, ProcessAccess::Handle(0));
    QVERIFY(rig.messages.empty());
}

void TestDolphinAgent::notElevated()
{
    Rig rig;
    rig.emulator();
    // The emulator is ready to be attached, so nothing but the missing rights can cause the
    // refusal.
    rig.access->elevated = false;
    QVERIFY(!rig.agent->attach());
    QCOMPARE(rig.messages, std::vector<std::string>{"You must be running as administrator"});
    QCOMPARE(rig.exitCodes, std::vector<int>{1});
    // The rights are checked first: the process table must not have been listed at all.
    QCOMPARE(rig.access->processListings, 0);
}

void TestDolphinAgent::readsEveryField_data()
{
    // One row per column of the address tables, so each version's offsets are used in a full read.
    QTest::addColumn<QByteArray>("disc");
    QTest::addColumn<int>("revision");
    QTest::addColumn<int>("version");
    QTest::newRow("revision 0") << QByteArray("GALE") << 0 << 0;
    QTest::newRow("revision 1") << QByteArray("GALE") << 1 << 1;
    QTest::newRow("revision 2") << QByteArray("GALE") << 2 << 2;
    QTest::newRow("PAL") << QByteArray("GALP") << 0 << 3;
}

void TestDolphinAgent::readsEveryField()
{
    QFETCH(QByteArray, disc);
    QFETCH(int, revision);
    QFETCH(int, version);

    Rig rig;
    rig.emulator(disc.constData(), revision);
    // The layout must use the same column the disc selects. The version check below would catch a
    // mismatch before the fields are compared.
    rig.writeGame(version);
    QVERIFY(rig.agent->attach());
    QCOMPARE(int(rig.agent->version.value), version);

    Game game;
    QVERIFY(rig.agent->read(&game));
    Rig::verifyGame(game);
}

void TestDolphinAgent::bulkReads_data()
{
    QTest::addColumn<QByteArray>("disc");
    QTest::addColumn<int>("version");
    QTest::addColumn<quint64>("padBase");
    QTest::addColumn<quint64>("blockBase");
    QTest::addColumn<int>("blockBytes");

    // The addresses are written out here and not taken from MemoryMap, so a wrong table entry
    // cannot confirm itself. The four PAL blocks make one read of 4 * 0xEA0 = 14976 bytes.
    QTest::newRow("PAL") << QByteArray("GALP") << 3 << quint64(0x4B313C) << quint64(0x443E20)
                         << 4 * 0xEA0;
    QTest::newRow("revision 2") << QByteArray("GALE") << 2 << quint64(0x4C1FAC) << quint64(0x453080)
                                << 4 * 0xE90;
}

void TestDolphinAgent::bulkReads()
{
    QFETCH(QByteArray, disc);
    QFETCH(int, version);
    QFETCH(quint64, padBase);
    QFETCH(quint64, blockBase);
    QFETCH(int, blockBytes);

    Rig rig;
    rig.emulator(disc.constData(), 2);
    rig.writeGame(version);
    QVERIFY(rig.agent->attach());
    // Drops the reads made while attaching, so that the indexes below count from the start of the
    // tick.
    rig.access->reads.clear();
    rig.access->batches.clear();

    Game game;
    QVERIFY(rig.agent->read(&game));
    const auto& reads = rig.access->reads;
    // Seven reads at fixed places, then four entity blocks and four fighter blocks. Indexes 0 to
    // 6, 7 to 10 and 11 to 14 below follow from this order.
    QCOMPARE(reads.size(), std::size_t(15));
    QCOMPARE(reads[0].address, RamBase + 7); // the revision byte
    QCOMPARE(reads[5].address, RamBase + padBase);
    // The four controller entries come in one read of 272 bytes, and the player blocks likewise in
    // one, instead of one read per field.
    QCOMPARE(reads[5].size, std::size_t(4 * 0x44));
    QCOMPARE(reads[6].address, RamBase + blockBase);
    QCOMPARE(reads[6].size, std::size_t(blockBytes));
    for (int i = 0; i < 4; ++i) {
        // For port 1 this is RamBase + 0x1000000, and its fighter block is at RamBase + 0x1100000.
        QCOMPARE(reads[7 + i].address, RamBase + entityPointer(i) - 0x80000000);
        QCOMPARE(reads[7 + i].size, std::size_t(0x48));
        QCOMPARE(reads[11 + i].address, RamBase + fighterPointer(i) - 0x80000000);
        QCOMPARE(reads[11 + i].size, std::size_t(0xD0));
    }
    // One batch per stage of the pointer chain: the fixed places, the entity blocks their
    // pointers name, the fighter blocks those name.
    QCOMPARE(rig.access->batches, (std::vector<std::size_t>{7, 4, 4}));
}

void TestDolphinAgent::blockPositions()
{
    // Port 3's buttons at buffer position 2 * 0x44 + 0x2 of the controller read (revision 2);
    // port 2's damage at + 0xD38 of its PAL block, 0xEA0 bytes after port 1's.
    Rig rig;
    rig.emulator("GALE", 2);
    // Works out as 0x4C2036. No whole game is written, so the pointers are null and the read must
    // still succeed.
    putBig(rig.ram(), 0x4C1FAC + 2 * 0x44 + 0x2, 0xBEEF, 2);
    QVERIFY(rig.agent->attach());
    Game game;
    QVERIFY(rig.agent->read(&game));
    QCOMPARE(game.player(2).buttons.value.load(), std::uint16_t(0xBEEF));
    // The neighbouring port stays at 0, which shows that the value did not land one entry too
    // early.
    QCOMPARE(game.player(1).buttons.value.load(), std::uint16_t(0));

    Rig pal;
    pal.emulator("GALP", 0);
    // Works out as 0x4459F8. A stride or a damage offset taken from another version would miss it.
    putBigFloat(pal.ram(), 0x443E20 + 0xEA0 + 0xD38, 87.5f);
    QVERIFY(pal.agent->attach());
    Game palGame;
    QVERIFY(pal.agent->read(&palGame));
    QCOMPARE(palGame.player(1).damage.value.load(), 87.5f);
}

void TestDolphinAgent::pointerConversion()
{
    Rig rig;
    rig.emulator("GALE", 0);
    // The other three ports keep null pointers, so this is the one entity block the tick can go on
    // to read.
    putBig(rig.ram(), 0x4510C0 + 0xB0, 0x81000000, 4); // port 1's entity
    QVERIFY(rig.agent->attach());
    rig.access->reads.clear();
    Game game;
    QVERIFY(rig.agent->read(&game));
    QCOMPARE(game.player(0).entity.value.load(), 0x1000000u);
    // Index 7 is the first read after the seven at fixed places. The stored 0x81000000 has become
    // the offset 0x1000000.
    QCOMPARE(rig.access->reads[7].address, RamBase + 0x1000000);
}

void TestDolphinAgent::changedFlags()
{
    Rig rig;
    Game game;
    QVERIFY(rig.attachedAndRead(game));

    // Nothing moved: every flag is rewritten to false, whether a handler took it or not.
    QVERIFY(rig.agent->read(&game));
    // The flags describe the latest read only; those set by the first read must not linger.
    QCOMPARE(changedCount(game), 0);

    // Address 0x453F9E, where the fixture had put 3 for port 2. One byte changes, so exactly one
    // flag may come up.
    putBig(rig.ram(), 0x453080 + 1 * 0xE90 + 0x8E, 1, 1); // port 2 loses stocks
    QVERIFY(rig.agent->read(&game));
    QCOMPARE(changedCount(game), 1);
    QVERIFY(game.player(1).stocks.changed);
    QCOMPARE(game.player(1).stocks.value.load(), std::uint8_t(1));
}

void TestDolphinAgent::nanDamageIsAlwaysAChange()
{
    Rig rig;
    rig.emulator("GALE", 2);
    rig.writeGame(2);
    // Written before attaching, so both reads below see the same bits.
    putBigFloat(rig.ram(), 0x453080 + 0xD28, std::numeric_limits<float>::quiet_NaN());
    QVERIFY(rig.agent->attach());
    Game game;
    QVERIFY(rig.agent->read(&game));
    // The second read is the one that matters. NaN compares unequal even to itself, so a
    // comparison of old and new value reports a change although the bytes are the same.
    QVERIFY(rig.agent->read(&game));
    QVERIFY(game.player(0).damage.changed);
    QVERIFY(std::isnan(game.player(0).damage.value.load()));
    // Ordinary damage is not flagged by the second read, so the flag above comes from the NaN and
    // not from the first read.
    QVERIFY(!game.player(1).damage.changed);
}

void TestDolphinAgent::strayPointers_data()
{
    QTest::addColumn<bool>("strayFighter"); // which pointer goes astray
    QTest::addColumn<quint32>("pointer");

    // Subtracting 0x80000000 from 0 wraps round to 0x80000000, far beyond the RAM, so a null
    // pointer can be refused by the same range check as any other.
    QTest::newRow("null entity") << false << quint32(0);
    QTest::newRow("entity below RAM") << false << quint32(0x7FFFFFF0);
    // Starts inside the RAM, but its 0x48 bytes would end at 0x82000008, eight bytes too far. The
    // end of the block has to be checked as well as its start.
    QTest::newRow("entity block past the end") << false << quint32(0x81FFFFC0);
    // Converts to 0x2000000, the first offset that is no longer in RAM.
    QTest::newRow("entity at the end") << false << quint32(0x82000000);
    QTest::newRow("entity far out") << false << quint32(0xFFFFFFFF);
    QTest::newRow("null fighter") << true << quint32(0);
    // The fighter block is 0xD0 bytes long and would end at 0x82000010, 16 bytes past the RAM.
    QTest::newRow("fighter block past the end") << true << quint32(0x81FFFF40);
}

void TestDolphinAgent::strayPointers()
{
    QFETCH(bool, strayFighter);
    QFETCH(quint32, pointer);

    Rig rig;
    Game game;
    QVERIFY(rig.attachedAndRead(game));

    // Port 4 goes astray; its position moves, which must not be seen through a bad pointer.
    if (strayFighter)
        putBig(rig.ram(), entityPointer(3) - 0x80000000 + 0x2C, pointer, 4);
    else
        putBig(rig.ram(), 0x453080 + 3 * 0xE90 + 0xB0, pointer, 4);
    // The real fighter block now holds 99. If the old pointer were still followed this tick, that
    // value would turn up in the record.
    putBigFloat(rig.ram(), fighterPointer(3) - 0x80000000 + MemoryMap::PositionX.offsets[2], 99.0f);
    putBig(rig.ram(), 0x453080 + 3 * 0xE90 + 0x8E, 0, 1); // the static block is still read
    rig.access->reads.clear();
    QVERIFY(rig.agent->read(&game));

    // Neither the start nor the end of any read may leave the RAM, whatever the pointer was.
    for (const auto& call : rig.access->reads) {
        QVERIFY(call.address >= RamBase);
        QVERIFY(call.address + call.size <= RamBase + RamSize);
    }
    const Player& port4 = game.player(3);
    QCOMPARE(port4.stocks.value.load(), std::uint8_t(0));
    // The position from the first read, -0.5, is kept, and its flag is false: a field that was not
    // read reports no change.
    QCOMPARE(port4.positionX.value.load(), -30.5f + 30);
    QVERIFY(!port4.positionX.changed);
    QVERIFY(!port4.actionState.changed);
    QCOMPARE(port4.actionState.value.load(), 0x23u);
    if (!strayFighter) {
        // The stray value itself is recorded in converted form, for example 0x80000000 for null.
        // What hung on it, the fighter pointer, keeps its last value.
        QCOMPARE(port4.entity.value.load(), quint32(pointer - 0x80000000));
        QCOMPARE(port4.fighter.value.load(), fighterPointer(3) - 0x80000000);
        QVERIFY(!port4.fighter.changed);
    }
    QCOMPARE(game.player(2).positionX.value.load(), -30.5f + 20); // the others as before
}

void TestDolphinAgent::failedBlockReadKeepsValues()
{
    Rig rig;
    Game game;
    QVERIFY(rig.attachedAndRead(game));

    // New buttons and a new character are put in place, but the controller read will fail. The
    // record should then take the character and not the buttons.
    putBig(rig.ram(), 0x4C1FAC + 0x2, 0x7777, 2);
    putBig(rig.ram(), 0x453080 + 0x4, 5, 4);
    // One unreadable byte at the start is enough to fail the whole read of the four controller
    // entries.
    rig.access->failing.push_back({RamBase + 0x4C1FAC, 1}); // controller entries
    rig.access->failing.push_back({RamBase + 0x49E750, 4}); // stage
    // Still a success: the revision byte can be read, so a failure at a single place does not
    // count as a lost game.
    QVERIFY(rig.agent->read(&game));
    QCOMPARE(game.player(0).buttons.value.load(), std::uint16_t(0x0103));
    QVERIFY(!game.player(0).buttons.changed);
    QCOMPARE(game.stage.value.load(), 0x1Fu);
    QVERIFY(!game.stage.changed);
    QCOMPARE(game.player(0).character.value.load(), 5u); // the next block still read
    QVERIFY(game.player(0).character.changed);
}

void TestDolphinAgent::failedStaticBlockReadKeepsValues()
{
    Rig rig;
    Game game;
    QVERIFY(rig.attachedAndRead(game));

    // The static blocks change, but their read fails; the blocks after them are still read.
    using namespace MemoryMap;
    // Port 2's block, at 0x453F10 for revision 2.
    const std::size_t block = BlockBase[2] + 1 * BlockStride[2];
    putBig(rig.ram(), block + Stocks.offsets[2], 0, 1);
    putBig(rig.ram(), block + Character.offsets[2], 25, 4);
    putBigFloat(rig.ram(), block + Damage.offsets[2], 99.0f);
    putBig(rig.ram(), block + Kills[3].offsets[2], 40, 4);
    // The controllers are a separate read, so this change has to come through in the same tick.
    putBig(rig.ram(), PadBase[2] + PadStride[2] + Buttons.offsets[2], 0x10, 2);
    // The bad byte lies in port 1's block, while the changes above are in port 2's. The four
    // blocks are one read, so all four ports keep their old values.
    rig.access->failing.push_back({RamBase + BlockBase[2] + 0x10, 1});
    QVERIFY(rig.agent->read(&game));

    for (int i = 0; i < 4; ++i) {
        const Player& p = game.players[i];
        QCOMPARE(p.character.value.load(), std::uint32_t(10 + i));
        QCOMPARE(p.entity.value.load(), entityPointer(i) - 0x80000000);
        QCOMPARE(p.suicides.value.load(), std::uint16_t(2 + i));
        QCOMPARE(p.stocks.value.load(), std::uint8_t(4 - i));
        QCOMPARE(p.damage.value.load(), 12.5f * (i + 1));
        for (int k = 0; k < 4; ++k)
            QCOMPARE(p.kills[k].value.load(), std::uint32_t(4 * i + k));
        for (const bool flag : {p.character.changed, p.entity.changed, p.suicides.changed,
                                p.stocks.changed, p.damage.changed, p.kills[0].changed,
                                p.kills[1].changed, p.kills[2].changed, p.kills[3].changed})
            QVERIFY(!flag);
        // The fighter blocks are still found through the pointers kept.
        QCOMPARE(p.positionX.value.load(), -30.5f + 10 * i);
    }
    QCOMPARE(game.player(1).buttons.value.load(), std::uint16_t(0x10));
    QVERIFY(game.player(1).buttons.changed);

    // The next good read takes the new values.
    rig.access->failing.clear();
    // Because the old values were kept, the comparison still sees stocks go from 3 to 0 and raises
    // the flag now; the change is late but not lost.
    QVERIFY(rig.agent->read(&game));
    QCOMPARE(game.player(1).stocks.value.load(), std::uint8_t(0));
    QVERIFY(game.player(1).stocks.changed);
    QCOMPARE(game.player(1).kills[3].value.load(), 40u);
}

void TestDolphinAgent::emulatorEnded()
{
    Rig rig;
    Game game;
    QVERIFY(rig.attachedAndRead(game));

    // The process stays in the table but has ended. The read must notice this, say so once and let
    // go of the handle.
    rig.access->table.front().running = false;
    QVERIFY(!rig.agent->read(&game));
    QCOMPARE(rig.messages, std::vector<std::string>{EmulatorClosed});
    QCOMPARE(rig.access->openCount(), std::size_t(0));
    Rig::verifyGame(game); // left as it was; the tracker resets it

    rig.access->table.clear();
    // Looking for an emulator that is not there is the normal waiting state, so the message count
    // stays at one.
    QVERIFY(!rig.agent->attach());
    QCOMPARE(rig.messages.size(), std::size_t(1));
    // Losing the emulator must not ask the program to quit, unlike the missing rights in
    // notElevated.
    QVERIFY(rig.exitCodes.empty());
}

// The emulator ends during a tick and its process id goes to another program, whose memory
// the tick's reads reach: not one of those bytes is taken, whichever stage they fed.
void TestDolphinAgent::nothingTakenFromAReusedId_data()
{
    QTest::addColumn<bool>("sameDisc"); // the other program's bytes pass the version check
    QTest::newRow("same disc and revision") << true;
    QTest::newRow("another revision") << false;
}

void TestDolphinAgent::nothingTakenFromAReusedId()
{
    QFETCH(bool, sameDisc);
    Rig rig;
    Game game;
    QVERIFY(rig.attachedAndRead(game));

    // The pair of flags stands for an id that still answers reads although the emulator behind it
    // has ended, so successful reads alone prove nothing.
    rig.access->table.front().running = false;
    rig.access->table.front().idReused = true;
    auto& bytes = rig.ram();
    // On a live process another revision would detach silently. Here the closed message is still
    // expected, so the end of the process has to take precedence over the version check.
    if (!sameDisc)
        rig.writeDisc("GALE", 1);
    // Stocks come with the first stage of reads and the action state with the last, so values
    // taken too early at either end would show in verifyGame.
    for (int i = 0; i < 4; ++i) {
        using namespace MemoryMap;
        putBig(bytes, BlockBase[2] + i * BlockStride[2] + Stocks.offsets[2], 9, 1);
        const std::size_t fighter = fighterPointer(i) - 0x80000000;
        putBig(bytes, fighter + ActionState.offsets[2], 0x99, 4);
    }
    putBig(bytes, MemoryMap::Stage.offsets[2], 0x05, 4);
    QVERIFY(!rig.agent->read(&game));
    QCOMPARE(rig.messages, std::vector<std::string>{EmulatorClosed});
    QCOMPARE(rig.access->openCount(), std::size_t(0));
    Rig::verifyGame(game);
    // The other program's revision byte must not have replaced the version either.
    QCOMPARE(int(rig.agent->version.value), 2);
}

void TestDolphinAgent::versionChangeDetachesSilently()
{
    Rig rig;
    rig.emulator("GALE", 0);
    rig.writeGame(0);
    QVERIFY(rig.agent->attach());
    Game game;
    QVERIFY(rig.agent->read(&game));

    // The RAM stays at the same base and readable; the revision byte read at the start of each
    // tick is what gives the change away.
    rig.writeDisc("GALE", 1);
    rig.writeGame(1);
    QVERIFY(!rig.agent->read(&game));
    QVERIFY(rig.messages.empty());
    QCOMPARE(rig.access->openCount(), std::size_t(0));

    QVERIFY(rig.agent->attach());
    QCOMPARE(int(rig.agent->version.value), 1);
    // A new record, so the values checked can only come from the layout of revision 1.
    Game fresh;
    QVERIFY(rig.agent->read(&fresh));
    Rig::verifyGame(fresh);
}

void TestDolphinAgent::palIgnoresRevisionByte()
{
    Rig rig;
    rig.emulator("GALP", 0);
    QVERIFY(rig.agent->attach());
    // Without the exception for PAL, a revision byte of 2 would look like a change from version 3
    // to version 2 and detach.
    rig.writeDisc("GALP", 2);
    Game game;
    QVERIFY(rig.agent->read(&game));
    QCOMPARE(int(rig.agent->version.value), 3);
}

void TestDolphinAgent::stoppedGameLetsGoAfterOneSecond()
{
    using std::chrono::milliseconds;
    Rig rig;
    Game game;
    QVERIFY(rig.attachedAndRead(game));
    // One flag has been taken by a handler and the others have not; after the failed read they
    // must be false alike.
    takeChanged(game.stage);

    // The user stops the game: the RAM is gone, the emulator runs on.
    rig.access->failing.push_back({RamBase, RamSize});
    // The first failure starts the second and still returns true, with the record left untouched.
    QVERIFY(rig.agent->read(&game));
    QCOMPARE(changedCount(game), 0);
    Rig::verifyGame(game);
    rig.now += milliseconds(999);
    QVERIFY(rig.agent->read(&game));
    QCOMPARE(changedCount(game), 0);
    QCOMPARE(rig.access->openCount(), std::size_t(1));
    // Exactly 1000 ms after the first failure the agent lets go, so the limit itself already
    // counts as over.
    rig.now += milliseconds(1);
    QVERIFY(!rig.agent->read(&game));
    QVERIFY(rig.messages.empty());
    QCOMPARE(rig.access->openCount(), std::size_t(0));

    // The next game's RAM is found again.
    rig.access->failing.clear();
    // Attaching works at once, without the clock moving on: the failed second leaves no waiting
    // time behind.
    QVERIFY(rig.agent->attach());
    QVERIFY(rig.agent->read(&game));
}

void TestDolphinAgent::stoppedThenExitedShowsOneMessage()
{
    Rig rig;
    rig.emulator();
    QVERIFY(rig.agent->attach());
    Game game;
    QVERIFY(rig.agent->read(&game));

    // The emulator unmaps its RAM a moment before it exits.
    rig.access->failing.push_back({RamBase, RamSize});
    // Within the second an unreadable RAM could still mean a stopped game, so nothing is shown
    // yet.
    QVERIFY(rig.agent->read(&game));
    QVERIFY(rig.messages.empty());
    rig.access->table.front().running = false;
    // The end of the process is noticed without waiting for the second to run out, and it gives
    // the one message.
    QVERIFY(!rig.agent->read(&game));
    QCOMPARE(rig.messages, std::vector<std::string>{EmulatorClosed});
    QCOMPARE(rig.access->openCount(), std::size_t(0));
}

void TestDolphinAgent::goodReadStartsTheSecondAgain()
{
    using std::chrono::milliseconds;
    Rig rig;
    Game game;
    QVERIFY(rig.attachedAndRead(game));

    rig.access->failing.push_back({RamBase, RamSize});
    QVERIFY(rig.agent->read(&game));
    rig.now += milliseconds(800);
    rig.access->failing.clear();
    // This good read at 800 ms has to forget the earlier failure.
    QVERIFY(rig.agent->read(&game));

    // Failing again: the second counts from here, not from the first failure.
    rig.access->failing.push_back({RamBase, RamSize});
    QVERIFY(rig.agent->read(&game));
    // Now at 1799 ms, well over a second after the first failure but 999 ms after the latest one,
    // so the process is still held. The next millisecond completes the second.
    rig.now += milliseconds(999);
    QVERIFY(rig.agent->read(&game));
    QCOMPARE(rig.access->openCount(), std::size_t(1));
    rig.now += milliseconds(1);
    QVERIFY(!rig.agent->read(&game));
    QCOMPARE(rig.access->openCount(), std::size_t(0));
}

void TestDolphinAgent::discAfterAStoppedGame_data()
{
    // In most rows that expect a detach, the next disc maps to the same version as the attached
    // one, so the revision check cannot tell them apart. Only reading the disc ID again after the
    // stop can.
    QTest::addColumn<QByteArray>("attachedDisc");
    QTest::addColumn<int>("attachedRevision");
    QTest::addColumn<bool>("stopped"); // the RAM was unreadable for a moment in between
    QTest::addColumn<QByteArray>("nextDisc");
    QTest::addColumn<int>("nextRevision");
    QTest::addColumn<bool>("kept");

    QTest::newRow("the same disc again")
        << QByteArray("GALE") << 2 << true << QByteArray("GALE") << 2 << true;
    QTest::newRow("the same PAL disc again")
        << QByteArray("GALP") << 0 << true << QByteArray("GALP") << 0 << true;
    QTest::newRow("another game of the same revision")
        << QByteArray("GALE") << 2 << true << QByteArray("GMSE") << 2 << false;
    // GALJ with revision 1 would be accepted by a new attach and uses the same addresses, yet it
    // is another disc and must end the current attachment.
    QTest::newRow("another region of the game")
        << QByteArray("GALE") << 1 << true << QByteArray("GALJ") << 1 << false;
    QTest::newRow("PAL attached, another PAL game")
        << QByteArray("GALP") << 0 << true << QByteArray("GMSP") << 0 << false;
    // PAL ignores the revision byte, so the ID is what shows that the addresses no longer fit.
    QTest::newRow("PAL attached, the game of another region")
        << QByteArray("GALP") << 0 << true << QByteArray("GALE") << 0 << false;
    // While the RAM stays readable the disc ID is the one read when attaching.
    QTest::newRow("no stop in between")
        << QByteArray("GALE") << 2 << false << QByteArray("GMSE") << 2 << true;
}

void TestDolphinAgent::discAfterAStoppedGame()
{
    QFETCH(QByteArray, attachedDisc);
    QFETCH(int, attachedRevision);
    QFETCH(bool, stopped);
    QFETCH(QByteArray, nextDisc);
    QFETCH(int, nextRevision);
    QFETCH(bool, kept);

    Rig rig;
    rig.emulator(attachedDisc.constData(), attachedRevision);
    QVERIFY(rig.agent->attach());
    Game game;
    QVERIFY(rig.agent->read(&game));

    if (stopped) {
        // The user stops the game and starts the next one within the second.
        rig.access->failing.push_back({RamBase, RamSize});
        // One failed read is enough to make the agent distrust the disc. The clock stands still,
        // so the process is not let go for the time that has passed.
        QVERIFY(rig.agent->read(&game));
        rig.access->failing.clear();
    }
    rig.writeDisc(nextDisc.constData(), nextRevision);
    // The first good read after the stop decides: true keeps the process, false has already closed
    // it.
    QCOMPARE(rig.agent->read(&game), kept);
    QVERIFY(rig.messages.empty()); // silently, either way
    QCOMPARE(rig.access->openCount(), std::size_t(kept ? 1 : 0));
    // A fresh attach accepts the games that start with GAL and refuses GMSE and GMSP. The game id
    // holds the new disc in both cases, for example 0x474D5345 for GMSE.
    if (!kept) {
        // The next attempt judges the new disc afresh.
        QCOMPARE(rig.agent->attach(), nextDisc.startsWith("GAL"));
        QCOMPARE(rig.agent->gameId.value.load(),
                 qFromBigEndian<quint32>(reinterpret_cast<const uchar*>(nextDisc.constData())));
    }
}

// Makes a main() without an application object, since the tests call the agent directly and need
// no event loop. The moc file below is included because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_APPLESS_MAIN(TestDolphinAgent)
#include "tst_dolphinagent.moc"
