// Recording and replaying the agent's reads without any process: the agent against a scripted
// process table, recorded through a session, then the same agent type fed from the file; the
// file format cut at every byte; the reader's refusals; the block history; the file names.
#include "emulator/DolphinAgent.h"
#include "game/Game.h"
#include "recording/BlockHistory.h"
#include "recording/RecordReader.h"
#include "recording/RecordWriter.h"
#include "recording/RecordingSession.h"
#include "recording/ReplayNotifier.h"
#include "recording/ReplayProcessAccess.h"
#include "tests/emulator/ScriptedProcessAccess.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <functional>

namespace {

// Where the scripted emulator's RAM begins; the ranges made to fail are counted from here.
constexpr ProcessAccess::Address RamBase = 0x7f0000000000;
// Used both as the revision byte in RAM and as the index into the MemoryMap tables, so the two
// agree.
constexpr int Version = 2;

using Frame = RecordingFormat::Frame;
using Status = RecordReader::Status;

// A notifier whose box lets the test act while it is "open", as a user would.
class ActingNotifier final : public AgentNotifier
{
public:
    explicit ActingNotifier(std::function<void(const char*)> whileOpen)
        : whileOpen(std::move(whileOpen))
    {}
    // The callback runs before showError() returns, so what it does to the session falls inside
    // the box being recorded.
    void showError(const char* text) override { whileOpen(text); }
    void exitProcess(int) override {}

private:
    std::function<void(const char*)> whileOpen;
};

// Hands on every box with another text: what an earlier version showed, as its recordings
// hold it.
class RewordingNotifier final : public AgentNotifier
{
public:
    RewordingNotifier(std::unique_ptr<AgentNotifier> inner, std::string text)
        : inner(std::move(inner)), text(std::move(text))
    {}
    // Placed in front of the session's notifier, it makes the recording hold the new text while
    // the agent showed its own.
    void showError(const char*) override { inner->showError(text.c_str()); }
    void exitProcess(int code) override { inner->exitProcess(code); }

private:
    std::unique_ptr<AgentNotifier> inner;
    std::string text;
};

// Everything the handlers read from the record, as text, to compare a tick live and replayed.
QString fingerprint(const Game& game)
{
    QString text = QStringLiteral("%1 %2 %3 %4")
                       .arg(game.stage.value.load())
                       .arg(game.secondsLeft.value.load())
                       .arg(game.menu.value.load())
                       .arg(game.paused.value.load());
    for (const Player& p : game.players) {
        // The changed flag is included so that a replay must notice the new damage on the same
        // tick, not merely reach the same value.
        text += QStringLiteral(" | %1 %2 %3 %4 %5 %6 %7 %8 %9")
                    .arg(p.buttons.value.load())
                    .arg(p.character.value.load())
                    .arg(p.stocks.value.load())
                    .arg(double(p.damage.value.load()))
                    .arg(p.killTotal())
                    .arg(p.actionState.value.load())
                    .arg(double(p.positionX.value.load()))
                    .arg(double(p.heightA.value.load()))
                    .arg(p.damage.changed ? 1 : 0);
    }
    return text;
}

// Fills RAM with a game state that depends on the tick and on addresses left from earlier ticks
// only. Each port's block points to an entity, which points to a fighter, so the agent has to
// follow two pointers. For port 4 at tick 3 the entity is 0x81000000 + 0x300 + 0xC00 = 0x81000F00.
void writeGame(Bytes& ram, int tick)
{
    using namespace MemoryMap;
    const int v = Version;
    putBig(ram, Stage.offsets[v], 0x1F, 4);
    putBig(ram, SecondsLeft.offsets[v], 300 - tick / 60, 4);
    putBig(ram, Menu.offsets[v], 0x80, 1);
    for (int i = 0; i < 4; ++i) {
        const std::size_t pad = PadBase[v] + i * PadStride[v];
        putBig(ram, pad + Buttons.offsets[v], (tick * (i + 1)) & 0xFFFF, 2);
        const std::size_t block = BlockBase[v] + i * BlockStride[v];
        putBig(ram, block + Character.offsets[v], 10 + i, 4);
        // Port 4's pointer wanders, so that blocks at new places are recorded too.
        const std::uint32_t entity = 0x81000000 + i * 0x100 + (i == 3 ? (tick % 5) * 0x400 : 0);
        putBig(ram, block + Entity.offsets[v], entity, 4);
        // Stays between 1 and 4: at tick 80 port 4 gets 4 - (2 + 3) % 4 = 3.
        putBig(ram, block + Stocks.offsets[v], 4 - (tick / 40 + i) % 4, 1);
        putBigFloat(ram, block + Damage.offsets[v], 0.5f * float(tick % 97) * float(i + 1));
        const std::uint32_t fighter = 0x81100000 + i * 0x1000;
        // The pointers stored in RAM count from 0x80000000, while ram is indexed from 0, so the
        // base comes off for the place but not for the value.
        putBig(ram, entity - 0x80000000 + Fighter.offsets[v], fighter, 4);
        putBig(ram, fighter - 0x80000000 + ActionState.offsets[v], 0x20 + (tick + i) % 7, 4);
        putBigFloat(ram, fighter - 0x80000000 + PositionX.offsets[v], float(tick % 50) - 25.f * i);
        putBigFloat(ram, fighter - 0x80000000 + HeightA.offsets[v], float(tick % 13) * 0.25f);
    }
}

// A file that cannot be opened gives an empty array, which the comparisons that follow then
// reject.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Reads until something other than a frame comes and counts the frames, the End frame among them.
// A refused header also returns Broken, with 0 frames; only then is refusal written, so the caller
// sets it beforehand.
Status readCut(const QByteArray& bytes, int* frames, RecordReader::Refusal* refusal = nullptr)
{
    RecordReader reader;
    *frames = 0;
    if (!reader.openBytes(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                          std::size_t(bytes.size()))) {
        if (refusal)
            *refusal = reader.refusal();
        return Status::Broken;
    }
    Status status;
    while ((status = reader.next()) == Status::Frame)
        ++*frames;
    return status;
}

} // namespace

