#include "protocol/FigureKeys.h"

namespace {

// Each row must stand at its figure's place, so that figureKey() is a plain index.
constexpr bool rowsInOrder()
{
    for (int i = 0; i < FigureCount; ++i) {
        if (int(FigureKeys[i].figure) != i)
            return false;
    }
    return true;
}
static_assert(rowsInOrder(), "FigureKeys must list the figures in the order of Figure");

} // namespace

int figureIndex(std::string_view key)
{
    for (int i = 0; i < FigureCount; ++i) {
        if (key == FigureKeys[i].key)
            return i;
    }
    return -1;
}

int figureIndexOfQuery(std::string_view token)
{
    for (int i = 0; i < FigureCount; ++i) {
        if (token == FigureKeys[i].queryKey)
            return i;
    }
    return -1;
}
