/*
 * Bounds-checks each read and write of the table's texts, so callers may pass any row and column.
 */
#include "ui/PanelModel.h"

namespace {

bool inside(int row, int column)
{
    return row >= 0 && row < PanelModel::Rows && column >= 0 && column < PanelModel::Columns;
}

} // namespace

const QString& PanelModel::text(int row, int column) const
{
    // Static because the function returns a reference, which must stay valid after the call.
    static const QString none;
    return inside(row, column) ? texts[row][column] : none;
}

bool PanelModel::setText(int row, int column, const QString& text)
{
    if (!inside(row, column))
        return false;
    QString& shown = texts[row][column];
    if (shown == text)
        return false;
    // Shares the caller's string: no copy of its characters.
    shown = text;
    return true;
}