class Recording : public QObject
{
    Q_OBJECT

private slots:
    void replaysWhatWasRead_data();
    void replaysWhatWasRead();
    void cutAtEveryByte();
    void refusals_data();
    void refusals();
    void blockHistory();
    void fileNames();
};

void Recording::replaysWhatWasRead_data()
{
    // The emulator-lost box's text in the recording: as this version shows it, or as an
    // earlier one did, which replays alike.
    QTest::addColumn<QByteArray>("recordedBox");
    // False where the replay must stop with a mismatch at the box.
    QTest::addColumn<bool>("replays");
    // An empty text leaves the box as the agent words it.
    QTest::newRow("this version's box") << QByteArray() << true;
    QTest::newRow("an earlier version's box") << QByteArray("ABC") << true;
    QTest::newRow("another box") << QByteArray("Something else") << false;
}

// Records 300 ticks and the loss of the emulator, then runs a second agent from the file and
// compares every tick's fingerprint. The last tick also checks the box and what the user did while
// it was open.
void Recording::replaysWhatWasRead()
{
    QFETCH(QByteArray, recordedBox);
    QFETCH(bool, replays);
    QTemporaryDir folder;
    // Moved by hand and read by reference in both the session's and the agent's clock, so the
    // recorded times are exact.
    std::chrono::steady_clock::time_point now{};
    RecordingSession session(
        folder.path().toStdString(), "9.9", [&] { return now; },
        [] { return std::int64_t(1797434056000); });
    QVERIFY(session.prepare());

    auto scripted = std::make_unique<ScriptedProcessAccess>();
    // Ownership moves on into the agent below; this pointer lets the test go on changing RAM and
    // making reads fail.
    ScriptedProcessAccess* access = scripted.get();
    auto& process = access->addEmulator("dolphin-emu", 4242, RamBase);
    Bytes& ram = access->ram(process);
    // The game's id and its revision byte have to be in place before attach() reads them.
    std::memcpy(ram.data(), "GALE", 4);
    ram[7] = Version;
    writeGame(ram, 0);

    // While the emulator-lost box is open the user types a name and presses Reset.
    auto notifier = std::make_unique<ActingNotifier>([&](const char*) {
        // Called in the middle of the last tick, so these two come back through the script's user
        // action and not as a Name frame.
        session.name(2, "Zoë");
        session.reset();
    });
    std::unique_ptr<AgentNotifier> recorded = session.wrap(std::move(notifier));
    // The order of wrapping matters: the rewording has to sit outside the session's recorder, or
    // the file would hold the agent's own text.
    if (!recordedBox.isEmpty())
        recorded =
            std::make_unique<RewordingNotifier>(std::move(recorded), recordedBox.toStdString());
    // Notifier, process access and clock all pass through the session; an input left out would be
    // missing from the replay.
    DolphinAgent live(std::move(recorded), session.wrap(std::move(scripted)),
                      session.wrap(DolphinAgent::Clock([&] { return now; })));
    // Given before the attach, so it is stored in the Attach frame and does not appear among the
    // Name frames.
    session.name(1, "before");
    session.beginAttach();
    QVERIFY(live.attach());
    session.endAttach(true);
    QVERIFY(session.isRecording());

    Game game;
    QStringList seen;
    constexpr int Ticks = 300;
    for (int tick = 0; tick < Ticks; ++tick) {
        now += std::chrono::milliseconds(16);
        writeGame(ram, tick);
        // A stretch where the revision byte cannot be read: the agent asks its clock.
        access->failing.clear();
        // Ten ticks of 16 ms, 160 ms in all, during which read() must still succeed. The clear()
        // above ends the stretch at tick 110.
        if (tick >= 100 && tick < 110)
            access->failing.push_back({RamBase + 7, 1});
        // Typed between two ticks, so it gets a Name frame of its own.
        if (tick == 150)
            session.name(3, "typed");
        // The begin and end calls must enclose the read, since the agent's reads between them make
        // up one Tick frame.
        session.beginTick();
        QVERIFY(live.read(&game));
        session.endTick(true);
        seen << fingerprint(game);
    }
    // The emulator ends: its box, then the end of the file.
    process.running = false;
    // Covers 32 MB from the start of RAM, so every read there fails. The clock is not moved for
    // this tick, which the check of the recorded times below allows for.
    access->failing.push_back({RamBase, 0x2000000});
    session.beginTick();
    QVERIFY(!live.read(&game));
    // Passing false ends the recording, so no finish() is needed here.
    session.endTick(false);
    QVERIFY(!session.isRecording());
    // Comes before the folder is listed, so that the session's file work is done by then.
    session.sync();
    const QStringList files = QDir(folder.path()).entryList(QDir::Files);
    QCOMPARE(files, QStringList{"2026-12-16T15-14-16Z.rsrec"});

    // The replay: the same kind of agent, answered from the file.
    RecordReader reader;
    QVERIFY(reader.open(folder.filePath(files.first()).toStdString()));
    QCOMPARE(reader.programVersion(), std::string("9.9"));
    QCOMPARE(reader.startUtcMs(), std::int64_t(1797434056000));
    ReplayScript script;
    QStringList actions;
    // Gathers what the user did during a box, in the order the script plays it back.
    script.setUserAction([&](RecordingFormat::Item kind, int player, const std::string& text) {
        actions << (kind == RecordingFormat::Item::Reset
                        ? QStringLiteral("reset")
                        : QStringLiteral("%1 %2").arg(player).arg(QString::fromStdString(text)));
    });
    // All three inputs now come from the script, so no process is touched. The clock starts from
    // the same zero time point as the live one did.
    DolphinAgent replayed(std::make_unique<ReplayNotifier>(script),
                          std::make_unique<ReplayProcessAccess>(script),
                          [&] { return script.clock(std::chrono::steady_clock::time_point{}); });
    QCOMPARE(reader.next(), Status::Frame);
    QCOMPARE(reader.kind(), Frame::Attach);
    // The payload opens with the time, 0 as the clock has not moved yet, then one name for each of
    // the four ports. What is left is the agent's reads.
    RecordIn in(reader.payload().data(), reader.payload().size());
    QCOMPARE(in.number(), 0u);
    QCOMPARE(in.text(100), std::string("before"));
    for (int k = 1; k < 4; ++k)
        QCOMPARE(in.text(100), std::string());
    // left() counts the unread bytes, so this range starts right behind the names.
    script.begin({reader.payload().end() - std::ptrdiff_t(in.left()), reader.payload().end()});
    QVERIFY(replayed.attach());
    script.end();
    QCOMPARE(QString::fromStdString(script.mismatch()), QString());

    Game copy;
    int tick = 0;
    QStringList names;
    for (;;) {
        const Status status = reader.next();
        if (status != Status::Frame)
            QFAIL("the recording ends before its End frame");
        if (reader.kind() == Frame::End)
            break;
        if (reader.kind() == Frame::Name) {
            // The name's text starts after the first two bytes of the payload.
            names << QString::fromUtf8(reinterpret_cast<const char*>(reader.payload().data()) + 2,
                                       int(reader.payload().size()) - 2);
            continue;
        }
        QCOMPARE(reader.kind(), Frame::Tick);
        RecordIn tickIn(reader.payload().data(), reader.payload().size());
        // Microseconds since the start: 16000 for tick 0 and 4800000 for tick 299. The tick that
        // loses the emulator repeats 4800000, hence the min().
        QCOMPARE(tickIn.number(), std::uint64_t(16000 * std::min(tick + 1, Ticks)));
        script.begin(
            {reader.payload().end() - std::ptrdiff_t(tickIn.left()), reader.payload().end()});
        const bool attached = replayed.read(&copy);
        script.end();
        // The box comes only on the last tick, so even the row with the foreign text must replay
        // all 300 ticks before it without a mismatch.
        if (tick == Ticks && !replays) {
            QVERIFY2(script.mismatch().find("another message") != std::string::npos,
                     script.mismatch().c_str());
            return;
        }
        QCOMPARE(QString::fromStdString(script.mismatch()), QString());
        if (tick < Ticks) {
            QVERIFY(attached);
            QCOMPARE(fingerprint(copy), seen[tick]);
        } else {
            QVERIFY(!attached);
        }
        ++tick;
    }
    // The 300 game ticks and the one that lost the emulator.
    QCOMPARE(tick, Ticks + 1);
    // "before" was in the Attach frame and "Zoë" came during the box, so only "typed" has a frame
    // here.
    QCOMPARE(names, QStringList{"typed"});
    QCOMPARE(actions, (QStringList{"2 Zoë", "reset"}));
    QCOMPARE(reader.next(), Status::Finished);
}

