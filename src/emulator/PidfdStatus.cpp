#include "emulator/PidfdStatus.h"

#include <cerrno>

PidfdStatus::State PidfdStatus::of(int pidfd, PollFunction poll)
{
    pollfd watch{pidfd, POLLIN, 0};
    int ready;
    do {
        ready = poll(&watch, 1, 0);
    } while (ready < 0 && errno == EINTR); // a signal is no answer: ask again
    if (ready == 0)
        return State::Running;
    // Only a readable pidfd means the end; a failed poll or a bad descriptor tells nothing.
    if (ready > 0 && (watch.revents & POLLIN) != 0)
        return State::Ended;
    return State::Unknown;
}
