#include "ProcessAccess.h"

std::size_t ProcessAccess::readBatch(Handle process, Block* blocks, std::size_t count)
{
    std::size_t done = 0;
    for (std::size_t k = 0; k < count; ++k) {
        Block& block = blocks[k];
        block.read = read(process, block.address, block.destination, block.size);
        done += block.read ? 1 : 0;
    }
    return done;
}
