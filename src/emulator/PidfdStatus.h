#pragma once

#include <poll.h>

// What a pidfd tells about its process, asked without waiting.
class PidfdStatus
{
public:
    enum class State
    {
        Running, // the pidfd is not readable: the process has not ended
        Ended,   // the process has ended
        Unknown, // the question could not be asked
    };

    // The system's poll() unless a test hands in its own.
    using PollFunction = int (*)(pollfd*, nfds_t, int);

    static State of(int pidfd, PollFunction poll = ::poll);
};
