// dolphin-emu: the stand-in emulator. Seen from outside it is the emulator running the game:
// a process named dolphin-emu (Dolphin.exe on Windows) whose 32 MiB main RAM, made as the
// emulator makes it, holds the disc header and the game's values at the addresses of the
// game's memory map, for one of the four versions.
//
// Command line:
//   dolphin-emu [--version 0|1|2|pal] [--scenario FILE] [--lockstep] [--zero-views B,A]
//     --version   the disc: revision 0, 1 or 2 of "GALE", or "GALP" (PAL); default 2
//     --zero-views  B zero-filled 32 MiB views of file mappings of their own below the RAM
//                 and A above it (0 to 4 each), as the emulator maps such views
//     --scenario  play FILE: in real time at 60 frames per second, or with --lockstep one
//                 "step" at a time
//     --lockstep  carry out commands from standard input, one per line
//   Without --scenario and --lockstep it holds the start state until it is ended.
//   Once its RAM exists it prints "ready" on standard output. In lockstep mode it ends with
//   code 0 at the end of standard input. Bad arguments or a bad scenario: a message on
//   standard error and exit code 2.
//
// Start state: every port empty (character 26), stage, clock, menu and all other values 0;
// each port's entity and fighter pointers point to blocks of our own in RAM.
//
// Commands (lockstep: each answered by one line on standard output, "ok", "ok DATA" or
// "error REASON"):
//   set TARGET FIELD VALUE  TARGET is game or p1..p4.
//                           game fields: stage secondsLeft menu paused
//                           port fields: buttons analog0..analog3 character entity suicides
//                             stocks damage kills0..kills3 fighter actionState positionX
//                             heightA heightB
//                           entity and fighter are the game's raw pointers (0x80000000 +
//                           RAM offset); 0 makes a null pointer. VALUE: decimal or 0x hex,
//                           negative for analog axes, a decimal fraction (or nan, inf) for
//                           damage, positionX, heightA, heightB.
//   version 0|1|2|pal       switch disc: everything moves to that version's addresses
//   disc ID REVISION        write only the disc header (ID of four letters, byte 0 to 255)
//   stop                    stop the game: the RAM is unmapped, the process runs on
//   start                   start a game in a fresh shared-memory file, with the current values
//   exit CODE               unmap the RAM, answer, and end 0.25 s later with CODE (0 to 255)
//   ram                     answers "ok 0xADDRESS" of the RAM in this process, "ok none"
//                           while stopped
//   views                   answers "ok" and the address of each zero-filled view
//                           (--zero-views), lowest first, " 0xADDRESS" each
//   step [N]                play N scenario frames at once (default 1); answers "ok FRAME"
//                           with the next frame to play
//   hole OFFSET             the page holding RAM offset OFFSET (decimal or 0x hex) can no
//                           longer be read from outside, as a page the emulator never
//                           mapped; the values kept there stay for the stand-in's own use.
//                           The next game's RAM ("start") has no holes.
//
// Scenario file: one entry per line, "FRAME COMMAND" with any command above but step and ram,
// for example "120 set p1 damage 12.5"; frames count from 0 at 60 per second, entries of one
// frame run in file order. "#" starts a comment. "loop N" makes a pass N frames long (default:
// up to the last entry); after each pass everything returns to the start state and the
// scenario plays again. "loop off" plays it once and then holds the last state.
#include "tools/emulator/Command.h"
#include "tools/emulator/Scenario.h"
#include "tools/emulator/StandIn.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace {

int usage(const char* why)
{
    std::fprintf(stderr,
                 "dolphin-emu: %s\n"
                 "usage: dolphin-emu [--version 0|1|2|pal] [--scenario FILE] [--lockstep] "
                 "[--zero-views B,A]\n",
                 why);
    return 2;
}

void reply(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

[[noreturn]] void endWith(int code)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    std::exit(code);
}

} // namespace

int main(int argc, char** argv)
{
    int version = 2;
    std::string scenarioPath;
    bool lockstep = false;
    int zeroBelow = 0;
    int zeroAbove = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--lockstep") {
            lockstep = true;
        } else if (argument == "--version" && i + 1 < argc) {
            version = parseVersion(argv[++i]);
            if (version < 0)
                return usage("the version is 0, 1, 2 or pal");
        } else if (argument == "--scenario" && i + 1 < argc) {
            scenarioPath = argv[++i];
        } else if (argument == "--zero-views" && i + 1 < argc) {
            char comma = 0;
            char end = 0;
            if (std::sscanf(argv[++i], "%d%c%d%c", &zeroBelow, &comma, &zeroAbove, &end) != 3 ||
                comma != ',' || zeroBelow < 0 || zeroBelow > 4 || zeroAbove < 0 || zeroAbove > 4)
                return usage("--zero-views takes B,A: the views below and above, 0 to 4 each");
        } else {
            return usage(("unknown argument " + argument).c_str());
        }
    }

    Scenario scenario;
    std::string error;
    if (!scenarioPath.empty() && !scenario.load(scenarioPath, error))
        return usage(error.c_str());

    StandIn standIn(version, scenarioPath.empty() ? nullptr : &scenario);
    standIn.setZeroViews(zeroBelow, zeroAbove);
    if (!standIn.start(error)) {
        std::fprintf(stderr, "dolphin-emu: %s\n", error.c_str());
        return 1;
    }
    reply("ready");

    if (lockstep) {
        for (std::string line; std::getline(std::cin, line);) {
            if (line.find_first_not_of(" \t\r") == std::string::npos)
                continue;
            Command command;
            reply(parseCommand(line, command, error) ? standIn.execute(command) : "error " + error);
            if (standIn.exitRequested())
                endWith(standIn.exitCode());
        }
        return 0;
    }

    // Real time: one frame every 1/60 s, measured from the start so that it does not drift.
    const auto period = std::chrono::duration<double>(1.0 / 60);
    const auto begin = std::chrono::steady_clock::now();
    for (long frames = 0;; ++frames) {
        standIn.advance();
        if (standIn.exitRequested())
            endWith(standIn.exitCode());
        std::this_thread::sleep_until(
            begin +
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(period * (frames + 1)));
    }
}
