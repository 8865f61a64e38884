#pragma once

#include <QColor>
#include <QFontMetrics>
#include <QTableWidget>

// The statistics table of a game panel. Its viewport is opaque and fills what it repaints with
// the table's own ground colour before the cells are drawn, so a changed cell repaints that
// cell alone: without it, Qt first paints every translucent style-sheet background under it
// (the table, the panel, the container, the scroll area and the window).
class PanelTable : public QTableWidget
{
    Q_OBJECT

public:
    // `ground` must be the background colour the table's style sheet gives it.
    PanelTable(int rows, int columns, const QColor& ground);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // A cell's text as it fits its width: cut short with an ellipsis where it does not.
    QString fitted(const QString& text, const QFontMetrics& metrics, int width) const;

    QColor ground;
    // Between a cell's edge and its text, as the style lays out item text; -1 until measured.
    int textMargin = -1;
    // The widest printable ASCII character of the font, plus a pixel.
    int widestCharacter = 0;
};
