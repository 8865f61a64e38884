#pragma once

#include <QPixmap>
#include <QSize>
#include <QString>

// Every picture under images/ is drawn at several scales: "images/stages/Battlefield.png" for
// screens at 100 %, "images/stages/Battlefield@1.5x.png" with 1.5 times the pixels each way
// for 150 %, and so on. A picture read for a screen is the one drawn for its scale, marked
// with that device pixel ratio, so that Qt shows it pixel for pixel instead of stretching the
// 100 % one.
namespace ScaledPicture {

// The scales the picture drawer draws, 1 first.
constexpr qreal drawnScales[] = {1, 1.25, 1.5, 1.75, 2, 2.5, 3};

// The file of `path` drawn at `scale`: the path itself at 1, else "NAME@<scale>x.png".
inline QString fileName(const QString& path, qreal scale)
{
    if (scale == 1)
        return path;
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    const int end = dot > slash ? dot : path.size();
    return path.left(end) + QLatin1Char('@') + QString::number(scale) + QLatin1Char('x') +
           path.mid(end);
}

// The smallest drawn scale that is at least `ratio` (the largest for a larger ratio).
qreal drawnScaleFor(qreal ratio);

// The picture of `path` for a screen of `ratio`, with that device pixel ratio. Between the
// drawn scales, the next larger one is scaled down smoothly. Without a file drawn for the
// scale, `path` itself is scaled. A missing picture is a null pixmap, as QPixmap(path) is.
// With `fit` given, a picture whose size in window pixels differs is scaled into it, keeping
// its proportions, with fast scaling.
QPixmap load(const QString& path, qreal ratio, QSize fit = QSize());

} // namespace ScaledPicture
