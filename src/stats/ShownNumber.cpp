#include "stats/ShownNumber.h"

#include <cstring>

const QString& ShownNumber::text(double next)
{
    if (!made || std::memcmp(&next, &value, sizeof value) != 0) {
        shown = QString::number(next, 'f', 0);
        value = next;
        made = true;
    }
    return shown;
}
