#include "PanelCells.h"

#include <QLabel>
#include <QTableWidget>

void setCell(QTableWidget* table, int row, int column, const QString& text)
{
    table->item(row, column)->setText(text);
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
