#include "net/DescriptorHeadroom.h"

// Windows gives sockets and threads handles, of which a process has millions: no listener's
// load comes near the limit.
bool DescriptorHeadroom::hasSpare(int)
{
    return true;
}
