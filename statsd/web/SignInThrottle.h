// How often one address may try the operator key.
#pragma once

#include <QtGlobal>
#include <mutex>
#include <string>
#include <unordered_map>

// Sign-ins per address: at most AttemptsPerMinute a minute, right key or wrong; a wrong key is
// answered only after a delay that doubles with the address's failures in a row (FirstDelayMs
// up to MaxDelayMs), and after FailuresBeforeRefusal of them the address is refused for
// RefusalMs without its key being looked at. A right key clears the address's failures.
// Times are given by the caller (milliseconds of a steady clock). Safe from any thread.
class SignInThrottle
{
public:
    static constexpr int AttemptsPerMinute = 10;
    static constexpr qint64 FirstDelayMs = 1000;
    static constexpr qint64 MaxDelayMs = 8000;
    // Failures answered with FirstDelayMs before the delay starts doubling.
    static constexpr int FailuresAtFirstDelay = 3;
    static constexpr int FailuresBeforeRefusal = 10;
    static constexpr qint64 RefusalMs = 15 * 60000;
    // Addresses remembered; beyond it the ones with nothing pending are forgotten.
    static constexpr std::size_t MaxAddresses = 4096;

    // 0 when the address may try now; else how long until it may (milliseconds).
    qint64 admit(const std::string& peer, qint64 nowMs);
    // Counts a wrong key; the delay before it is answered.
    qint64 failed(const std::string& peer, qint64 nowMs);
    void succeeded(const std::string& peer);

private:
    struct Address
    {
        qint64 minuteStartMs = 0;
        int attempts = 0;
        int failures = 0;
        qint64 lastFailureMs = 0;
        qint64 refusedUntilMs = 0;
    };
    void prune(qint64 nowMs);

    std::mutex mutex;
    std::unordered_map<std::string, Address> addresses;
};
