/*
 * Paints the window's pictures in code: character badges, stage banners, a logo, a background tile
 * and an icon. Apart from the icon, which takes its size in pixels, each is made for a screen
 * scale: the image is sized in device pixels and the painter scaled to match, so coordinates stay
 * in window pixels. Colours, initials and platform places come from two tables searched by name,
 * with a grey look for unknown names. Drawing text needs a QGuiApplication to exist first.
 */
#include "tools/images/Pictures.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRadialGradient>
#include <QVector>

namespace {

// Sizes in window pixels; at scale 2 a badge image measures 52 × 52.
constexpr int BadgeSize = 26;
constexpr int BannerWidth = 240;
constexpr int BannerHeight = 56;

// Both pointers refer to string literals, so a Badge can be copied freely.
struct Badge
{
    const char* initials;
    const char* colour;
};

// Every character gets its own colour and initials, so that a table row reads at a glance.
const QHash<QString, Badge>& badges()
{
    // Built once, on the first call. Keys must equal the names passed to character() letter for
    // letter, "Shiek" included, or the badge falls back to "Unknown", an entry that must therefore
    // stay.
    static const QHash<QString, Badge> table = {
        {"Captain Falcon", {"CF", "#283593"}},
        {"Donkey Kong", {"DK", "#6d4c41"}},
        {"Fox", {"Fx", "#ef6c00"}},
        {"Mr. Game and Watch", {"GW", "#263238"}},
        {"Kirby", {"Ki", "#ec407a"}},
        {"Bowser", {"Bw", "#9e9d24"}},
        {"Link", {"Li", "#2e7d32"}},
        {"Luigi", {"Lu", "#00897b"}},
        {"Mario", {"Ma", "#e53935"}},
        {"Marth", {"Mt", "#1565c0"}},
        {"Mewtwo", {"Mw", "#ab47bc"}},
        {"Ness", {"Ne", "#ff7043"}},
        {"Peach", {"Pe", "#f8bbd0"}},
        {"Pikachu", {"Pk", "#fdd835"}},
        {"Ice Climbers", {"IC", "#4fc3f7"}},
        {"Jigglypuff", {"Jp", "#ce93d8"}},
        {"Samus", {"Sa", "#bf360c"}},
        {"Yoshi", {"Yo", "#9ccc65"}},
        {"Zelda", {"Ze", "#ad1457"}},
        {"Shiek", {"Sh", "#546e7a"}},
        {"Falco", {"Fa", "#00acc1"}},
        {"Young Link", {"YL", "#c5e1a5"}},
        {"Dr. Mario", {"DM", "#eceff1"}},
        {"Roy", {"Ro", "#b71c1c"}},
        {"Pichu", {"Pi", "#fff59d"}},
        {"Ganondorf", {"Gd", "#311b92"}},
        {"Unknown", {"?", "#757575"}},
    };
    return table;
}

QImage transparentImage(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it has to be filled before anything is painted over
    // it.
    image.fill(Qt::transparent);
    return image;
}

// A picture of `width` × `height` window pixels, drawn for a screen of `scale` device pixels
// per window pixel: the painter takes window pixels, the image holds device pixels.
QImage transparentImage(int width, int height, qreal scale)
{
    // Rounds to whole pixels: 26 at scale 1.25 is 32.5 and becomes 33. The image's own device
    // pixel ratio stays 1, so its reported size is in device pixels.
    return transparentImage(qRound(width * scale), qRound(height * scale));
}

bool isLight(const QColor& colour)
{
    // Weights the channels by how bright they look to the eye. "#f8bbd0" gives about 208 and
    // counts as light; "#e53935" gives about 108 and does not.
    return 0.299 * colour.red() + 0.587 * colour.green() + 0.114 * colour.blue() > 160;
}

QFont boldFont(qreal pixelSize, const char* family = "DejaVu Sans")
{
    QFont font(family);
    // The size is in painter units and grows with the painter's scale, so callers pass window
    // pixels. Setting pixels rather than points keeps the screen's DPI out of it.
    font.setPixelSize(qRound(pixelSize));
    font.setBold(true);
    font.setHintingPreference(QFont::PreferFullHinting);
    return font;
}

// A faint dashed ring: the slot is there, nobody is in it. The centre stays transparent.
QImage emptySlot(qreal scale)
{
    QImage image = transparentImage(BadgeSize, BadgeSize, scale);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(scale, scale);
    QPen pen(QColor(255, 255, 255, 70), 1.2);
    // Dash lengths count in pen widths: 2.5 × 1.2 makes dashes and gaps of 3 pixels.
    pen.setDashPattern({2.5, 2.5});
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QRectF(2.5, 2.5, BadgeSize - 5, BadgeSize - 5));
    return image;
}

