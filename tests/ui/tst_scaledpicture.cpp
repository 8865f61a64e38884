#include "ui/PictureLabel.h"
#include "ui/ScaledPicture.h"

#include <QApplication>
#include <QPixmap>
#include <QTemporaryDir>
#include <QtTest>

// Which drawn picture a screen's scale gets, and at what size: checked against a folder of
// pictures whose every scale is a solid square of its own colour, so that the file read shows.
class TestScaledPicture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fileName_data();
    void fileName();
    void load_data();
    void load();
    void missingPicture();
    void fitsTheLogo();
    void labelKeepsAPixmapSetFromOutside();

private:
    QTemporaryDir folder;
    QString path(const QString& name) const { return folder.filePath(name); }
};

namespace {

// The colour of the square drawn for a scale: red 10 × the scale.
QColor colourOf(qreal scale)
{
    return QColor(int(scale * 40), 0, 0);
}

} // namespace

void TestScaledPicture::initTestCase()
{
    QVERIFY(folder.isValid());
    // A 26-pixel badge at every drawn scale.
    for (qreal scale : ScaledPicture::drawnScales) {
        const int side = qRound(26 * scale);
        QImage image(side, side, QImage::Format_ARGB32);
        image.fill(colourOf(scale));
        QVERIFY(image.save(ScaledPicture::fileName(path("badge.png"), scale)));
    }
    // A picture drawn at 100 % only.
    QImage only(20, 10, QImage::Format_ARGB32);
    only.fill(Qt::blue);
    QVERIFY(only.save(path("only.png")));
}

void TestScaledPicture::fileName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qreal>("scale");
    QTest::addColumn<QString>("name");
    QTest::newRow("100 %") << "images/ui/logo.png" << 1.0 << "images/ui/logo.png";
    QTest::newRow("125 %") << "images/ui/logo.png" << 1.25 << "images/ui/logo@1.25x.png";
    QTest::newRow("200 %") << "images/ui/logo.png" << 2.0 << "images/ui/logo@2x.png";
    QTest::newRow("dots in the name")
        << "images/characters/Dr. Mario.png" << 1.5 << "images/characters/Dr. Mario@1.5x.png";
    QTest::newRow("dot in a folder") << "a.b/c" << 3.0 << "a.b/c@3x";
}

void TestScaledPicture::fileName()
{
    QFETCH(QString, path);
    QFETCH(qreal, scale);
    QFETCH(QString, name);
    QCOMPARE(ScaledPicture::fileName(path, scale), name);
}

void TestScaledPicture::load_data()
{
    QTest::addColumn<qreal>("ratio");
    QTest::addColumn<qreal>("drawn");
    QTest::addColumn<int>("side");
    // A drawn scale: its file, pixel for pixel.
    QTest::newRow("100 %") << 1.0 << 1.0 << 26;
    QTest::newRow("125 %") << 1.25 << 1.25 << 33;
    QTest::newRow("150 %") << 1.5 << 1.5 << 39;
    QTest::newRow("175 %") << 1.75 << 1.75 << 46;
    QTest::newRow("200 %") << 2.0 << 2.0 << 52;
    QTest::newRow("300 %") << 3.0 << 3.0 << 78;
    QTest::newRow("a hair under 125 %") << 1.2499 << 1.25 << 33;
    // Between drawn scales: the larger one made smaller; above them, the largest made larger.
    QTest::newRow("110 %") << 1.1 << 1.25 << 29;
    QTest::newRow("225 %") << 2.25 << 2.5 << 59;
    QTest::newRow("350 %") << 3.5 << 3.0 << 91;
    // Below 100 %: the 100 % picture made smaller.
    QTest::newRow("75 %") << 0.75 << 1.0 << 20;
}

void TestScaledPicture::load()
{
    QFETCH(qreal, ratio);
    QFETCH(qreal, drawn);
    QFETCH(int, side);
    const QPixmap picture = ScaledPicture::load(path("badge.png"), ratio);
    QCOMPARE(picture.size(), QSize(side, side));
    QVERIFY(qAbs(picture.devicePixelRatio() - ratio) < 0.01);
    // Still 26 window pixels, whatever the screen (within the rounding to device pixels).
    QVERIFY(qAbs(picture.width() / picture.devicePixelRatio() - 26) < 1);
    QCOMPARE(picture.toImage().pixelColor(side / 2, side / 2), colourOf(drawn));
}

void TestScaledPicture::missingPicture()
{
    // Not drawn for the scale: the 100 % picture, made larger.
    const QPixmap only = ScaledPicture::load(path("only.png"), 1.5);
    QCOMPARE(only.size(), QSize(30, 15));
    QCOMPARE(only.devicePixelRatio(), 1.5);
    // Not there at all: nothing, as QPixmap(path) gives.
    QVERIFY(ScaledPicture::load(path("none.png"), 1).isNull());
    QVERIFY(ScaledPicture::load(path("none.png"), 2).isNull());
}

void TestScaledPicture::fitsTheLogo()
{
    // A picture of another size is scaled into the box it is shown in, keeping its proportions.
    const QPixmap fitted = ScaledPicture::load(path("only.png"), 2, QSize(50, 43));
    QCOMPARE(fitted.size(), QSize(100, 50));
    QCOMPARE(fitted.devicePixelRatio(), 2.0);
    // One of the size of the box stays as drawn.
    const QPixmap drawn = ScaledPicture::load(path("badge.png"), 2, QSize(26, 26));
    QCOMPARE(drawn.size(), QSize(52, 52));
    QCOMPARE(drawn.toImage().pixelColor(1, 1), colourOf(2));
}

void TestScaledPicture::labelKeepsAPixmapSetFromOutside()
{
    PictureLabel label;
    label.setPicture(path("badge.png"));
    QCOMPARE(label.pixmap(Qt::ReturnByValue).width(),
             qRound(26 * ScaledPicture::drawnScaleFor(label.devicePixelRatioF())));

    PictureLabel copy;
    copy.showSameAs(label);
    QCOMPARE(copy.pixmap(Qt::ReturnByValue).cacheKey(), label.pixmap(Qt::ReturnByValue).cacheKey());

    // A pixmap given directly is shown as it is, also after a paint.
    QPixmap own(13, 13);
    own.fill(Qt::green);
    label.setPixmap(own);
    label.resize(40, 40);
    label.grab();
    QCOMPARE(label.pixmap(Qt::ReturnByValue).cacheKey(), own.cacheKey());
}

QTEST_MAIN(TestScaledPicture)
#include "tst_scaledpicture.moc"
