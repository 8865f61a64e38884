// The stand-in emulator's scenario parser: any text is either refused with a message naming
// its line, or gives entries in frame order, inside one pass, none of them lockstep-only.
#include "tools/emulator/Scenario.h"

#include <cstdlib>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    Scenario scenario;
    std::string error;
    if (!scenario.parse(in, error)) {
        if (error.empty())
            std::abort();
        return 0;
    }
    long previous = 0;
    for (const Scenario::Entry& entry : scenario.entries()) {
        if (entry.frame < previous || entry.frame >= scenario.length() ||
            entry.command.kind == Command::Kind::Step || entry.command.kind == Command::Kind::Ram)
            std::abort();
        previous = entry.frame;
    }
    if (scenario.length() < 1)
        std::abort();
    return 0;
}
