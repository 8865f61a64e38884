/*
 * Turns one line of text into a Command. parseCommand splits the line at white space, picks a
 * branch by the first word, and that branch checks the arguments and fills the fields its kind
 * uses. Numbers go through parseNumber; a set goes through parseSet, which finds the field in
 * GameImage's tables and leaves the value to GameImage::encode. A refused line may leave the
 * command partly filled, so its contents count only after a true result.
 */
#include "tools/emulator/Command.h"

#include "tools/emulator/GameImage.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace {

// Base 0 lets strtol take decimal, 0x hexadecimal and leading-zero octal, so "010" is 8. The whole
// text must be a number within the inclusive bounds; value is overwritten even when the result is
// false.
bool parseNumber(const std::string& text, long lowest, long highest, long& value)
{
    const char* start = text.c_str();
    char* end = nullptr;
    // strtol sets errno on overflow but never clears it, so an older error would otherwise refuse
    // a good number.
    errno = 0;
    value = std::strtol(start, &end, 0);
    return end != start && *end == '\0' && errno == 0 && value >= lowest && value <= highest;
}

bool parseSet(const std::vector<std::string>& words, Command& command, std::string& error)
{
    // The count includes the word "set" itself.
    if (words.size() != 4) {
        error = "set takes a target, a field and a value";
        return false;
    }
    const std::string& target = words[1];
    if (target == "game") {
        command.port = -1;
    } else if (target.size() == 2 && target[0] == 'p' && target[1] >= '1' && target[1] <= '4') {
        // Ports are stored from zero: "p3" gives 2.
        command.port = target[1] - '1';
    } else {
        error = "unknown target (game, p1 to p4): " + target;
        return false;
    }
    // The stored index means something only together with port, whose sign says which table it
    // belongs to.
    const auto& fields = command.port < 0 ? GameImage::matchFields() : GameImage::portFields();
    for (std::size_t f = 0; f < fields.size(); ++f) {
        if (fields[f].name == words[2]) {
            command.field = static_cast<int>(f);
            return GameImage::encode(fields[f], words[3], command.bits, error);
        }
    }
    error = "unknown field of " + target + ": " + words[2];
    return false;
}

} // namespace

// Compares whole words, so "01" gives -1 too.
int parseVersion(const std::string& text)
{
    if (text == "0" || text == "1" || text == "2")
        return text[0] - '0';
    if (text == "pal")
        return 3;
    return -1;
}

bool parseCommand(const std::string& line, Command& command, std::string& error)
{
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    if (words.empty()) {
        error = "empty command";
        return false;
    }

    // Clears what an earlier command left in a reused object; an empty line returns before this
    // and leaves it untouched.
    command = Command();
    const std::string& name = words[0];
    // Both bounds are inclusive and leave out the command's name.
    auto arguments = [&](std::size_t lowest, std::size_t highest) {
        if (words.size() - 1 >= lowest && words.size() - 1 <= highest)
            return true;
        error = "wrong number of arguments for " + name;
        return false;
    };

    if (name == "set") {
        command.kind = Command::Kind::Set;
        return parseSet(words, command, error);
    }
    if (name == "version") {
        command.kind = Command::Kind::Version;
        if (!arguments(1, 1))
            return false;
        command.version = parseVersion(words[1]);
        if (command.version < 0)
            error = "version is 0, 1, 2 or pal: " + words[1];
        return command.version >= 0;
    }
    if (name == "disc") {
        command.kind = Command::Kind::Disc;
        long revision = 0;
        if (!arguments(2, 2))
            return false;
        // The length check also keeps the copy below within the word.
        if (words[1].size() != 4 || !parseNumber(words[2], 0, 255, revision)) {
            error = "disc takes a four-letter ID and a revision byte";
            return false;
        }
        // The four characters fill disc completely, with no terminating null.
        for (int k = 0; k < 4; ++k)
            command.disc[k] = words[1][k];
        command.revision = static_cast<int>(revision);
        return true;
    }
    if (name == "stop" || name == "start" || name == "ram" || name == "views") {
        command.kind = name == "stop"    ? Command::Kind::Stop
                       : name == "start" ? Command::Kind::Start
                       : name == "ram"   ? Command::Kind::Ram
                                         : Command::Kind::Views;
        return arguments(0, 0);
    }
    if (name == "exit") {
        command.kind = Command::Kind::Exit;
        if (!arguments(1, 1))
            return false;
        if (!parseNumber(words[1], 0, 255, command.number)) {
            error = "exit takes a code from 0 to 255";
            return false;
        }
        return true;
    }
    if (name == "step") {
        command.kind = Command::Kind::Step;
        // Stands when no count is given; an explicit "step 0" is accepted and stores 0.
        command.number = 1;
        if (!arguments(0, 1))
            return false;
        if (words.size() == 2 && !parseNumber(words[1], 0, 1000000000, command.number)) {
            error = "step takes a number of frames";
            return false;
        }
        return true;
    }
    if (name == "hole") {
        command.kind = Command::Kind::Hole;
        if (!arguments(1, 1))
            return false;
        // The highest value is the last byte of 32 MiB.
        if (!parseNumber(words[1], 0, 0x1FFFFFF, command.number)) {
            error = "hole takes a RAM offset below 0x2000000";
            return false;
        }
        return true;
    }
    error = "unknown command: " + name;
    return false;
}