// A recording may end anywhere when the program dies; whatever was flushed must still be readable,
// and nothing half written may count as a frame.
void Recording::cutAtEveryByte()
{
    // Frames of every size, each flushed: a cut keeps exactly the frames flushed before it.
    QTemporaryDir folder;
    const std::string path = folder.filePath("cut.rsrec").toStdString();
    RecordWriter writer;
    QVERIFY(writer.open(path, "1.0", 0));
    // Taken before the first frame, so it is the length of the header alone.
    const std::uint64_t header = writer.bytesWritten();
    std::vector<std::uint64_t> flushedAt;
    // The fixed seed gives the same payloads on every run, so a failing cut can be repeated.
    QRandomGenerator random(23);
    for (int k = 0; k < 40; ++k) {
        // Sizes run from 0 to 4 bytes, with 300 at k = 3, 10, 17 and so on, a size that does not
        // fit in one byte.
        std::vector<std::uint8_t> payload(std::size_t(k % 7 == 3 ? 300 : k % 5));
        for (auto& byte : payload)
            byte = std::uint8_t(random.bounded(256));
        writer.frame(k % 2 ? Frame::Tick : Frame::Name, payload);
        writer.flush();
        // Entry k is the file's length once k + 1 frames are complete.
        flushedAt.push_back(writer.bytesWritten());
    }
    writer.frame(Frame::End, {0});
    writer.close();
    const QByteArray whole = readAll(QString::fromStdString(path));
    QCOMPARE(std::uint64_t(whole.size()) >= flushedAt.back(), true);

    // Includes the full length, the one cut that must give Finished.
    for (int cut = 0; cut <= whole.size(); ++cut) {
        int frames = 0;
        RecordReader::Refusal refusal = RecordReader::Refusal::None;
        const Status status = readCut(whole.left(cut), &frames, &refusal);
        // Two refusals are allowed, as the cut may fall inside the magic or behind it.
        if (std::uint64_t(cut) < header) {
            QVERIFY2(status == Status::Broken && (refusal == RecordReader::Refusal::HeaderCut ||
                                                  refusal == RecordReader::Refusal::NotRecording),
                     qPrintable(QString::number(cut)));
            continue;
        }
        // The 40 frames and the End frame.
        if (cut == whole.size()) {
            QCOMPARE(status, Status::Finished);
            QCOMPARE(frames, 41);
            continue;
        }
        // Counts the frames that end at or before the cut: a cut exactly at flushedAt[0] expects
        // 1, one byte earlier 0. Cuts inside the End frame expect 40.
        int expected = 0;
        while (expected < int(flushedAt.size()) &&
               flushedAt[std::size_t(expected)] <= std::uint64_t(cut))
            ++expected;
        QVERIFY2(status == Status::Truncated, qPrintable(QString::number(cut)));
        QVERIFY2(frames == expected, qPrintable(QStringLiteral("cut at %1: %2 frames, %3 flushed")
                                                    .arg(cut)
                                                    .arg(frames)
                                                    .arg(expected)));
    }
}

