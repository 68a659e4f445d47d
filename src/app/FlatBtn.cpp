/*
 * Draws and drives the tile buttons. Colour helpers (luminance, scaling, hover colour) and
 * one-colour masks made from a picture's alpha feed FlatBtnPaint, which paints in layers: the
 * solid or striped background, then the silhouette or check mark, the down fills, the caption, and
 * last a veil when disabled. The mouse handlers keep Enter, MDown and clickArmed_ and ask for
 * repaints. A release runs FOnExecute only if MDown survived, and emits Clicked if a left press
 * and a left release both happened inside. The shared check pictures come from FlatBtnUnitInit;
 * while they are empty the check mark draws nothing.
 */
#include "app/FlatBtn.h"

#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>

#include "platform/Resources.h"

namespace app {

QImage CheckedSmall;
QImage CheckedLarge;

namespace {

// Indexed modulo 7 by the stripe painter: indices 4..7 and 8..10 give 4, 5, 6, 0 and 1, 2, 3, so
// each colour draws exactly one line.
constexpr std::array<AlphaColor, 7> kStripeColors = {0xFFFF00FF, 0xFFFF0000, 0xFFFF6600, 0xFFFFFF00,
                                                    0xFF00FF00, 0xFF0000FF, 0xFF6666CC};
constexpr AlphaColor kWhite = 0xFFFFFFFF;
constexpr AlphaColor kGrey = 0xFF888888;
// Colours with luminance below this count as dark and get white pictures and captions.
constexpr double kDarkBelow = 178.5;
// HoverColor darkens colours whose luminance is above this and lightens the rest.
constexpr double kHoverLightenBelow = 51;
constexpr double kDarken = 0.9;
constexpr double kLighten = 1.1;
constexpr int kSmallHeight = 60;
constexpr int kLargeHeight = 90;
constexpr int kDoubleExtra = 10;
constexpr int kPadding = 5;
constexpr qreal kPressOffset = 2;
constexpr qreal kOpacity = 0.9;
constexpr qreal kDisabledVeil = 0.1;
constexpr qreal kCaptionSize = 0.16;

QColor ToQColor(AlphaColor color) {
    return QColor::fromRgba(color);
}

int ScaleChannel(AlphaColor color, int shift, double factor) {
    // nearbyint follows the current rounding mode, which is half to even by default; the clamp
    // catches lightening overflow, e.g. 240 × 1.1 = 264 becomes 255.
    const double scaled = std::nearbyint(((color >> shift) & 0xFF) * factor);  // half to even
    return static_cast<int>(std::clamp(scaled, 0.0, 255.0));
}

}  // namespace

// The weights add up to about 1, so white gives about 255; alpha is ignored. Example: 0xFF1BA1E2
// (27, 161, 226) gives 8.07 + 94.44 + 25.87 ≈ 128.4.
double TileLuminance(AlphaColor color) {
    return 0.298912 * ((color >> 16) & 0xFF) + 0.586611 * ((color >> 8) & 0xFF) +
           0.114478 * (color & 0xFF);
}

// Alpha is forced to 0xFF whatever the input's alpha was.
AlphaColor ScaleColor(AlphaColor color, double factor) {
    return 0xFF000000u | static_cast<AlphaColor>(ScaleChannel(color, 16, factor)) << 16 |
           static_cast<AlphaColor>(ScaleChannel(color, 8, factor)) << 8 |
           static_cast<AlphaColor>(ScaleChannel(color, 0, factor));
}

AlphaColor HoverColor(AlphaColor color) {
    // Example: 0xFF1BA1E2 has luminance 128.4, which is above 51, so it is darkened by 0.9 to (24,
    // 145, 203).
    return ScaleColor(color, TileLuminance(color) > kHoverLightenBelow ? kDarken : kLighten);
}

// A null source gives a null mask, which the painter skips. The conversion ensures that every scan
// line holds 32-bit QRgb values.
QImage PictureMask(const QImage& source, MaskKind kind) {
    if (source.isNull()) return QImage();
    const QImage alpha = source.convertToFormat(QImage::Format_ARGB32);
    QImage mask(alpha.size(), QImage::Format_ARGB32);
    const bool cutOut = kind == MaskKind::WhiteCutOut || kind == MaskKind::GreyCutOut;
    const QRgb rgb =
        (kind == MaskKind::WhiteMask || kind == MaskKind::WhiteCutOut ? kWhite : kGrey) & 0x00FFFFFF;
    for (int y = 0; y < alpha.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(alpha.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(mask.scanLine(y));
        for (int x = 0; x < alpha.width(); ++x) {
            const QRgb a = static_cast<QRgb>(qAlpha(in[x]));
            // Output alpha is the source alpha (mask) or 255 minus it (cut-out); red, green and
            // blue are always the fixed colour.
            out[x] = (cutOut ? 255 - a : a) << 24 | rgb;
        }
    }
    return mask;
}

void FlatBtnUnitInit() {
    platform::BitmapLoadResource(CheckedSmall, QStringLiteral("FBCHECKEDS"));
    platform::BitmapLoadResource(CheckedLarge, QStringLiteral("FBCHECKEDL"));
}

void FlatBtnUnitDone() {
    CheckedSmall = QImage();
    CheckedLarge = QImage();
}

TFlatBtn::TFlatBtn(QWidget* owner) : QWidget(owner) {
    setFocusPolicy(Qt::NoFocus);
    setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    setCursor(Qt::PointingHandCursor);
    // Ends by applying mtSingle, so a new tile is 90 × 90 in the default colour.
    SetFlatBtnType(TFlatBtnType::mtSingle);
}

TFlatBtn::~TFlatBtn() = default;

void TFlatBtn::SetFlatBtnType(TFlatBtnType value) {
    FFlatBtnType = value;
    const bool small = value == TFlatBtnType::mtSmallSingle || value == TFlatBtnType::mtSmallDouble;
    // Example: mtSmallDouble gives h = 60 and w = 2 × 60 + 10 = 130.
    const int h = small ? kSmallHeight : kLargeHeight;
    int w = h;
    if (value == TFlatBtnType::mtPicture) {
        FColor = kWhite;
        // A picture tile draws into a fresh picture of its own size.
        FBitmap = QImage(h, h, QImage::Format_ARGB32);
        FBitmap.fill(Qt::transparent);
    } else {
        FColor = kFlatBtnDefaultColor;
        if (value == TFlatBtnType::mtDouble || value == TFlatBtnType::mtSmallDouble) {
            w = 2 * h + kDoubleExtra;
        }
    }
    setFixedSize(w, h);
}

void TFlatBtn::SetBgBitmap(const QImage& value) {
    FBitmap = value.isNull() ? QImage() : value.convertToFormat(QImage::Format_ARGB32);
}

void TFlatBtn::BgBitmapResSet(const QString& rn) {
    platform::BitmapLoadResource(FBitmap, rn);
}

void TFlatBtn::SetDown(bool value) {
    // An unchanged state skips the repaint.
    if (FDown == value) return;
    FDown = value;
    update();
}

void TFlatBtn::mousePressEvent(QMouseEvent* event) {
    MDown = true;
    // Any button sets MDown, but only the left button arms the toolkit click.
    clickArmed_ = event->button() == Qt::LeftButton;
    update();
}

// While a button is held the toolkit keeps sending moves here and holds back the leave event
// until release; moving off the tile must cancel the press at once.
void TFlatBtn::mouseMoveEvent(QMouseEvent* event) {
    const bool inside = rect().contains(event->position().toPoint());
    // Leaving while the button is held clears MDown, so the release skips FOnExecute. clickArmed_
    // stays set, so returning and releasing inside still emits Clicked.
    if (!inside && (Enter || MDown)) {
        MouseLeft();
    } else if (inside && !Enter) {
        Enter = true;
        update();
    }
}

void TFlatBtn::mouseReleaseEvent(QMouseEvent* event) {
    const bool inside = rect().contains(event->position().toPoint());
    const bool click = clickArmed_ && inside && event->button() == Qt::LeftButton;
    clickArmed_ = false;
    // MDown is still set only if no move or leave took the pointer off since the press.
    if (MDown) {
        MDown = false;
        if (FOnExecute) FOnExecute(this);
    }
    update();
    if (click) emit Clicked();
}

void TFlatBtn::enterEvent(QEnterEvent*) {
    Enter = true;
    update();
}

void TFlatBtn::leaveEvent(QEvent*) {
    MouseLeft();
}

void TFlatBtn::MouseLeft() {
    Enter = false;
    MDown = false;
    update();
}

void TFlatBtn::paintEvent(QPaintEvent*) {
    QPainter canvas(this);
    FlatBtnPaint(canvas);
}

void TFlatBtn::FlatBtnPaint(QPainter& canvas) {
    canvas.setRenderHint(QPainter::Antialiasing);
    canvas.setRenderHint(QPainter::SmoothPixmapTransform);
    canvas.setRenderHint(QPainter::TextAntialiasing);
    const qreal w = width();
    const qreal h = height();
    const bool hash = FText.startsWith(u'#');
    // A tile without a picture (height 0) uses the large check mark.
    const QImage& check = FBitmap.height() == kSmallHeight ? CheckedSmall : CheckedLarge;
    const bool striped = FColor == kFlatBtnStriped;
    const bool dark = TileLuminance(FColor) < kDarkBelow;
    const bool whitePicture = striped || dark;

    if (striped) {
        // The lines run from the left edge to the top edge and from the bottom edge to the right
        // edge, at alternate sevenths. Example: a 60-high square gets strokes of 60/7 × 2/√2 ≈
        // 12.1.
        const qreal stroke = h / 7 * 2 / std::sqrt(w > h ? 5.0 : 2.0);
        auto line = [&](int colorIndex, QPointF from, QPointF to) {
            AlphaColor color = kStripeColors[static_cast<size_t>(colorIndex % 7)];
            if (Enter) color = ScaleColor(color, kDarken);
            canvas.setPen(QPen(ToQColor(color), stroke, Qt::SolidLine, Qt::FlatCap));
            canvas.drawLine(from, to);
        };
        for (int i = 0; i <= 3; ++i) {
            line(i + 4, {0, (2 * i + 1) / 7.0 * h}, {(2 * i + 1) / 7.0 * w, 0});
        }
        for (int j = 0; j <= 2; ++j) {
            line(j + 8, {(2 * j + 2) / 7.0 * w, h}, {w, (2 * j + 2) / 7.0 * h});
        }
    } else {
        canvas.fillRect(QRectF(0, 0, w, h),
                        ToQColor(Enter ? HoverColor(FColor) : FColor | 0xFF000000u));
    }

    QImage mask;
    // A down tile whose caption starts with "#" shows the check mark. Other down tiles show their
    // picture's cut-out, and up tiles show the picture's shape.
    if (FDown) {
        if (hash) {
            mask = PictureMask(check, whitePicture ? MaskKind::WhiteMask : MaskKind::GreyMask);
        } else {
            mask =
                PictureMask(FBitmap, whitePicture ? MaskKind::WhiteCutOut : MaskKind::GreyCutOut);
        }
    } else {
        mask = PictureMask(FBitmap, whitePicture ? MaskKind::WhiteMask : MaskKind::GreyMask);
    }

    // The picture fills a centred h × h square; for a 130 × 60 tile, x0 = 35.
    const qreal x0 = (w - h) / 2;
    QRectF place(x0, 0, h, h);
    if (MDown) place.translate(kPressOffset, kPressOffset);

    // The first match wins: striped gives white, a "#" caption gives the tile's own colour, dark
    // gives white, and anything else gives grey.
    AlphaColor downFill = kGrey;
    if (striped) {
        downFill = kWhite;
    } else if (hash) {
        downFill = FColor;
    } else if (dark) {
        downFill = kWhite;
    }
    auto fill = [&](qreal left, qreal top, qreal right, qreal bottom) {
        canvas.fillRect(QRectF(QPointF(left, top), QPointF(right, bottom)), ToQColor(downFill));
    };
    canvas.setOpacity(kOpacity);
    // Down double tiles fill the sides beside the picture square.
    if (MDown && FDown) {
        // The strips that the moved picture leaves open keep the down look.
        fill(x0, 0, x0 + kPressOffset, h);
        fill(x0 + kPressOffset, 0, x0 + h + kPressOffset, kPressOffset);
        if (w > h) {
            fill(0, 0, x0, h);
            fill(x0 + h + kPressOffset, 0, w, h);
        }
    } else if (FDown && w > h) {
        fill(0, 0, x0, h);
        fill(x0 + h, 0, w, h);
    }

    if (!mask.isNull()) canvas.drawImage(place, mask);

    if (!FText.isEmpty()) {
        // A down tile without "#" is covered by the cut-out and side fills in the picture colour,
        // so its caption takes the opposite colour.
        const bool whiteCaption = FDown && !hash ? !whitePicture : whitePicture;
        QFont font = this->font();
        font.setFamilies({QStringLiteral("Segoe UI")});
        font.setStyleHint(QFont::SansSerif);
        // Example: a 60-high tile gets qRound(9.6) = 10 pixels and a 90-high tile gets 14.
        font.setPixelSize(std::max(1, qRound(kCaptionSize * h)));
        canvas.setFont(font);
        canvas.setPen(whiteCaption ? Qt::white : Qt::black);
        QRectF area(QPointF(6, 3), QPointF(w - 6, h - 3));
        if (MDown) area.translate(kPressOffset, kPressOffset);
        canvas.drawText(area, Qt::AlignLeft | Qt::AlignBottom | Qt::TextWordWrap, FText);
    }

    // The veil is drawn last, a 10% black over everything, including the caption.
    if (!isEnabled()) {
        canvas.setOpacity(kDisabledVeil);
        canvas.fillRect(QRectF(0, 0, w, h), Qt::black);
    }
}

}  // namespace app
