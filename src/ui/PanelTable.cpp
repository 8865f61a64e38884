#include "ui/PanelTable.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <algorithm>

PanelTable::PanelTable(const QColor& ground, const QColor& titleGround)
    : QTableWidget(PanelModel::Rows, PanelModel::Columns), ground(ground), titleGround(titleGround)
{
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
}

void PanelTable::setText(int row, int column, const QString& text)
{
    if (!cellTexts.setText(row, column, text))
        return;
    // Nothing is marked while the window is not shown or its updates are off: shown again,
    // it repaints whole.
    viewport()->update(cellRect(row, column));
    emit cellChanged(row, column);
}

QRect PanelTable::cellRect(int row, int column) const
{
    return QRect(columnViewportPosition(column), rowViewportPosition(row), columnWidth(column),
                 rowHeight(row));
}

bool PanelTable::event(QEvent* event)
{
    // The style, its sheet or the font changed: measure the text margin again at the next paint.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::FontChange ||
        event->type() == QEvent::Polish)
        textMargin = -1;
    return QTableWidget::event(event);
}

bool PanelTable::fitsUnmeasured(const QString& text, int width) const
{
    // Measuring a text lays it out, as costly as drawing it. Plain ASCII no wider than its
    // length in the font's widest ASCII characters fits for sure: the figures always do.
    bool ascii = true;
    for (const QChar c : text)
        ascii = ascii && c.unicode() >= 0x20 && c.unicode() < 0x7f;
    return ascii && text.size() * widestCharacter <= width;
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
        const QFontMetricsF exact(font());
        lineAscent = exact.ascent();
        lineHeight = exact.ascent() + exact.descent();
    }

    QPainter painter(viewport());
    const QRegion& region = event->region();
    for (const QRect& rect : region)
        painter.fillRect(rect, ground);

    // The cells are shown as disabled items are, their text in the disabled colour.
    const QPalette& colours = palette();
    const QBrush alternate = colours.brush(QPalette::Normal, QPalette::AlternateBase);
    painter.setPen(colours.color(QPalette::Disabled, QPalette::Text));
    painter.setFont(font());
    const QFontMetrics metrics(font());
    for (int row = 0; row < PanelModel::Rows; ++row) {
        const int top = rowViewportPosition(row);
        const int height = rowHeight(row);
        for (int column = 0; column < PanelModel::Columns; ++column) {
            const QRect cell(columnViewportPosition(column), top, columnWidth(column), height);
            if (!region.intersects(cell))
                continue;
            if (row == PanelModel::TitleRow)
                painter.fillRect(cell, titleGround);
            else if (alternatingRowColors() && row % 2 == 1)
                painter.fillRect(cell, alternate);
            const QString& shown = cellTexts.text(row, column);
            if (shown.isEmpty())
                continue;
            const QRect textRect = cell.adjusted(textMargin, 0, -textMargin, 0);
            if (fitsUnmeasured(shown, textRect.width())) {
                // One line that needs no cutting: drawn from its baseline where the centred
                // form puts it, without laying it out as a paragraph first.
                const qreal baseline =
                    textRect.top() + (textRect.height() - lineHeight) / 2 + lineAscent;
                painter.drawText(QPointF(textRect.left(), baseline), shown);
            } else {
                painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                                 metrics.elidedText(shown, Qt::ElideRight, textRect.width()));
            }
        }
    }
}
