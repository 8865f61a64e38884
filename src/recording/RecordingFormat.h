#pragma once

#include <cstddef>
#include <cstdint>

// The recording file's constants; docs/recording.md describes the format as a whole.
namespace RecordingFormat {

// The first eight bytes of every recording. The high first byte and the CR LF catch a file
// that went through a text-mode transfer, as in PNG.
constexpr std::uint8_t Magic[8] = {0x89, 'R', 'S', 'R', 'E', 'C', '\r', '\n'};
// The format this program writes and the newest it reads.
constexpr std::uint16_t Version = 1;
// The header's own bytes after the fixed part are bounded, so that no header can ask for
// more memory than this.
constexpr std::size_t MaxHeaderBytes = 4096;
// The largest frame a reader accepts: the biggest tick holds a few dozen blocks of at most
// BlockLimit bytes each.
constexpr std::size_t MaxFrameBytes = 4 * 1024 * 1024;
// A name field holds up to 32767 characters, each up to three bytes of UTF-8.
constexpr std::size_t MaxTextBytes = 128 * 1024;
constexpr std::size_t MaxProcesses = 65536;
constexpr std::size_t MaxBatchBlocks = 64;
constexpr std::size_t MaxBlockBytes = 1024 * 1024;

// What a frame is. Each frame is complete in itself: a reader that meets a cut-off frame
// stops before it.
enum class Frame : std::uint8_t
{
    Attach = 1, // time, then the calls of the attach that found the emulator
    Tick = 2,   // time, then the calls of one tick (the message box and what the user did
                // while it was open among them)
    Name = 3,   // player, text: a name the user typed
    Reset = 4,  // the user pressed Reset
    Id = 5,     // text: the series id the statistics service gave
    End = 6,    // reason: the recording ended here on purpose
};

// Why a recording ended.
enum class EndReason : std::uint8_t
{
    Quit = 0,     // the program ended
    Detached = 1, // the emulator was lost; the next stretch goes to a file of its own
};

// One answer of the platform, or one moment of the agent's, inside an Attach or Tick frame.
enum class Item : std::uint8_t
{
    Elevated = 1,  // bool
    Processes = 2, // count, then id and executable name of each
    Open = 3,      // handle (0: failed)
    Region = 4,    // found; base, size, type
    Read = 5,      // address, size, read; the bytes (as a change) when read
    Batch = 6,     // count; each block: address, size, read; the bytes when read
    Running = 7,   // bool
    Close = 8,     // handle
    Clock = 9,     // the agent's clock, in its own ticks
    BoxShown = 10, // text: the message box the agent showed
    BoxClosed = 11,
    Name = 12,  // player, text: typed while the box was open
    Reset = 13, // pressed while the box was open
};

} // namespace RecordingFormat
