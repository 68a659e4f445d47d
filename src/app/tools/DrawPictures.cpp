// Draws the program's pictograms: white shapes on a transparent ground, sized for the tiles,
// and the program's icon in the sizes desktops ask for (res/icons/koemori-SIZE.png): the
// closed mouth of the Start tile on a tile of its own colour.
// The PNG files under src/app/res/ come from this program; run it again after changing a shape:
//   koemori_draw_pictures src/app/res
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>
#include <cstdio>
#include <functional>

namespace {

// Shapes are designed on a 100 × 100 grid; the grid is placed where a tile shows its
// picture best: centred horizontally, raised so that the caption keeps the bottom-left corner.
using Shape = std::function<QPainterPath()>;

QPainterPath Polygon(std::initializer_list<QPointF> points) {
    QPainterPath path;
    path.addPolygon(QPolygonF(QList<QPointF>(points)));
    path.closeSubpath();
    return path;
}

QPainterPath Stroke(const QPainterPath& line, qreal width, Qt::PenCapStyle cap = Qt::RoundCap) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(line).simplified();
}

QPainterPath Circle(QPointF centre, qreal radius) {
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

QPainterPath SkipShape() {
    QPainterPath path = Polygon({{6, 20}, {6, 80}, {44, 50}});
    path = path.united(Polygon({{42, 20}, {42, 80}, {80, 50}}));
    QPainterPath bar;
    bar.addRoundedRect(QRectF(82, 20, 11, 60), 2, 2);
    return path.united(bar);
}

QPainterPath TimeShape() {
    QPainterPath ring = Circle({50, 50}, 47).subtracted(Circle({50, 50}, 38));
    QPainterPath hands;
    hands.moveTo(50, 22);
    hands.lineTo(50, 50);
    hands.lineTo(70, 62);
    QPainterPath shape = ring.united(Stroke(hands, 9));
    for (int i = 0; i < 12; i += 3) {
        const qreal a = i * M_PI / 6;
        QPainterPath tick;
        tick.moveTo(50 + 33 * qSin(a), 50 - 33 * qCos(a));
        tick.lineTo(50 + 29 * qSin(a), 50 - 29 * qCos(a));
        shape = shape.united(Stroke(tick, 6));
    }
    return shape;
}

QPainterPath ToolShape() {
    QPainterPath gear = Circle({50, 50}, 35);
    const int teeth = 8;
    for (int i = 0; i < teeth; ++i) {
        QPainterPath tooth;
        tooth.addRoundedRect(QRectF(-8.5, -49, 17, 20), 2.5, 2.5);
        QTransform turn;
        turn.translate(50, 50);
        turn.rotate(360.0 * i / teeth);
        gear = gear.united(turn.map(tooth));
    }
    return gear.subtracted(Circle({50, 50}, 14));
}

// The outline shared by both mouths: a wide upper lip with a dip in the middle and a full
// lower lip; open is how far the lips part.
QPainterPath Lips(qreal open) {
    const qreal top = 28 - open / 2;
    const qreal bottom = 78 + open / 2;
    QPainterPath lips;
    lips.moveTo(2, 52);
    lips.cubicTo(16, 40, 26, top - 2, 38, top);
    lips.cubicTo(44, top + 1, 47, top + 5, 50, top + 6);
    lips.cubicTo(53, top + 5, 56, top + 1, 62, top);
    lips.cubicTo(74, top - 2, 84, 40, 98, 52);
    lips.cubicTo(86, bottom - 12, 68, bottom, 50, bottom);
    lips.cubicTo(32, bottom, 14, bottom - 12, 2, 52);
    lips.closeSubpath();
    return lips;
}

QPainterPath MouthClosedShape() {
    QPainterPath line;
    line.moveTo(-2, 51);
    line.cubicTo(30, 58, 70, 58, 102, 51);
    return Lips(0).subtracted(Stroke(line, 7, Qt::FlatCap));
}

QPainterPath MouthOpenShape() {
    QPainterPath opening;
    opening.moveTo(14, 52);
    opening.cubicTo(30, 36, 70, 36, 86, 52);
    opening.cubicTo(72, 76, 28, 76, 14, 52);
    opening.closeSubpath();
    // The upper teeth stand apart from the lip by a thin gap, or they read as a thick lip.
    QPainterPath band;
    band.addRect(QRectF(0, 30, 100, 24));
    const QPainterPath teeth = opening.subtracted(Stroke(opening, 8)).intersected(band);
    return Lips(16).subtracted(opening).united(teeth);
}

QPainterPath CheckShape() {
    QPainterPath tick;
    tick.moveTo(10, 52);
    tick.lineTo(38, 78);
    tick.lineTo(90, 22);
    return Stroke(tick, 15, Qt::SquareCap);
}

// size: the picture's side; glyph: the side of the 100-grid on the picture.
QImage Draw(const Shape& shape, int size, qreal glyph) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal scale = glyph / 100.0;
    p.translate((size - glyph) / 2.0, size * 0.42 - glyph / 2.0);
    p.scale(scale, scale);
    p.fillPath(shape(), Qt::white);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The icon: a rounded tile of the tiles' colour, the mouth centred on it. Small icons fill
// their square (a margin would cost pixels the shape needs); larger ones leave the margin
// desktops expect around an icon.
QImage DrawIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal margin = size >= 32 ? size / 16.0 : 0;
    const QRectF tile(margin, margin, size - 2 * margin, size - 2 * margin);
    QPainterPath ground;
    ground.addRoundedRect(tile, tile.width() * 0.14, tile.width() * 0.14);
    p.fillPath(ground, QColor(0x1B, 0xA1, 0xE2));  // the tiles' own colour
    const QPainterPath mouth = MouthClosedShape();
    const QRectF box = mouth.boundingRect();
    const qreal scale = tile.width() * 0.78 / box.width();
    p.translate(tile.center());
    p.scale(scale, scale);
    p.translate(-box.center());
    p.fillPath(mouth, Qt::white);
    p.end();
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The icon sizes of the hicolor theme that desktops and software centres look for.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // glyph: the side of the design grid as a share of the picture; the mouths are wide and
    // flat, so they take more of it to weigh as much as the square pictograms.
    struct Picture {
        const char* name;
        Shape shape;
        int size;
        qreal glyph = 0.47;
    };
    const Picture pictures[] = {
        {"MOUTH0", MouthOpenShape, 60, 0.56},
        {"MOUTH1", MouthClosedShape, 60, 0.56},
        {"SKIP", SkipShape, 60},
        {"TIME", TimeShape, 60},
        {"TOOL", ToolShape, 60},
        {"FBCHECKEDS", CheckShape, 60},
        {"MOUTH0L", MouthOpenShape, 90, 0.56},
        {"MOUTH1L", MouthClosedShape, 90, 0.56},
        {"SKIPL", SkipShape, 90},
        {"TIMEL", TimeShape, 90},
        {"TOOLL", ToolShape, 90},
        {"FBCHECKEDL", CheckShape, 90},
    };
    int failures = 0;
    for (const Picture& picture : pictures) {
        const QImage image = Draw(picture.shape, picture.size, picture.size * picture.glyph);
        const QString file =
            out.filePath(QString::fromLatin1(picture.name) + QStringLiteral(".png"));
        if (!image.save(file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            ++failures;
        }
    }
    if (!out.mkpath(QStringLiteral("icons"))) {
        std::fprintf(stderr, "cannot create %s\n",
                     qPrintable(out.filePath(QStringLiteral("icons"))));
        return 1;
    }
    for (const int size : kIconSizes) {
        const QString file = out.filePath(QStringLiteral("icons/koemori-%1.png").arg(size));
        if (!DrawIcon(size).save(file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
