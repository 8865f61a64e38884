#include "ui/PictureLabel.h"

#include "ui/ScaledPicture.h"

#include <QPixmap>

PictureLabel::PictureLabel(QSize fit) : fit(fit) {}

void PictureLabel::setPicture(const QString& picturePath)
{
    path = picturePath;
    pick();
}

void PictureLabel::showSameAs(const PictureLabel& other)
{
    path = other.path;
    ratio = other.ratio;
    setPixmap(other.pixmap(Qt::ReturnByValue));
    pickedKey = other.pickedKey;
}

void PictureLabel::paintEvent(QPaintEvent* event)
{
    // The window has moved to a screen of another scale (or the screen's scale has changed).
    if (!path.isEmpty() && devicePixelRatioF() != ratio &&
        pixmap(Qt::ReturnByValue).cacheKey() == pickedKey)
        pick();
    QLabel::paintEvent(event);
}

void PictureLabel::pick()
{
    ratio = devicePixelRatioF();
    if (path.isEmpty()) {
        // No picture to show, and no file to look for.
        setPixmap(QPixmap());
        pickedKey = 0;
        return;
    }
    const QPixmap picture = ScaledPicture::load(path, ratio, fit);
    setPixmap(picture);
    pickedKey = picture.cacheKey();
}
