// How often one address may try the operator key.
#include "statsd/web/SignInThrottle.h"

qint64 SignInThrottle::admit(const std::string& peer, qint64 nowMs)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (addresses.size() >= MaxAddresses && addresses.find(peer) == addresses.end())
        prune(nowMs);
    Address& address = addresses[peer];
    if (address.refusedUntilMs > nowMs)
        return address.refusedUntilMs - nowMs;
    if (address.attempts == 0 || nowMs - address.minuteStartMs >= 60000) {
        address.minuteStartMs = nowMs;
        address.attempts = 0;
    }
    if (address.attempts >= AttemptsPerMinute)
        return address.minuteStartMs + 60000 - nowMs;
    ++address.attempts;
    return 0;
}

qint64 SignInThrottle::failed(const std::string& peer, qint64 nowMs)
{
    std::lock_guard<std::mutex> lock(mutex);
    Address& address = addresses[peer];
    // Failures long apart are not a guessing run.
    if (nowMs - address.lastFailureMs > RefusalMs)
        address.failures = 0;
    address.lastFailureMs = nowMs;
    ++address.failures;
    if (address.failures >= FailuresBeforeRefusal) {
        address.refusedUntilMs = nowMs + RefusalMs;
        address.failures = 0;
    }
    const int doublings = qMax(0, address.failures - FailuresAtFirstDelay);
    return qMin(MaxDelayMs, FirstDelayMs << qMin(doublings, 8));
}

void SignInThrottle::succeeded(const std::string& peer)
{
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = addresses.find(peer);
    if (it != addresses.end())
        it->second.failures = 0;
}

void SignInThrottle::prune(qint64 nowMs)
{
    // Addresses that are neither refused nor in a run of failures or a busy minute; if every
    // one is (a flood from thousands of addresses), all are dropped: memory stays bounded.
    for (auto it = addresses.begin(); it != addresses.end();) {
        const Address& a = it->second;
        const bool pending = a.refusedUntilMs > nowMs ||
                             (a.failures > 0 && nowMs - a.lastFailureMs <= RefusalMs) ||
                             nowMs - a.minuteStartMs < 60000;
        it = pending ? std::next(it) : addresses.erase(it);
    }
    if (addresses.size() >= MaxAddresses)
        addresses.clear();
}
