#pragma once

#include "emulator/ProcessAccess.h"
#include "recording/BlockHistory.h"
#include "recording/RecordBytes.h"
#include "recording/RecordingFormat.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The items of the frame being replayed, handed out in the order the agent asks for them.
// When the agent asks for something else than the recording holds next (a program that reads
// differently from the one that recorded), the script notes the first such mismatch and
// answers every call from then on as if no emulator were there. Outside a frame every call is
// answered that way too: after its last frame a recording has no emulator.
class ReplayScript
{
public:
    // What the user did while the message box was open: a typed name or Reset.
    using UserAction =
        std::function<void(RecordingFormat::Item kind, int player, const std::string& text)>;

    // Serves the items of one frame, which the script keeps while it is served.
    void begin(std::vector<std::uint8_t> items);
    // Ends the frame; items left over are a mismatch.
    void end();
    bool serving() const { return active; }
    // The first mismatch ("the recording holds ... where the program asked for ..."), or empty.
    const std::string& mismatch() const { return problem; }
    // Starts afresh for a new file: the history of blocks is cleared.
    void forgetBlocks() { history = BlockHistory(); }

    void setUserAction(UserAction action) { userAction = std::move(action); }

    bool elevated();
    std::vector<ProcessAccess::ProcessEntry> processes();
    ProcessAccess::Handle open();
    bool region(ProcessAccess::Region& region);
    bool read(ProcessAccess::Address address, void* destination, std::size_t size);
    std::size_t batch(ProcessAccess::Block* blocks, std::size_t count);
    bool running();
    void closed();
    // The recorded time, or `fallback` when none is due.
    std::chrono::steady_clock::time_point clock(std::chrono::steady_clock::time_point fallback);
    // Plays the box's share: what the user did until the box was closed. False when the
    // recording holds no box here, or one with another text than `text` or `earlierText`
    // (what an earlier version said in the same box; null for none).
    bool box(const char* text, const char* earlierText = nullptr);

private:
    // Takes the next item when it is `kind`; otherwise notes the mismatch.
    bool expect(RecordingFormat::Item kind, const char* asked);
    void mismatchAt(const std::string& text);

    bool active = false;
    std::vector<std::uint8_t> bytes;
    RecordIn in;
    BlockHistory history;
    std::string problem;
    UserAction userAction;
};
