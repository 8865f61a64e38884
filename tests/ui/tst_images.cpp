#include "game/Names.h"
#include "ui/ScaledPicture.h"

#include <QImage>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

// Runs the picture drawer into a fresh folder and checks what the window relies on.
class TestImages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void characters_data();
    void characters();
    void badgesDiffer();
    void stages();
    void windowPictures();
    void refusesUnwritableFolder();
    void icons_data();
    void icons();
    void scaled_data();
    void scaled();
    void windowIcon_data();
    void windowIcon();

private:
    QTemporaryDir out;
    QImage load(const QString& relative) const { return QImage(out.filePath(relative)); }
};

namespace {

QString drawer()
{
    return qEnvironmentVariable("RINGSIDE_BIN") + "/ringside-images";
}

} // namespace

void TestImages::initTestCase()
{
    QVERIFY(out.isValid());
    QProcess tool;
    tool.start(drawer(), {out.path()});
    QVERIFY2(tool.waitForFinished(120000), qPrintable(tool.errorString()));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 0);
}

void TestImages::characters_data()
{
    QTest::addColumn<QString>("name");
    // Every id the game can report, and one past the table for "Unknown".
    for (std::uint32_t id = 0; id <= EmptyCharacter + 1; ++id)
        QTest::newRow(characterName(id)) << QString::fromLatin1(characterName(id));
}

void TestImages::characters()
{
    QFETCH(QString, name);
    const QImage image = load("characters/" + name + ".png");
    QVERIFY2(!image.isNull(), qPrintable(name));
    QVERIFY(image.width() >= 13 && image.height() >= 13);
    // The series score tells a present player from an empty slot by this pixel.
    const int alpha = qAlpha(image.pixel(12, 12));
    if (name == "Empty")
        QCOMPARE(alpha, 0);
    else
        QCOMPARE(alpha, 255);
}

void TestImages::badgesDiffer()
{
    QSet<QRgb> colours;
    for (std::uint32_t id = 0; id <= EmptyCharacter + 1; ++id) {
        if (id == EmptyCharacter)
            continue;
        const QImage image = load(QString("characters/%1.png").arg(characterName(id)));
        // Near the rim, clear of the initials: the badge's own colour.
        colours << image.pixel(image.width() / 2, image.height() - 4);
    }
    QCOMPARE(colours.size(), int(EmptyCharacter) + 1);
}

void TestImages::stages()
{
    QSet<QString> names;
    for (std::uint32_t id = 0; id < 256; ++id)
        names << QString::fromLatin1(stageName(id));
    QCOMPARE(names.size(), 7);
    for (const QString& name : names) {
        const QImage image = load("stages/" + name + ".png");
        QVERIFY2(!image.isNull(), qPrintable(name));
        QVERIFY(image.width() > image.height());
    }
}

void TestImages::windowPictures()
{
    const QImage logo = load("ui/logo.png");
    QVERIFY(!logo.isNull());
    // Shown at 50 × 43 with fast scaling: drawn at that size, so nothing is lost.
    QCOMPARE(logo.size(), QSize(50, 43));

    // The header repeats the pattern: where a tile meets the next one, no step between
    // neighbouring pixels may be sharper than the sharpest one inside the tile.
    const QImage pattern = load("ui/pattern.png").convertToFormat(QImage::Format_ARGB32);
    QVERIFY(!pattern.isNull());
    QCOMPARE(qAlpha(pattern.pixel(0, 0)), 255);
    const int w = pattern.width();
    const int h = pattern.height();
    auto step = [&pattern](int x0, int y0, int x1, int y1) {
        return qAbs(qGray(pattern.pixel(x0, y0)) - qGray(pattern.pixel(x1, y1)));
    };
    int inner = 0;
    int seam = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const int right = step(x, y, (x + 1) % w, y);
            const int down = step(x, y, x, (y + 1) % h);
            seam = qMax(seam, qMax(x == w - 1 ? right : 0, y == h - 1 ? down : 0));
            inner = qMax(inner, qMax(x < w - 1 ? right : 0, y < h - 1 ? down : 0));
        }
    }
    QVERIFY2(seam <= inner, qPrintable(QString("seam %1, inside %2").arg(seam).arg(inner)));
}

void TestImages::refusesUnwritableFolder()
{
    QTemporaryDir dir;
    QFile blocker(dir.filePath("file"));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QProcess tool;
    tool.start(drawer(), {blocker.fileName()});
    QVERIFY(tool.waitForFinished(120000));
    QVERIFY(tool.exitCode() != 0);
}

