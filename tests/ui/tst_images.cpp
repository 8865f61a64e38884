#include "game/Names.h"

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

QTEST_GUILESS_MAIN(TestImages)
#include "tst_images.moc"
