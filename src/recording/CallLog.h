#pragma once

#include "emulator/ProcessAccess.h"
#include "recording/RecordBytes.h"
#include "recording/RecordingFormat.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The items of the frame being recorded: every answer the platform gives the agent during an
// attach or a tick, the agent's clock, its message box and what the user does while the box
// is open. Items are kept only between begin() and end(); outside a frame nothing is
// recorded (the attempts that find no emulator, the release at the end). The bytes of the
// blocks read are kept whole here, which costs the tick one copy: the recording's writer
// thread turns them into changes (RecordingTranscoder) and compresses them.
class CallLog
{
public:
    // Starts a frame; the buffer keeps its room from frame to frame.
    void begin()
    {
        recording = true;
        out.bytes.clear();
    }
    bool active() const { return recording; }
    // Ends the frame; its items stay in items() until the next begin().
    void end() { recording = false; }
    const std::vector<std::uint8_t>& items() const { return out.bytes; }
    // Hands the items over and takes `spare` (emptied) to write the next frame into.
    void swapItems(std::vector<std::uint8_t>& spare)
    {
        out.bytes.swap(spare);
        out.bytes.clear();
    }

    void elevated(bool result);
    void processes(const std::vector<ProcessAccess::ProcessEntry>& entries);
    void opened(ProcessAccess::Handle handle);
    void region(bool found, const ProcessAccess::Region& region);
    void read(ProcessAccess::Address address, const void* bytes, std::size_t size, bool done);
    void batch(const ProcessAccess::Block* blocks, std::size_t count);
    void running(bool result);
    void closed(ProcessAccess::Handle handle);
    void clock(std::chrono::steady_clock::time_point time);
    void boxShown(const char* text);
    void boxClosed();
    void name(int player, const std::string& text);
    void reset();

private:
    void item(RecordingFormat::Item kind) { out.byte(std::uint8_t(kind)); }

    bool recording = false;
    RecordOut out;
};