void Recording::refusals_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("refusal");
    // Is -1 where the file is refused on opening, since no frame is read then.
    QTest::addColumn<int>("status");

    QTemporaryDir folder;
    const std::string path = folder.filePath("good.rsrec").toStdString();
    {
        // Nothing calls close() here; the writer's end with this scope finishes the file before it
        // is read back.
        RecordWriter writer;
        writer.open(path, "1.0", 0);
        writer.frame(Frame::Tick, {1, 2, 3});
        writer.frame(Frame::End, {0});
    }
    const QByteArray good = readAll(QString::fromStdString(path));
    QByteArray later = good;
    // The first byte behind the eight-byte magic is the format's version.
    later[8] = 2;
    // Ends right after the three bytes, yet must be refused as broken and not as cut: the length
    // is judged before the missing bytes are.
    QByteArray longHeader = good.left(10) + QByteArray("\xFF\xFF\x01", 3);

    // Gives the bytes of a recording with a single frame and no End frame. Each call uses the same
    // file name, so the last file is removed first. close() is explicit because the file is read
    // while the writer still exists.
    const auto frameFile = [&](Frame kind, std::size_t size) {
        const std::string name = folder.filePath("frame.rsrec").toStdString();
        QFile::remove(QString::fromStdString(name));
        RecordWriter writer;
        writer.open(name, "1.0", 0);
        writer.frame(kind, std::vector<std::uint8_t>(size, 7));
        writer.close();
        return readAll(QString::fromStdString(name));
    };
    // A frame head that claims more than a frame may hold.
    QByteArray huge = frameFile(Frame::Tick, RecordingFormat::MaxFrameBytes + 1);

    using R = RecordReader::Refusal;
    QTest::newRow("good") << good << int(R::None) << int(Status::Finished);
    QTest::newRow("empty") << QByteArray() << int(R::NotRecording) << -1;
    QTest::newRow("text") << QByteArray("hello, world\n") << int(R::NotRecording) << -1;
    // The length is given because the bytes contain NULs.
    QTest::newRow("gzip") << QByteArray("\x1f\x8b\x08\0\0\0\0\0", 8) << int(R::NotRecording) << -1;
    QTest::newRow("magic alone") << good.left(8) << int(R::HeaderCut) << -1;
    QTest::newRow("later version") << later << int(R::LaterVersion) << -1;
    QTest::newRow("header too long") << longHeader << int(R::HeaderBroken) << -1;
    // A frame of unknown kind stops the reading; it is not skipped.
    QTest::newRow("unknown frame")
        << frameFile(Frame(99), 3) << int(R::None) << int(Status::Broken);
    QTest::newRow("frame too large") << huge << int(R::None) << int(Status::Broken);
    // The frame itself is sound, so only the missing End frame makes the difference between
    // Truncated and Finished.
    QTest::newRow("no End frame") << frameFile(Frame::Tick, 3) << int(R::None)
                                  << int(Status::Truncated);
    QTest::newRow("garbage after the header")
        << good.left(good.indexOf("1.0") + 12) + QByteArray(64, '\xA5') << int(R::None)
        << int(Status::Broken);
}

