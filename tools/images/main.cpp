// ringside-images OUTDIR: writes OUTDIR/ui/{logo,pattern}.png, OUTDIR/characters/NAME.png for
// every character name and OUTDIR/stages/NAME.png for every stage name, each also as
// NAME@<scale>x.png for the other scales of ScaledPicture, and the program's icon as
// OUTDIR/ui/icon-SIZE.png in the sizes Windows asks of an icon.
// ringside-images --icons OUTDIR: writes the desktop icon as OUTDIR/SIZExSIZE/apps/ringside.png
// for the sizes of the usual icon theme folders.
#include "game/Names.h"
#include "tools/images/Pictures.h"
#include "ui/ScaledPicture.h"

#include <QDir>
#include <QGuiApplication>
#include <QStringList>
#include <cstdio>
#include <functional>

namespace {

bool save(const QImage& image, const QString& path)
{
    if (image.save(path, "PNG"))
        return true;
    std::fprintf(stderr, "ringside-images: cannot write %s\n", qPrintable(path));
    return false;
}

// The picture at every drawn scale, as ScaledPicture names the files.
bool saveScaled(const std::function<QImage(qreal)>& draw, const QString& path)
{
    bool ok = true;
    for (qreal scale : ScaledPicture::drawnScales)
        ok = save(draw(scale), ScaledPicture::fileName(path, scale)) && ok;
    return ok;
}

// The sizes Windows takes from an icon: small and large icons and the taskbar at 100 % to
// 200 %, and 256 for Explorer's large views. The window shows the same icon.
const int windowIconSizes[] = {16, 20, 24, 32, 40, 48, 64, 256};

int drawIcons(const QDir& out)
{
    bool ok = true;
    for (int size : {48, 64, 128, 256}) {
        const QString folder = QString("%1x%1/apps").arg(size);
        if (!out.mkpath(folder)) {
            std::fprintf(stderr, "ringside-images: cannot create %s\n",
                         qPrintable(out.filePath(folder)));
            return 1;
        }
        ok = save(Pictures::icon(size), out.filePath(folder + "/ringside.png")) && ok;
    }
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Fonts need a GUI application, but nothing is ever shown.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc == 3 && QByteArray(argv[1]) == "--icons")
        return drawIcons(QDir(QString::fromLocal8Bit(argv[2])));
    if (argc != 2) {
        std::fprintf(stderr, "usage: ringside-images OUTDIR | --icons OUTDIR\n");
        return 2;
    }

    const QDir out(QString::fromLocal8Bit(argv[1]));
    for (const char* sub : {"ui", "characters", "stages"}) {
        if (!out.mkpath(sub)) {
            std::fprintf(stderr, "ringside-images: cannot create %s\n",
                         qPrintable(out.filePath(sub)));
            return 1;
        }
    }

    // One past the last id yields "Unknown", which has a picture of its own.
    QStringList characters;
    for (std::uint32_t id = 0; id <= EmptyCharacter + 1; ++id)
        characters << QString::fromLatin1(characterName(id));
    QStringList stages;
    for (std::uint32_t id = 0; id < 64; ++id) {
        const QString name = QString::fromLatin1(stageName(id));
        if (!stages.contains(name))
            stages << name;
    }

    bool ok = saveScaled(Pictures::logo, out.filePath("ui/logo.png")) &&
              saveScaled(Pictures::pattern, out.filePath("ui/pattern.png"));
    for (int size : windowIconSizes)
        ok = save(Pictures::icon(size), out.filePath(QString("ui/icon-%1.png").arg(size))) && ok;
    for (const QString& name : characters) {
        ok = saveScaled([&name](qreal scale) { return Pictures::character(name, scale); },
                        out.filePath("characters/" + name + ".png")) &&
             ok;
    }
    for (const QString& name : stages) {
        ok = saveScaled([&name](qreal scale) { return Pictures::stage(name, scale); },
                        out.filePath("stages/" + name + ".png")) &&
             ok;
    }
    return ok ? 0 : 1;
}
