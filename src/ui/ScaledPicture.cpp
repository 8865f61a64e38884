/*
 * Loads the file drawn for a screen's scale, falls back to the 100 % file, and resamples only when
 * the result would not match the wanted size or ratio.
 */
#include "ui/ScaledPicture.h"

#include <QtMath>

namespace ScaledPicture {

qreal drawnScaleFor(qreal ratio)
{
    for (qreal scale : drawnScales) {
        // Window pixels are whole numbers of device pixels only roughly: 1.2499 is 1.25.
        if (scale >= ratio - 0.01)
            return scale;
    }
    return drawnScales[sizeof(drawnScales) / sizeof(drawnScales[0]) - 1];
}

QPixmap load(const QString& path, qreal ratio, QSize fit)
{
    // Negated so that NaN becomes 1 as well.
    if (!(ratio > 0))
        ratio = 1;
    qreal scale = drawnScaleFor(ratio);
    QPixmap picture(fileName(path, scale));
    if (picture.isNull() && scale != 1) {
        // The scale must follow the file, or the window size below would be divided by the wrong
        // factor.
        scale = 1;
        picture = QPixmap(path);
    }
    if (picture.isNull())
        return picture;

    // The size in window pixels, which is what the window lays out.
    QSize shown(qRound(picture.width() / scale), qRound(picture.height() / scale));
    const bool refit = fit.isValid() && shown != fit;
    if (refit)
        shown = shown.scaled(fit, Qt::KeepAspectRatio);
    // At ratio 1.4 the 1.5 file is used: 150 pixels are 100 in the window, resampled to 140.
    const bool rescale = refit || qAbs(scale - ratio) > 0.01;
    if (rescale) {
        const QSize device(qRound(shown.width() * ratio), qRound(shown.height() * ratio));
        picture = picture.scaled(device, Qt::IgnoreAspectRatio,
                                 refit ? Qt::FastTransformation : Qt::SmoothTransformation);
    }
    picture.setDevicePixelRatio(rescale ? ratio : scale);
    return picture;
}

} // namespace ScaledPicture
