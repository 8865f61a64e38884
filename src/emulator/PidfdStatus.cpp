#include "PidfdStatus.h"

PidfdStatus::State PidfdStatus::of(int pidfd, PollFunction poll)
{
    pollfd watch{pidfd, POLLIN, 0};
    return poll(&watch, 1, 0) == 0 ? State::Running : State::Ended;
}
