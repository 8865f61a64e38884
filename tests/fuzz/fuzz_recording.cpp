// The recording reader and the replay of its frames: any bytes are refused with a reason, or
// give frames until the end, a cut or damage (with a reason), and every Attach and Tick frame
// is played through the agent, which then either reads it or notes a mismatch. Memory and
// time stay bounded: no frame is larger than the format allows.
#include "emulator/DolphinAgent.h"
#include "game/Game.h"
#include "recording/RecordBytes.h"
#include "recording/RecordReader.h"
#include "recording/ReplayNotifier.h"
#include "recording/ReplayProcessAccess.h"

#include <cstdlib>

namespace {

using RecordingFormat::Frame;

// The frame's items after its time (and, for the attach, the four names).
bool items(const RecordReader& reader, std::vector<std::uint8_t>& out)
{
    RecordIn in(reader.payload().data(), reader.payload().size());
    in.number();
    if (reader.kind() == Frame::Attach) {
        for (int k = 0; k < 4; ++k)
            in.text(RecordingFormat::MaxTextBytes);
    }
    if (in.failed())
        return false;
    out.assign(reader.payload().end() - std::ptrdiff_t(in.left()), reader.payload().end());
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    RecordReader reader;
    if (!reader.openBytes(data, size)) {
        if (reader.error().empty() || reader.refusal() == RecordReader::Refusal::None)
            std::abort();
        return 0;
    }

    ReplayScript script;
    int actions = 0;
    script.setUserAction([&](RecordingFormat::Item, int player, const std::string&) {
        if (player < 0 || player > 4)
            std::abort();
        ++actions;
    });
    DolphinAgent agent(std::make_unique<ReplayNotifier>(script),
                       std::make_unique<ReplayProcessAccess>(script),
                       [&] { return script.clock(std::chrono::steady_clock::time_point{}); });
    Game game;

    RecordReader::Status status;
    while ((status = reader.next()) == RecordReader::Status::Frame) {
        if (reader.payload().size() > RecordingFormat::MaxFrameBytes)
            std::abort();
        std::vector<std::uint8_t> frame;
        if ((reader.kind() != Frame::Attach && reader.kind() != Frame::Tick) ||
            !items(reader, frame))
            continue;
        script.begin(std::move(frame));
        if (reader.kind() == Frame::Attach)
            agent.attach();
        else
            agent.read(&game);
        script.end();
        if (!script.mismatch().empty())
            break; // the replay stops at the first mismatch
    }
    if (status == RecordReader::Status::Broken && reader.error().empty())
        std::abort();
    return 0;
}