void Recording::refusals()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, refusal);
    QFETCH(int, status);

    RecordReader reader;
    const bool opened = reader.openBytes(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                         std::size_t(bytes.size()));
    QCOMPARE(int(reader.refusal()), refusal);
    QCOMPARE(opened, refusal == int(RecordReader::Refusal::None));
    if (!opened) {
        QVERIFY(!reader.error().empty());
        return;
    }
    Status last;
    int frames = 0;
    // The bound turns a reader that finds frames without end into a failed comparison instead of a
    // hang.
    while ((last = reader.next()) == Status::Frame && frames < 100)
        ++frames;
    QCOMPARE(int(last), status);
    // Broken has to come with a text to show, as a refused header does above.
    if (last == Status::Broken)
        QVERIFY(!reader.error().empty());
}

void Recording::blockHistory()
{
    // Sparse changes over many rounds come back byte for byte.
    BlockHistory writer;
    BlockHistory reader;
    QRandomGenerator random(5);
    std::vector<std::uint8_t> block(4000, 0);
    for (int round = 0; round < 200; ++round) {
        // From 0 to 8 bytes change, so rounds such as 9 and 18 also cover a block that stayed the
        // same.
        for (int k = 0; k < round % 9; ++k)
            block[std::size_t(random.bounded(4000))] = std::uint8_t(random.bounded(256));
        RecordOut out;
        writer.encode(0x1000, block.data(), block.size(), out);
        RecordIn in(out.bytes.data(), out.bytes.size());
        std::vector<std::uint8_t> copy(block.size());
        QVERIFY(reader.decode(0x1000, copy.data(), copy.size(), in));
        // Decoding must use up exactly what was encoded, as other items may follow in the same
        // payload.
        QVERIFY(in.atEnd());
        QVERIFY(copy == block);
        // The first round has no earlier block to build on. Afterwards the size must follow the
        // changes: round 8 has at most 8 of them and must stay below 2 + 4 * 9 + 2 = 40 bytes,
        // against 4000 for the block.
        if (round > 0)
            QVERIFY(out.bytes.size() < 2 + 4 * std::size_t(round % 9 + 1) + 2);
    }

    // Runs that pass the block's end, or that cover nothing, are refused.
    for (const std::vector<std::uint8_t>& bad :
         {std::vector<std::uint8_t>{10, 0}, {0, 0}, {2, 1, 9}, {}}) {
        // A new history for each case, so that no refused input affects the next. The block has 4
        // bytes, which the 10 in the first case already passes.
        BlockHistory fresh;
        RecordIn in(bad.data(), bad.size());
        std::uint8_t out[4];
        QVERIFY(!fresh.decode(0, out, sizeof out, in));
    }
}

