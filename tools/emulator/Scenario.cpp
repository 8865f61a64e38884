/*
 * Turns scenario text into a list of commands in frame order and works out how many frames one
 * pass lasts. The load method opens the file and hands it to parse, which deals with comments and
 * loop lines itself and leaves the text after a frame number to parseCommand. StandIn::advance
 * relies on the order, as it walks the list with a single index.
 */
#include "tools/emulator/Scenario.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

constexpr long MaxFrame = 1000000000; // about six months at 60 frames per second

// Reads base 10 only, so "010" is ten. The errno test catches numbers too big for long, which
// strtol would otherwise clamp.
bool parseFrame(const std::string& text, long& frame)
{
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    frame = std::strtol(start, &end, 10);
    return end != start && *end == '\0' && errno == 0 && frame >= 0 && frame <= MaxFrame;
}

} // namespace

bool Scenario::load(const std::string& path, std::string& error)
{
    std::ifstream file(path);
    if (!file) {
        error = "cannot read " + path;
        return false;
    }
    if (!parse(file, error)) {
        error = path + ":" + error;
        return false;
    }
    return true;
}

bool Scenario::parse(std::istream& in, std::string& error)
{
    list.clear();
    looping = true;
    long loopLength = 0;
    long last = -1;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const auto fail = [&](const std::string& why) {
            error = std::to_string(number) + ": " + why;
            return false;
        };
        const auto hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        std::istringstream words(line);
        std::string first;
        // Blank and comment-only lines are skipped after being counted, so error messages keep the
        // file's own line numbers.
        if (!(words >> first))
            continue;
        std::string rest;
        std::getline(words, rest);

        if (first == "loop") {
            std::istringstream argument(rest);
            std::string value, extra;
            argument >> value;
            if (argument >> extra)
                return fail("loop takes one value");
            if (value == "off") {
                looping = false;
            } else if (!parseFrame(value, loopLength) || loopLength == 0) {
                return fail("loop takes a number of frames or off");
            }
            continue;
        }

        long frame = 0;
        if (!parseFrame(first, frame))
            return fail("a line starts with a frame number, or is a loop line: " + first);
        Command command;
        std::string why;
        if (!parseCommand(rest, command, why))
            return fail(why);
        // A step entry would make advance call itself before its index moves past that entry.
        if (command.kind == Command::Kind::Step || command.kind == Command::Kind::Ram)
            return fail("step and ram are lockstep commands");
        list.push_back({frame, command});
        last = std::max(last, frame);
    }
    // Checked after the last line, so the loop line may stand anywhere. "loop 100" plays frames 0
    // to 99, and an entry at 100 would not be reached.
    if (loopLength != 0 && loopLength <= last) {
        error = "loop " + std::to_string(loopLength) + " ends before frame " + std::to_string(last);
        return false;
    }
    std::stable_sort(list.begin(), list.end(),
                     [](const Entry& a, const Entry& b) { return a.frame < b.frame; });
    // A last entry at frame 120 gives 121 frames. With no entries last is still -1, and the
    // resulting 0 is raised to 1.
    frames = loopLength != 0 ? loopLength : last + 1;
    if (frames == 0)
        frames = 1;
    return true;
}
