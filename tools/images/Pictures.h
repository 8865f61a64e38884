#pragma once

#include <QImage>
#include <QString>

// The pictures the window shows, each drawn for a screen of `scale` device pixels per window
// pixel: the same picture, `scale` times as many pixels each way. Character badges are opaque
// at (12, 12), where the window tells a present player from an empty slot; the empty-slot
// picture is transparent there.
namespace Pictures {

QImage character(const QString& name, qreal scale = 1);
QImage stage(const QString& name, qreal scale = 1);
QImage logo(qreal scale = 1);
// Tiles seamlessly: it is the header's repeated background.
QImage pattern(qreal scale = 1);
// The desktop icon, `size` pixels square: the logo's ring on a rounded dark tile.
QImage icon(int size);

} // namespace Pictures