// Platform layouts, in a 72 × 56 box: x from, x to, height of the top edge.
struct Platform
{
    qreal left, right, top;
};

// The colours top and bottom are the ends of the banner's gradient, which runs from the top left
// corner to the bottom right.
struct StageLook
{
    const char* top;
    const char* bottom;
    QVector<Platform> platforms; // floating ones; every stage has its main platform
    bool stars;
};

const QHash<QString, StageLook>& stageLooks()
{
    // Platform heights grow downwards, and the main platform's top lies at 37, so a platform at 28
    // floats 9 pixels above it. Keys must match the names passed to stage().
    static const QHash<QString, StageLook> table = {
        {"Battlefield", {"#5e35b1", "#283593", {{13, 29, 28}, {43, 59, 28}, {28, 44, 18}}, false}},
        {"Final Destination", {"#1a1a40", "#4a148c", {}, true}},
        {"Dream Land", {"#29b6f6", "#00897b", {{11, 29, 27}, {43, 61, 27}, {27, 45, 17}}, false}},
        {"Yoshi's Story",
         {"#f9a825", "#e65100", {{10, 26, 28}, {46, 62, 28}, {28, 44, 20}}, false}},
        {"Fountain of Dreams",
         {"#ec407a", "#3949ab", {{14, 28, 30}, {44, 58, 30}, {28, 44, 19}}, true}},
        {"Pokemon Stadium", {"#42a5f5", "#2e7d32", {{10, 26, 28}, {46, 62, 28}}, false}},
    };
    return table;
}

// Star places are fractions of the box: 0.12, 0.18 on a 240 × 56 banner lands near 28.8, 10.1. The
// painter's pen and brush stay changed afterwards.
void drawStars(QPainter& painter, const QRectF& box)
{
    // Fixed places, so that the picture is the same on every build.
    static const QPointF stars[] = {{0.12, 0.18}, {0.30, 0.10}, {0.52, 0.22}, {0.78, 0.12},
                                    {0.90, 0.30}, {0.22, 0.40}, {0.64, 0.45}, {0.40, 0.34}};
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 190));
    for (const QPointF& star : stars)
        painter.drawEllipse(
            QPointF(box.left() + star.x() * box.width(), box.top() + star.y() * box.height()), 0.8,
            0.8);
}

void drawScene(QPainter& painter, const StageLook& look)
{
    // The scene covers x from 6 to 78 and so ends before the stage name, which starts at 86.
    const QRectF box(6, 0, 72, BannerHeight);
    // Stars spread over the whole banner, behind the name too, and come first so that the
    // platforms cover them.
    if (look.stars)
        drawStars(painter, QRectF(0, 0, BannerWidth, BannerHeight));

    const QColor solid(255, 255, 255, 215);
    const QPointF origin = box.topLeft();
    // The main platform: a flat top over a tapering underside.
    QPainterPath main;
    // Points are relative to the box: 60 wide at the top, narrowing to 40 at the bottom.
    main.moveTo(origin + QPointF(6, 38));
    main.lineTo(origin + QPointF(66, 38));
    main.lineTo(origin + QPointF(56, 47));
    main.lineTo(origin + QPointF(16, 47));
    main.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 90));
    painter.drawPath(main);
    painter.setBrush(solid);
    // The bright slab runs from 37 to 39.5 and overlaps the underside, which begins at 38, so no
    // gap shows between them.
    painter.drawRect(QRectF(origin + QPointF(6, 37), QSizeF(60, 2.5)));
    for (const Platform& p : look.platforms)
        painter.drawRoundedRect(
            QRectF(origin + QPointF(p.left, p.top), QSizeF(p.right - p.left, 2.5)), 1, 1);
}

} // namespace

