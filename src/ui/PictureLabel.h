#pragma once

#include <QLabel>
#include <QSize>
#include <QString>

// A label showing one of the drawn pictures (ScaledPicture) at the scale of the screen it is
// on. Moved to a screen of another scale, it shows the picture drawn for that one. A pixmap
// set directly with setPixmap stays as it is.
class PictureLabel : public QLabel
{
    Q_OBJECT

public:
    // With `fit` valid, the picture is shown at that size in window pixels.
    explicit PictureLabel(QSize fit = QSize());

    // The picture's path at 100 %, as "images/stages/Battlefield.png".
    void setPicture(const QString& path);
    // Shows what `other` shows, for the same screen.
    void showSameAs(const PictureLabel& other);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void pick();

    const QSize fit;
    QString path;
    qreal ratio = 0;
    // The pixmap this label picked; another one was set from outside.
    qint64 pickedKey = 0;
};
