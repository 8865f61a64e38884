// bench-recording-sync: what syncing a recording to the disk every 5 s costs.
//   build/bin/bench-recording-sync [--minutes M] [--folder DIR]
// Writes M minutes (default 10) of recorded play twice into DIR (default: the current folder,
// so that the disk is the one recordings go to, not a tmpfs), the way the recording's writer
// thread does: a tick's frame every 16 ms of play, a flush every 0.5 s of play, and in the
// second file a sync (fsync; FlushFileBuffers on Windows) at every tenth flush, as
// RecordingWriter does every 5 s. The play is not paced: what is measured is the writer's own
// time. Prints the time of each flush and each sync (median, p99, largest) and the writer's
// time per minute of play with and without the syncs.
#include "recording/RecordWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int TicksPerSecond = 62; // 16 ms
constexpr int TicksPerFlush = 31;  // 0.5 s
constexpr int FlushesPerSync = 10; // 5 s
// A tick's items as the demo series gives them after the transcoder: a few hundred bytes, a
// handful of them changed from one tick to the next.
constexpr std::size_t TickBytes = 600;
constexpr int ChangedPerTick = 24;

struct Summary
{
    double median;
    double p99;
    double largest;
};

Summary summarise(std::vector<double> values)
{
    if (values.empty())
        return {0, 0, 0};
    std::sort(values.begin(), values.end());
    const auto at = [&](double q) { return values[std::size_t(q * double(values.size() - 1))]; };
    return {at(0.5), at(0.99), values.back()};
}

double microseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::micro>(d).count();
}

struct Run
{
    std::vector<double> flushes; // µs
    std::vector<double> syncs;   // µs
    double totalUs = 0;
    std::uint64_t bytes = 0;
};

Run write(const std::string& path, int minutes, bool sync)
{
    Run run;
    std::mt19937 random(12345);
    std::vector<std::uint8_t> items(TickBytes);
    for (auto& byte : items)
        byte = std::uint8_t(random());
    RecordWriter file;
    if (!file.open(path, "bench", 0)) {
        std::fprintf(stderr, "%s\n", file.error().c_str());
        return run;
    }
    const int ticks = minutes * 60 * TicksPerSecond;
    const Clock::time_point start = Clock::now();
    for (int tick = 1; tick <= ticks; ++tick) {
        for (int k = 0; k < ChangedPerTick; ++k)
            items[random() % TickBytes] = std::uint8_t(random());
        const std::uint8_t time[4] = {std::uint8_t(tick), std::uint8_t(tick >> 8),
                                      std::uint8_t(tick >> 16), 0};
        file.frame(RecordingFormat::Frame::Tick, time, sizeof time, items.data(), items.size());
        if (tick % TicksPerFlush != 0)
            continue;
        const bool due = sync && (tick / TicksPerFlush) % FlushesPerSync == 0;
        const Clock::time_point before = Clock::now();
        if (due)
            file.sync();
        else
            file.flush();
        (due ? run.syncs : run.flushes).push_back(microseconds(Clock::now() - before));
    }
    file.close();
    run.totalUs = microseconds(Clock::now() - start);
    run.bytes = file.bytesWritten();
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    int minutes = 10;
    std::string folder = ".";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--minutes") == 0)
            minutes = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--folder") == 0)
            folder = argv[i + 1];
    }
    const std::string plainPath = folder + "/bench-sync-plain.rsrec";
    const std::string syncedPath = folder + "/bench-sync-synced.rsrec";
    ::unlink(plainPath.c_str());
    ::unlink(syncedPath.c_str());
    const Run plain = write(plainPath, minutes, false);
    const Run synced = write(syncedPath, minutes, true);
    ::unlink(plainPath.c_str());
    ::unlink(syncedPath.c_str());

    const Summary flush = summarise(plain.flushes);
    const Summary syncs = summarise(synced.syncs);
    std::printf("%d minutes of play, %.0f kB per minute written\n", minutes,
                double(synced.bytes) / 1000.0 / minutes);
    std::printf("flush (every 0.5 s): median %.0f us, p99 %.0f us, largest %.0f us (%zu)\n",
                flush.median, flush.p99, flush.largest, plain.flushes.size());
    std::printf("sync (every 5 s):    median %.0f us, p99 %.0f us, largest %.0f us (%zu)\n",
                syncs.median, syncs.p99, syncs.largest, synced.syncs.size());
    std::printf("writer time per minute of play: %.1f ms without syncs, %.1f ms with "
                "(+%.1f ms, %.3f %% of one core)\n",
                plain.totalUs / 1000.0 / minutes, synced.totalUs / 1000.0 / minutes,
                (synced.totalUs - plain.totalUs) / 1000.0 / minutes,
                100.0 * (synced.totalUs - plain.totalUs) / 1e6 / (60.0 * minutes));
    return 0;
}
