#pragma once

#include <QImage>
#include <QString>
#include <QWidget>
#include <QtGlobal>
#include <functional>

namespace app {

// A colour as 32-bit ARGB: alpha in the top byte, then red, green, blue.
using AlphaColor = quint32;

// The looks of a tile and their sizes: 90 high, 60 high for the small ones; double tiles are
// 2 × height + 10 wide, the others square.
enum class TFlatBtnType { mtSingle, mtDouble, mtPicture, mtSmallSingle, mtSmallDouble };

inline constexpr AlphaColor kFlatBtnDefaultColor = 0xFF1BA1E2;
// This colour value paints the tile with many-coloured stripes instead of one fill.
inline constexpr AlphaColor kFlatBtnStriped = 0x00000001;

// Perceived brightness of the colour's red, green and blue (0 to 255).
double TileLuminance(AlphaColor color);

// Each of red, green and blue times factor, rounded half to even and limited to 0..255;
// the result is opaque.
AlphaColor ScaleColor(AlphaColor color, double factor);

// The fill of a hovered tile: darker, unless the colour is so dark that only lightening shows.
AlphaColor HoverColor(AlphaColor color);

// One-colour versions of a picture, made from its alpha alone: the shape (mask) or everything
// but the shape (cut-out), in white or in grey.
enum class MaskKind { WhiteMask, WhiteCutOut, GreyMask, GreyCutOut };
QImage PictureMask(const QImage& source, MaskKind kind);

// The check marks a down tile shows in place of its picture when its caption begins with "#",
// shared by all tiles. Loaded by FlatBtnUnitInit, released by FlatBtnUnitDone; a resource
// that cannot be read leaves its picture empty.
extern QImage CheckedSmall;
extern QImage CheckedLarge;
void FlatBtnUnitInit();
void FlatBtnUnitDone();

// The tile button: a flat coloured square or double tile with a one-colour silhouette of its
// picture, a caption in the lower-left corner and feedback for hover, press, down and disabled.
class TFlatBtn : public QWidget {
    Q_OBJECT

public:
    using NotifyEvent = std::function<void(QObject* sender)>;

    explicit TFlatBtn(QWidget* owner = nullptr);
    ~TFlatBtn() override;

    TFlatBtnType FlatBtnType() const { return FFlatBtnType; }
    // Also resets the colour (white for mtPicture, else the default) and the size, so a tile's
    // colour is set after its look.
    void SetFlatBtnType(TFlatBtnType value);

    // Colour and caption show at the next repaint; writing them does not repaint.
    AlphaColor Color() const { return FColor; }
    void SetColor(AlphaColor value) { FColor = value; }
    const QString& Text() const { return FText; }
    void SetText(const QString& value) { FText = value; }

    const QImage& BgBitmap() const { return FBitmap; }
    void SetBgBitmap(const QImage& value);
    // Loads the picture from the program's picture resources; a missing or unreadable one
    // leaves the picture as it was.
    void BgBitmapResSet(const QString& rn);

    bool Down() const { return FDown; }
    void SetDown(bool value);

    // Called with the tile as sender when a press that began on the tile is released on it.
    const NotifyEvent& OnExecute() const { return FOnExecute; }
    void SetOnExecute(NotifyEvent value) { FOnExecute = std::move(value); }

    // For tests and pictures of the tile: whether the mouse is over it and pressed on it.
    bool IsEntered() const { return Enter; }
    bool IsMouseDown() const { return MDown; }

signals:
    // The toolkit's own click: a press and a release on the tile, independent of OnExecute.
    void Clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void FlatBtnPaint(QPainter& canvas);
    void MouseLeft();

    TFlatBtnType FFlatBtnType = TFlatBtnType::mtSingle;
    AlphaColor FColor = kFlatBtnDefaultColor;
    QImage FBitmap;
    QString FText;
    NotifyEvent FOnExecute;
    bool Enter = false;
    bool MDown = false;
    bool FDown = false;
    // The toolkit's click survives moving off and back on; MDown does not.
    bool clickArmed_ = false;
};

}  // namespace app
