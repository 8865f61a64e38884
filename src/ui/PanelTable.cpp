#include "ui/PanelTable.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <algorithm>

PanelTable::PanelTable(int rows, int columns, const QColor& ground)
    : QTableWidget(rows, columns), ground(ground)
{
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
}

bool PanelTable::event(QEvent* event)
{
    // The style, its sheet or the font changed: measure the text margin again at the next paint.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::Polish)
        textMargin = -1;
    return QTableWidget::event(event);
}

QString PanelTable::fitted(const QString& text, const QFontMetrics& metrics, int width) const
{
    // Measuring a text lays it out, as costly as drawing it. Plain ASCII no wider than its
    // length in the font's widest ASCII characters fits for sure: the figures always do.
    bool ascii = true;
    for (const QChar c : text)
        ascii = ascii && c.unicode() >= 0x20 && c.unicode() < 0x7f;
    if (ascii && text.size() * widestCharacter <= width)
        return text;
    return metrics.elidedText(text, Qt::ElideRight, width);
}

void PanelTable::paintEvent(QPaintEvent* event)
{
    if (textMargin < 0) {
        textMargin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
        // The font's own widest glyph may be far wider than any of these: measure them.
        const QFontMetrics metrics(font());
        widestCharacter = 0;
        for (char16_t c = 0x20; c < 0x7f; ++c)
            widestCharacter = std::max(widestCharacter, metrics.horizontalAdvance(QChar(c)));
        // A pair's kerning may widen it a little.
        widestCharacter += 1;
    }

    QPainter painter(viewport());
    const QRegion& region = event->region();
    for (const QRect& rect : region)
        painter.fillRect(rect, ground);

    // Every cell item is disabled (it has no flags), so its text takes the disabled colour.
    const QPalette& colours = palette();
    const QBrush alternate = colours.brush(QPalette::Normal, QPalette::AlternateBase);
    painter.setPen(colours.color(QPalette::Disabled, QPalette::Text));
    painter.setFont(font());
    const QFontMetrics metrics(font());
    for (int row = 0; row < rowCount(); ++row) {
        const int top = rowViewportPosition(row);
        const int height = rowHeight(row);
        for (int column = 0; column < columnCount(); ++column) {
            const QRect cell(columnViewportPosition(column), top, columnWidth(column), height);
            if (!region.intersects(cell))
                continue;
            const QTableWidgetItem* shown = item(row, column);
            const QBrush background = shown ? shown->background() : QBrush();
            if (background.style() != Qt::NoBrush)
                painter.fillRect(cell, background);
            else if (alternatingRowColors() && row % 2 == 1)
                painter.fillRect(cell, alternate);
            if (!shown || shown->text().isEmpty())
                continue;
            const QRect textRect = cell.adjusted(textMargin, 0, -textMargin, 0);
            painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                             fitted(shown->text(), metrics, textRect.width()));
        }
    }
}