// Checks that the file is named after its UTC start and takes the series id into its name once
// that is known.
void Recording::fileNames()
{
    QTemporaryDir folder;
    // Neither folder exists yet, so prepare() has to make both.
    RecordingSession session(folder.filePath("new/sub").toStdString(), "1.0", nullptr,
                             [] { return std::int64_t(1797434056000); });
    QVERIFY(session.prepare());
    auto scripted = std::make_unique<ScriptedProcessAccess>();
    auto& process = scripted->addEmulator("dolphin-emu", 7, RamBase);
    std::memcpy(scripted->ram(process).data(), "GALE", 4);
    scripted->ram(process)[7] = Version;
    DolphinAgent agent(nullptr, session.wrap(std::move(scripted)));
    session.beginAttach();
    QVERIFY(agent.attach());
    session.endAttach(true);
    session.sync();
    QCOMPARE(QDir(folder.filePath("new/sub")).entryList(QDir::Files),
             QStringList{"2026-12-16T15-14-16Z.rsrec"});
    // An id from the network never makes a path.
    session.seriesId("../x/Ab3");
    session.sync();
    QCOMPARE(QDir(folder.filePath("new/sub")).entryList(QDir::Files),
             QStringList{"2026-12-16T15-14-16Z-___x_Ab3.rsrec"});
    // The recording is still open, as no endTick(false) has ended it.
    session.finish();
}

QTEST_APPLESS_MAIN(Recording)
#include "tst_recording.moc"
