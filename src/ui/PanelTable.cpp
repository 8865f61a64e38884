#include "PanelTable.h"

#include <QPaintEvent>
#include <QPainter>

PanelTable::PanelTable(int rows, int columns, const QColor& ground)
    : QTableWidget(rows, columns), ground(ground)
{
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
}

void PanelTable::paintEvent(QPaintEvent* event)
{
    {
        // Rows without the alternate colour show the ground: the cells paint over it.
        QPainter painter(viewport());
        for (const QRect& rect : event->region())
            painter.fillRect(rect, ground);
    }
    QTableWidget::paintEvent(event);
}