void TestImages::icons_data()
{
    QTest::addColumn<int>("size");
    for (int size : {48, 64, 128, 256})
        QTest::addRow("%d", size) << size;
}

void TestImages::icons()
{
    QFETCH(int, size);
    QTemporaryDir icons;
    QVERIFY(icons.isValid());
    QProcess tool;
    tool.start(drawer(), {"--icons", icons.path()});
    QVERIFY(tool.waitForFinished(120000));
    QCOMPARE(tool.exitCode(), 0);

    const QImage image(icons.filePath(QString("%1x%1/apps/ringside.png").arg(size)));
    QCOMPARE(image.size(), QSize(size, size));
    // A rounded tile: see-through in the corner, solid in the middle and on the ring.
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
    const QColor ring = image.pixelColor(size / 2, size * 44 / 256);
    QVERIFY2(ring.green() > 2 * ring.red(), qPrintable(ring.name()));
}

void TestImages::scaled_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qreal>("scale");
    QStringList paths = {"ui/logo.png",        "ui/pattern.png",       "stages/Battlefield.png",
                         "stages/Unknown.png", "characters/Empty.png", "characters/Unknown.png"};
    for (std::uint32_t id = 0; id < EmptyCharacter; ++id)
        paths << QString("characters/%1.png").arg(characterName(id));
    for (qreal scale : ScaledPicture::drawnScales) {
        if (scale == 1)
            continue;
        for (const QString& path : paths)
            QTest::addRow("%s@%g", qPrintable(path), scale) << path << scale;
    }
}

// Each picture at each scale: the same picture with `scale` times the pixels, not a blurred
// copy of the 100 % one, and with what the series score relies on.
void TestImages::scaled()
{
    QFETCH(QString, path);
    QFETCH(qreal, scale);
    const QImage base = load(path).convertToFormat(QImage::Format_ARGB32);
    const QImage image =
        load(ScaledPicture::fileName(path, scale)).convertToFormat(QImage::Format_ARGB32);
    QVERIFY2(!image.isNull(), qPrintable(ScaledPicture::fileName(path, scale)));
    QCOMPARE(image.size(), QSize(qRound(base.width() * scale), qRound(base.height() * scale)));

    // The same picture: as much of it covered, in the same colours on the whole.
    auto coverage = [](const QImage& picture) {
        double alpha = 0, gray = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb pixel = picture.pixel(x, y);
                alpha += qAlpha(pixel);
                gray += qGray(pixel) * qAlpha(pixel) / 255.0;
            }
        }
        const double area = picture.width() * picture.height();
        return qMakePair(alpha / area, gray / area);
    };
    const auto atBase = coverage(base);
    const auto atScale = coverage(image);
    QVERIFY2(qAbs(atScale.first - atBase.first) <= 0.08 * atBase.first + 1,
             qPrintable(QString("coverage %1, %2 at 100 %").arg(atScale.first).arg(atBase.first)));
    QVERIFY2(qAbs(atScale.second - atBase.second) <= 0.08 * atBase.second + 1,
             qPrintable(QString("light %1, %2 at 100 %").arg(atScale.second).arg(atBase.second)));

    // Sharper than the 100 % picture stretched: it has detail of its own.
    const QImage stretched =
        base.scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    QVERIFY(image != stretched);

    if (path.startsWith("characters/")) {
        // (12, 12) in window pixels, where the series score looks.
        const int at = int(12 * scale);
        const int alpha = qAlpha(image.pixel(at, at));
        if (path.endsWith("Empty.png"))
            QCOMPARE(alpha, 0);
        else
            QCOMPARE(alpha, 255);
    }
}

void TestImages::windowIcon_data()
{
    QTest::addColumn<int>("size");
    for (int size : {16, 20, 24, 32, 40, 48, 64, 256})
        QTest::addRow("%d", size) << size;
}

// The window's and the Windows executables' icon, one file per size Windows asks for.
void TestImages::windowIcon()
{
    QFETCH(int, size);
    const QImage image = load(QString("ui/icon-%1.png").arg(size));
    QCOMPARE(image.size(), QSize(size, size));
    QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(image.pixel(size / 2, size / 2)), 255);
}

QTEST_GUILESS_MAIN(TestImages)
#include "tst_images.moc"
