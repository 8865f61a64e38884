#include "stats/PanelCells.h"

QString wholeNumber(double value)
{
    return QString::number(value, 'f', 0);
}
