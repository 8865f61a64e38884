#pragma once

#include "recording/BlockHistory.h"
#include "recording/RecordBytes.h"

#include <cstddef>
#include <cstdint>

// Turns a frame's items as the tick wrote them (the blocks' bytes whole) into the items of the
// file (the blocks' bytes as changes against the last ones, see BlockHistory). Runs on the
// recording's writer thread.
class RecordingTranscoder
{
public:
    // Appends the items to `out`; false on items that are not what CallLog writes.
    bool transcode(const std::uint8_t* items, std::size_t size, RecordOut& out);
    // A new file starts: its first blocks are written against zeros.
    void forgetBlocks() { history = BlockHistory(); }

private:
    BlockHistory history;
};
