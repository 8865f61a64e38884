#pragma once

#include "ui/PanelModel.h"

#include <QColor>
#include <QFontMetrics>
#include <QTableWidget>

// The statistics table of a game panel: five rows of eight columns, the character pictures as
// cell widgets. It holds no items: its texts are in its PanelModel, which setText writes and
// the table paints from, so that a changed cell tells no item model and no view anything.
// Its viewport is opaque and fills what it repaints with the table's own ground colour before
// the cells are drawn, so a changed cell repaints that cell alone: without it, Qt first paints
// every translucent style-sheet background under it (the table, the panel, the container, the
// scroll area and the window).
class PanelTable : public QTableWidget
{
    Q_OBJECT

public:
    // `ground` must be the background colour the table's style sheet gives it; the title row
    // is drawn on `titleGround`.
    PanelTable(const QColor& ground, const QColor& titleGround);

    // The texts the table shows.
    const PanelModel& cells() const { return cellTexts; }
    const QString& text(int row, int column) const { return cellTexts.text(row, column); }
    // Sets a cell's text. A change marks the cell's rectangle for repaint (the cells changed
    // before control returns to the event loop are painted together) and emits cellChanged;
    // the text the cell already shows changes nothing.
    void setText(int row, int column, const QString& text);
    // Where a cell lies in the viewport.
    QRect cellRect(int row, int column) const;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // Whether a text surely fits a width without being measured; one that does not may be
    // cut short with an ellipsis.
    bool fitsUnmeasured(const QString& text, int width) const;

    PanelModel cellTexts;
    QColor ground;
    QColor titleGround;
    // Between a cell's edge and its text, as the style lays out item text; -1 until measured.
    int textMargin = -1;
    // The widest printable ASCII character of the font, plus a pixel.
    int widestCharacter = 0;
    // The font's ascent, and its ascent and descent: one line of text, as a layout makes it.
    qreal lineAscent = 0;
    qreal lineHeight = 0;
};
