#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A stand-in emulator started as a real process, driven in lockstep through its standard input.
// Every stand-in of one test run carries an executable name of its own (a copy of the binary),
// so that tests running side by side never take one another's emulator for theirs.
// One source file per platform.
class StandInProcess
{
public:
    // The name of this run's stand-ins; also put into RINGSIDE_EMULATOR_NAMES, so that
    // agents built afterwards look for it.
    static std::string useOwnName();

    StandInProcess();
    ~StandInProcess(); // ends the process if it still runs
    StandInProcess(const StandInProcess&) = delete;
    StandInProcess& operator=(const StandInProcess&) = delete;

    // Starts the stand-in with "--lockstep" and `arguments` and waits for its "ready".
    bool start(const std::vector<std::string>& arguments, std::string& error);

    // Sends one command and returns its acknowledgment; empty when none came in time.
    std::string command(const std::string& line, int timeoutMs = 20000);

    // Waits for the process to end: its exit code, or -1 when it did not end in time.
    int wait(int timeoutMs = 20000);

    std::uint32_t id() const;

private:
    struct Platform;
    std::unique_ptr<Platform> platform;
};
