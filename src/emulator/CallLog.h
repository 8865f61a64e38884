#pragma once

#include "BlockHistory.h"
#include "ProcessAccess.h"
#include "RecordBytes.h"
#include "RecordingFormat.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

// The items of the frame being recorded: every answer the platform gives the agent during an
// attach or a tick, the agent's clock, its message box and what the user does while the box
// is open. Items are kept only between begin() and take(); outside a frame nothing is
// recorded (the attempts that find no emulator, the release at the end).
class CallLog
{
public:
    void begin() { recording = true; }
    bool active() const { return recording; }
    // Ends the frame: its items, which are then cleared.
    std::vector<std::uint8_t> take();
    // Drops the frame's items (an attach that found nothing).
    void discard();
    // A new file starts: the next blocks are written whole.
    void forgetBlocks() { history = BlockHistory(); }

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
    BlockHistory history;
};
