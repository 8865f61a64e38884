#pragma once

#include <QImage>
#include <QString>

// The pictures the window shows. Character badges are opaque at (12, 12), where the window
// tells a present player from an empty slot; the empty-slot picture is transparent there.
namespace Pictures {

QImage character(const QString& name);
QImage stage(const QString& name);
QImage logo();
// Tiles seamlessly: it is the header's repeated background.
QImage pattern();
// The desktop icon, `size` pixels square: the logo's ring on a rounded dark tile.
QImage icon(int size);

} // namespace Pictures
