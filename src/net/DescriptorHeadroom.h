#pragma once

// Whether the process can still open a number of files, sockets or pipes. A listener asks
// before it takes on a connection, so that a flood of connections never uses up what the
// rest of the program needs: a new thread's wake-up descriptor (without it Qt aborts), the
// emulator's process handle, the service link. GUI thread only: its answer holds as long as
// no other thread opens descriptors in the meantime.
class DescriptorHeadroom
{
public:
    // True when at least `count` more descriptors can be opened now.
    static bool hasSpare(int count);
};
