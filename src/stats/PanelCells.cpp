#include "stats/PanelCells.h"

#include "stats/ShownNumber.h"

#include <QLabel>
#include <QTableWidget>

namespace {

constexpr int Rows = 5;
constexpr int Columns = 8;

} // namespace

void setCell(QTableWidget* table, int row, int column, const QString& text)
{
    // An item given the text it already holds tells the table nothing, and nothing repaints.
    table->item(row, column)->setText(text);
}

void setNumberCell(QTableWidget* table, int row, int column, double value)
{
    // The last text made per cell position: a value to text memo, right for any panel.
    static ShownNumber shown[Rows][Columns];
    setCell(table, row, column, shown[row][column].text(value));
}

QString wholeNumber(double value)
{
    return QString::number(value, 'f', 0);
}

QLabel* pictureLabel(QTableWidget* table, int row)
{
    return qobject_cast<QLabel*>(table->cellWidget(row, PictureColumn));
}

QPixmap characterPicture(const char* characterName)
{
    return QPixmap(QStringLiteral("images/characters/") + QString::fromUtf8(characterName) +
                   QStringLiteral(".png"));
}

QPixmap stagePicture(const char* stageName)
{
    return QPixmap(QStringLiteral("images/stages/") + QString::fromUtf8(stageName) +
                   QStringLiteral(".png"));
}