namespace Pictures {

QImage character(const QString& name, qreal scale)
{
    // Handled before the lookup, since the table has no "Empty" entry and would give the "Unknown"
    // badge.
    if (name == "Empty")
        return emptySlot(scale);

    const Badge badge = badges().value(name, badges().value("Unknown"));
    const QColor colour(badge.colour);
    QImage image = transparentImage(BadgeSize, BadgeSize, scale);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(scale, scale);

    // One pixel of margin leaves room for the outline, half of which falls outside the disc.
    const QRectF disc(1, 1, BadgeSize - 2, BadgeSize - 2);
    QLinearGradient fill(disc.topLeft(), disc.bottomLeft());
    fill.setColorAt(0, colour.lighter(125));
    fill.setColorAt(1, colour.darker(120));
    painter.setPen(QPen(colour.darker(170), 1));
    painter.setBrush(fill);
    painter.drawEllipse(disc);

    // A soft highlight on the upper half.
    QRadialGradient gloss(QPointF(BadgeSize / 2.0, BadgeSize * 0.25), BadgeSize * 0.45);
    gloss.setColorAt(0, QColor(255, 255, 255, 70));
    gloss.setColorAt(1, QColor(255, 255, 255, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gloss);
    // With the disc from 1 to 25, this ellipse spans x 3 to 23 and y 2 to 12, inside the rim.
    painter.drawEllipse(disc.adjusted(2, 1, -2, -BadgeSize / 2.0));

    const QString initials = QString::fromLatin1(badge.initials);
    // Two letters need the smaller, condensed font to fit the disc; the single "?" can be larger.
    painter.setFont(initials.size() > 1 ? boldFont(12, "DejaVu Sans Condensed") : boldFont(14));
    const QRectF textBox = disc.adjusted(0, 0.5, 0, 0.5);
    // Light badges get dark text without a shadow. On the others a translucent copy is drawn one
    // pixel lower first, so that the white text lies on top of it.
    if (isLight(colour)) {
        painter.setPen(QColor("#212121"));
    } else {
        painter.setPen(QColor(0, 0, 0, 110));
        painter.drawText(textBox.translated(0, 1), Qt::AlignCenter, initials);
        painter.setPen(Qt::white);
    }
    painter.drawText(textBox, Qt::AlignCenter, initials);
    return image;
}

QImage stage(const QString& name, qreal scale)
{
    // An unknown stage still gets its name written on the banner; only the colours and the scene
    // are replaced, by greys and a "?".
    const bool known = stageLooks().contains(name);
    const StageLook look =
        known ? stageLooks().value(name) : StageLook{"#616161", "#3d3d3d", {}, false};

    QImage image = transparentImage(BannerWidth, BannerHeight, scale);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(scale, scale);

    // The half-pixel inset puts the one-pixel border inside the image, on whole pixels at scale 1.
    const QRectF banner(0.5, 0.5, BannerWidth - 1, BannerHeight - 1);
    QLinearGradient fill(banner.topLeft(), banner.bottomRight());
    fill.setColorAt(0, QColor(look.top));
    fill.setColorAt(1, QColor(look.bottom));
    QPainterPath outline;
    outline.addRoundedRect(banner, 8, 8);
    painter.setPen(QPen(QColor(255, 255, 255, 40), 1));
    painter.setBrush(fill);
    painter.drawPath(outline);

    // Set after the outline is drawn, because clipping to it would cut off the outer half of the
    // border. From here on nothing can spill past the rounded corners, the text included.
    painter.setClipPath(outline);
    if (known) {
        drawScene(painter, look);
    } else {
        painter.setFont(boldFont(30));
        painter.setPen(QColor(255, 255, 255, 120));
        painter.drawText(QRectF(6, 0, 72, BannerHeight), Qt::AlignCenter, "?");
    }

    // From 86 to 232, which leaves 8 pixels free at the right edge.
    const QRectF textBox(86, 0, BannerWidth - 94, BannerHeight);
    // Long names break into two lines rather than lose their end.
    painter.setFont(boldFont(14));
    const int flags = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap;
    // The shadow must come before the white text, with the same flags, so that both copies break
    // their lines at the same words.
    painter.setPen(QColor(0, 0, 0, 90));
    painter.drawText(textBox.translated(0, 1), flags, name);
    painter.setPen(Qt::white);
    painter.drawText(textBox, flags, name);
    return image;
}

QImage logo(qreal scale)
{
    // Drawn at the size the window shows it, so its scaling changes nothing.
    const int width = 50;
    const int height = 43;
    QImage image = transparentImage(width, height, scale);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.scale(scale, scale);

    const QPointF centre(width / 2.0, height / 2.0);
    const qreal outer = 19.5;
    // The gradient runs from 2 to 41, the top and bottom of the ring: 21.5 minus and plus 19.5.
    QLinearGradient ring(0, 2, 0, height - 2);
    ring.setColorAt(0, QColor("#2ee27a"));
    ring.setColorAt(1, QColor("#058a3a"));
    // A painter path fills by the odd-even rule, so the inner ellipse cuts a hole and leaves a
    // ring 5 pixels wide.
    QPainterPath annulus;
    annulus.addEllipse(centre, outer, outer);
    annulus.addEllipse(centre, outer - 5, outer - 5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ring);
    painter.drawPath(annulus);

    painter.setFont(boldFont(20));
    painter.setPen(Qt::white);
    painter.drawText(
        QRectF(centre.x() - outer, centre.y() - outer, 2 * outer, 2 * outer).translated(0.5, 0.5),
        Qt::AlignCenter, "R");
    return image;
}

QImage pattern(qreal scale)
{
    const int tile = 32;
    // At scale 1.1 the 35.2 pixels round to 35, and the painter is then scaled by 35/32 instead of
    // 1.1, so that the drawing still fills the tile exactly.
    QImage image = transparentImage(tile, tile, scale);
    image.fill(QColor("#303030"));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The tile must stay a whole number of device pixels, or its copies would not meet.
    painter.scale(qreal(image.width()) / tile, qreal(image.height()) / tile);

    // Both diagonals repeat every tile in x and y, so the copies shifted by a tile close
    // the seams.
    painter.setPen(QPen(QColor("#393939"), 1.5));
    // The lines are y = x + 32k and y = 32 - x + 32k. They run past the tile on both sides, so no
    // line end shows inside it and strokes near the corners are complete.
    for (int k = -2; k <= 2; ++k) {
        painter.drawLine(QPointF(-tile, -tile + k * tile), QPointF(2 * tile, 2 * tile + k * tile));
        painter.drawLine(QPointF(-tile, 2 * tile + k * tile), QPointF(2 * tile, -tile + k * tile));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor("#3c3c3c"));
    // The dots sit on the tile's edges, in the middle of the diamonds between the lines. Each is
    // cut in half there, and the shifted copies draw the other half at the opposite edge: the dot
    // at (16, 0) appears again at (16, 32).
    for (int dx = -1; dx <= 1; ++dx) {
        for (int dy = -1; dy <= 1; ++dy) {
            const QPointF shift(dx * tile, dy * tile);
            painter.drawEllipse(QPointF(tile / 2.0, 0) + shift, 1.5, 1.5);
            painter.drawEllipse(QPointF(0, tile / 2.0) + shift, 1.5, 1.5);
        }
    }
    return image;
}

// Takes the side in device pixels. At size 64 the painter's factor is 0.25, and the ring's outer
// radius of 96 becomes 24.
QImage icon(int size)
{
    QImage image = transparentImage(size, size);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    // Drawn on a 256-unit canvas, so that every size shows the same picture.
    painter.scale(size / 256.0, size / 256.0);

    QLinearGradient tile(0, 0, 0, 256);
    tile.setColorAt(0, QColor("#3a3a3a"));
    tile.setColorAt(1, QColor("#222222"));
    painter.setPen(Qt::NoPen);
    painter.setBrush(tile);
    // Leaves 8 units transparent on each side, and more at the rounded corners.
    painter.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);

    const QPointF centre(128, 128);
    const qreal outer = 96;
    // Runs from 32 to 224, the ring's full height around the centre at 128.
    QLinearGradient ring(0, 32, 0, 224);
    ring.setColorAt(0, QColor("#2ee27a"));
    ring.setColorAt(1, QColor("#058a3a"));
    // The same odd-even ring as in logo(), here 24 units wide, from radius 72 to 96.
    QPainterPath annulus;
    annulus.addEllipse(centre, outer, outer);
    annulus.addEllipse(centre, outer - 24, outer - 24);
    painter.setBrush(ring);
    painter.drawPath(annulus);

    painter.setFont(boldFont(104));
    painter.setPen(Qt::white);
    painter.drawText(QRectF(centre.x() - outer, centre.y() - outer, 2 * outer, 2 * outer),
                     Qt::AlignCenter, "R");
    return image;
}

} // namespace Pictures
