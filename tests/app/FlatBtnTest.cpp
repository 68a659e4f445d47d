// Mouse events go through the window system layer, so the toolkit itself produces the enter
// and leave events and the implicit grab of a pressed button, as with a real mouse.
#define QTEST_QPA_MOUSE_HANDLING
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include "app/FlatBtn.h"

using app::AlphaColor;
using app::TFlatBtn;
using app::TFlatBtnType;

namespace {

// A 60 × 60 picture whose shape is an opaque square from (20, 10) to (39, 29).
QImage SquarePicture(int size = 60) {
    // Format_ARGB32 keeps an alpha channel, and the transparent fill sets alpha 0 everywhere
    // outside the square, so anything built from the alpha sees only the square.
    QImage picture(size, size, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.fillRect(20, 10, 20, 20, QColor(200, 30, 30));
    return picture;
}

// A tile inside a shown window, so that real mouse events reach it.
struct Stage {
    // The window is the tile's parent, so the tile is destroyed along with the Stage.
    QWidget window;
    TFlatBtn* tile;
    // The default small single type makes the tile 60 × 60, as LookResetsColourAndSize checks.
    explicit Stage(TFlatBtnType type = TFlatBtnType::mtSmallSingle) {
        window.resize(300, 140);
        tile = new TFlatBtn(&window);
        tile->SetFlatBtnType(type);
        // With the tile at (20, 20) in a 300 × 140 window, the parking point (280, 130) lies
        // outside the tile.
        tile->move(20, 20);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        // The pointer may still rest where an earlier window had its tile.
        QTest::mouseMove(&window, QPoint(280, 130));
    }
    // For a 60 × 60 tile QRect::center gives (29, 29), because right and bottom are 59.
    QPoint Centre() const { return tile->rect().center(); }
    void Hover() { QTest::mouseMove(tile, Centre()); }
    // The pointer moves onto the tile before the press, so the tile receives its enter event
    // first, as it would from a real mouse.
    void Press() {
        Hover();
        QTest::mousePress(tile, Qt::LeftButton, {}, Centre());
    }
    // Converting the grab to ARGB32 makes pixel() return values that compare directly with the
    // QRgb constants in the cases, whatever the backing format.
    QImage Render() const { return tile->grab().toImage().convertToFormat(QImage::Format_ARGB32); }
};

// Only red, green and blue are compared, with an inclusive per-channel tolerance; alpha is
// ignored.
bool Near(QRgb actual, QRgb expected, int tolerance) {
    return std::abs(qRed(actual) - qRed(expected)) <= tolerance &&
           std::abs(qGreen(actual) - qGreen(expected)) <= tolerance &&
           std::abs(qBlue(actual) - qBlue(expected)) <= tolerance;
}

// Same size, and no channel of any pixel further apart than tolerance.
bool ImagesNear(const QImage& a, const QImage& b, int tolerance) {
    // A size mismatch fails before any pixel is read, so b is never indexed out of range.
    if (a.size() != b.size()) return false;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (!Near(a.pixel(x, y), b.pixel(x, y), tolerance)) return false;
        }
    }
    return true;
}

// Alpha is masked off and the rest is padded to six hex digits, so 0xFF0000FF prints as 0000ff.
QString Hex(QRgb c) {
    return QStringLiteral("%1").arg(c & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

class FlatBtnTest : public ::testing::Test {
protected:
    // Runs once before the suite's first test; TearDownTestSuite runs once after its last, so
    // every test runs between the two calls.
    static void SetUpTestSuite() { app::FlatBtnUnitInit(); }
    static void TearDownTestSuite() { app::FlatBtnUnitDone(); }
};

// Worked rounding: white 255 × 0.9 = 229.5 becomes 230 (0xE6), and 5 × 0.9 = 4.5 becomes 4, so
// both halves land on the even neighbour. Black and pure blue come back unchanged when lightened.
// An alpha of 0x80 comes back as 0xFF.
TEST_F(FlatBtnTest, LuminanceAndHoverColour) {
    struct Case {
        const char* name;
        AlphaColor color;
        AlphaColor hover;
    };
    const Case cases[] = {
        {"default blue darkens", 0xFF1BA1E2, 0xFF1891CB},
        {"tool green darkens", 0xFF8CBF26, 0xFF7EAC22},
        {"white darkens to 0.9", 0xFFFFFFFF, 0xFFE6E6E6},
        {"black lightens and stays black", 0xFF000000, 0xFF000000},
        {"dark grey lightens", 0xFF202020, 0xFF232323},
        {"halves round to the even neighbour", 0xFF05FF05, 0xFF04E604},
        {"lightening is limited to 255", 0xFF0000FF, 0xFF0000FF},
        {"alpha becomes opaque", 0x80FFFFFF, 0xFFE6E6E6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(app::HoverColor(c.color), c.hover) << c.name;
    }
    EXPECT_NEAR(app::TileLuminance(0xFFFF0000), 76.22256, 1e-9);
    // A colour with alpha 0 still gives 255 here, so only the colour channels feed the luminance.
    EXPECT_NEAR(app::TileLuminance(0x00FFFFFF), 255.0, 1e-3);  // alpha does not count
    EXPECT_LT(app::TileLuminance(0xFF8CBF26), 178.5);          // the Tool tile is dark
}

TEST_F(FlatBtnTest, MasksUseOnlyTheAlpha) {
    // One pixel is fully transparent and the other has alpha 200. Both carry colours unlike any
    // mask colour, so the expected values show that only the alpha survives.
    QImage source(2, 1, QImage::Format_ARGB32);
    source.setPixel(0, 0, qRgba(255, 0, 0, 0));
    source.setPixel(1, 0, qRgba(10, 200, 30, 200));
    struct Case {
        const char* name;
        app::MaskKind kind;
        QRgb first;
        QRgb second;
    };
    // Each cut-out inverts the alpha: 255 − 0 = 255 and 255 − 200 = 55. Each mask keeps the alpha
    // as it is.
    const Case cases[] = {
        {"white mask", app::MaskKind::WhiteMask, qRgba(255, 255, 255, 0),
         qRgba(255, 255, 255, 200)},
        {"white cut-out", app::MaskKind::WhiteCutOut, qRgba(255, 255, 255, 255),
         qRgba(255, 255, 255, 55)},
        {"grey mask", app::MaskKind::GreyMask, qRgba(136, 136, 136, 0), qRgba(136, 136, 136, 200)},
        {"grey cut-out", app::MaskKind::GreyCutOut, qRgba(136, 136, 136, 255),
         qRgba(136, 136, 136, 55)},
    };
    for (const Case& c : cases) {
        const QImage mask = app::PictureMask(source, c.kind);
        ASSERT_EQ(mask.size(), source.size()) << c.name;
        EXPECT_EQ(mask.pixel(0, 0), c.first) << c.name;
        EXPECT_EQ(mask.pixel(1, 0), c.second) << c.name;
    }
    // A null source gives a null mask rather than an image of some default size.
    EXPECT_TRUE(app::PictureMask(QImage(), app::MaskKind::WhiteMask).isNull());
}

// Hover, Press and DownPress are reached through real mouse events. Down uses SetDown, and
// Disabled uses setEnabled(false).
enum class State { Plain, Hover, Press, Down, DownPress, Disabled };

// Fills and pictures read back from the rendered tile. The picture's square lies at
// (20..39, 10..29); pressing moves it to (22..41, 12..31). Pictures and down fills are drawn
// at 0.9 opacity over the fill, the disabled veil is black at 0.1.
TEST_F(FlatBtnTest, RenderedColours) {
    struct Case {
        const char* name;
        AlphaColor color;
        State state;
        QPoint at;
        QRgb expected;
    };
    // Worked blend of the white picture at 0.9 over 0x1BA1E2: red 229.5 + 2.7 = 232.2 (0xE8),
    // green 229.5 + 16.1 = 245.6 (0xF6), blue 229.5 + 22.6 = 252.1 (0xFC). A black veil at 0.1
    // scales the fill by 0.9, to 24.3, 144.9 and 203.4, so a disabled fill equals the hover fill
    // 0x1891CB. Grey 136 at 0.9 over white gives 122.4 + 25.5 = 147.9 (0x94).
    const Case cases[] = {
        {"dark fill", 0xFF1BA1E2, State::Plain, {50, 40}, 0x1BA1E2},
        {"dark picture is white", 0xFF1BA1E2, State::Plain, {30, 20}, 0xE8F6FC},
        {"dark hover fill darkens", 0xFF1BA1E2, State::Hover, {50, 40}, 0x1891CB},
        {"dark hover picture over the hover fill", 0xFF1BA1E2, State::Hover, {30, 20}, 0xE8F4FA},
        {"pressed picture leaves its old corner", 0xFF1BA1E2, State::Press, {21, 11}, 0x1891CB},
        {"pressed picture moves 2 right and down", 0xFF1BA1E2, State::Press, {41, 31}, 0xE8F4FA},
        {"dark down: ground turns white", 0xFF1BA1E2, State::Down, {50, 40}, 0xE8F6FC},
        {"dark down: shape cut out in tile colour", 0xFF1BA1E2, State::Down, {30, 20}, 0x1BA1E2},
        {"dark down pressed: open strip filled white",
         0xFF1BA1E2,
         State::DownPress,
         {0, 45},
         0xE8F4FA},
        {"dark down pressed: top strip filled white",
         0xFF1BA1E2,
         State::DownPress,
         {45, 0},
         0xE8F4FA},
        {"dark disabled fill veiled", 0xFF1BA1E2, State::Disabled, {50, 40}, 0x1891CB},
        {"dark disabled picture veiled", 0xFF1BA1E2, State::Disabled, {30, 20}, 0xD1DDE3},
        {"light fill", 0xFFFFFFFF, State::Plain, {50, 40}, 0xFFFFFF},
        {"light picture is grey", 0xFFFFFFFF, State::Plain, {30, 20}, 0x949494},
        {"light hover darkens", 0xFFFFFFFF, State::Hover, {50, 40}, 0xE6E6E6},
        {"light down: grey ground", 0xFFFFFFFF, State::Down, {50, 40}, 0x949494},
        {"light down: shape cut out white", 0xFFFFFFFF, State::Down, {30, 20}, 0xFFFFFF},
        {"light down pressed: open strip grey", 0xFFFFFFFF, State::DownPress, {0, 45}, 0x919191},
        {"light disabled", 0xFFFFFFFF, State::Disabled, {50, 40}, 0xE6E6E6},
        {"black hover stays black", 0xFF000000, State::Hover, {50, 40}, 0x000000},
        {"black picture is white", 0xFF000000, State::Hover, {30, 20}, 0xE6E6E6},
        {"black pressed: picture moved", 0xFF000000, State::Press, {41, 31}, 0xE6E6E6},
        {"black pressed: old corner black", 0xFF000000, State::Press, {21, 11}, 0x000000},
        {"black down: ground turns white", 0xFF000000, State::Down, {50, 40}, 0xE6E6E6},
        {"black down: shape cut out black", 0xFF000000, State::Down, {30, 20}, 0x000000},
        {"black disabled picture veiled", 0xFF000000, State::Disabled, {30, 20}, 0xCFCFCF},
        {"light pressed: hover fill", 0xFFFFFFFF, State::Press, {21, 11}, 0xE6E6E6},
        {"light pressed: grey picture moved", 0xFFFFFFFF, State::Press, {41, 31}, 0x919191},
        {"translucent colour fills opaque", 0x401BA1E2, State::Plain, {50, 40}, 0x1BA1E2},
        {"stripe 1 is green", app::kFlatBtnStriped, State::Plain, {4, 4}, 0x00FF00},
        {"stripe 2 is blue", app::kFlatBtnStriped, State::Plain, {13, 13}, 0x0000FF},
        {"last stripe is yellow", app::kFlatBtnStriped, State::Plain, {57, 57}, 0xFFFF00},
        {"hovered stripes darken", app::kFlatBtnStriped, State::Hover, {4, 4}, 0x00E600},
        {"hovered stripes darken, blue", app::kFlatBtnStriped, State::Hover, {13, 13}, 0x0000E6},
        {"striped picture is white", app::kFlatBtnStriped, State::Plain, {21, 11}, 0xE6E6FF},
        {"striped down: ground turns white", app::kFlatBtnStriped, State::Down, {4, 4}, 0xE6FFE6},
        {"striped pressed: picture moved", app::kFlatBtnStriped, State::Press, {41, 31}, 0xFCE6E6},
        {"striped down pressed: strip", app::kFlatBtnStriped, State::DownPress, {1, 22}, 0xE6E6FC},
        {"striped disabled", app::kFlatBtnStriped, State::Disabled, {13, 13}, 0x0000E6},
    };
    for (const Case& c : cases) {
        // A fresh Stage for each case keeps hover, down and press state from leaking between
        // cases.
        Stage stage;
        stage.tile->SetColor(c.color);
        stage.tile->SetBgBitmap(SquarePicture());
        switch (c.state) {
            case State::Plain:
                break;
            case State::Hover:
                stage.Hover();
                break;
            case State::Press:
                stage.Press();
                break;
            case State::Down:
                stage.tile->SetDown(true);
                break;
            case State::DownPress:
                stage.tile->SetDown(true);
                stage.Press();
                break;
            case State::Disabled:
                stage.tile->setEnabled(false);
                break;
        }
        // The render is checked only after the tile has registered the pointer, so a wrong colour
        // cannot come from mouse events that never arrived.
        if (c.state == State::Hover || c.state == State::Press || c.state == State::DownPress) {
            ASSERT_TRUE(stage.tile->IsEntered()) << c.name;
        }
        // A tolerance of 2 absorbs rounding differences in the 0.9 and 0.1 blends.
        const QRgb actual = stage.Render().pixel(c.at);
        EXPECT_TRUE(Near(actual, c.expected, 2)) << c.name << ": " << Hex(actual).toStdString()
                                                 << " instead of " << Hex(c.expected).toStdString();
        // The release is sent for every case, so any press begun in this case ends before its
        // Stage is destroyed.
        QTest::mouseRelease(stage.tile, Qt::LeftButton, {}, stage.Centre());
    }
}

// The darkest and the brightest pixel of the caption's corner tell its colour.
TEST_F(FlatBtnTest, CaptionColour) {
    struct Case {
        const char* name;
        AlphaColor color;
        bool down;
        const char* text;
        bool white;
    };
    const Case cases[] = {
        {"dark tile: white caption", 0xFF1BA1E2, false, "HHHH", true},
        {"dark tile down: black caption", 0xFF1BA1E2, true, "HHHH", false},
        {"dark tile down with #: stays white", 0xFF1BA1E2, true, "#HHH", true},
        {"light tile: black caption", 0xFFFFFFFF, false, "HHHH", false},
        {"light tile down: white caption", 0xFFFFFFFF, true, "HHHH", true},
        {"striped tile: white caption", app::kFlatBtnStriped, false, "HHHH", true},
    };
    for (const Case& c : cases) {
        Stage stage;
        stage.tile->SetColor(c.color);
        stage.tile->SetText(QString::fromUtf8(c.text));
        stage.tile->SetDown(c.down);
        const QImage image = stage.Render();
        // Starting at the opposite extremes lets the first pixel read set both values.
        int darkest = 255;
        int brightest = 0;
        // The sampled block covers rows 44–56 and columns 6–39. Only one bright or one dark pixel
        // is needed, so the fill does not matter: the blue fill 0x1BA1E2 has gray 125, which
        // passes neither threshold.
        for (int y = 44; y < 57; ++y) {
            for (int x = 6; x < 40; ++x) {
                darkest = std::min(darkest, qGray(image.pixel(x, y)));
                brightest = std::max(brightest, qGray(image.pixel(x, y)));
            }
        }
        if (c.white) {
            EXPECT_GE(brightest, 215) << c.name;
        } else {
            EXPECT_LE(darkest, 60) << c.name;
        }
    }
}

// A down tile whose caption begins with "#" looks exactly like a tile that shows the check
// mark as its picture: the small one for a 60-high picture, else the large one.
TEST_F(FlatBtnTest, HashCaptionShowsCheckMarkWhenDown) {
    // The sizes are asserted first because each case relies on them to pick the small or large
    // check mark.
    ASSERT_EQ(app::CheckedSmall.size(), QSize(60, 60));
    ASSERT_EQ(app::CheckedLarge.size(), QSize(90, 90));
    struct Case {
        const char* name;
        TFlatBtnType type;
        int pictureSize;
        const QImage* check;
    };
    const Case cases[] = {
        {"small tile, 60-high picture", TFlatBtnType::mtSmallSingle, 60, &app::CheckedSmall},
        {"large tile, 90-high picture", TFlatBtnType::mtSingle, 90, &app::CheckedLarge},
        {"large tile, 60-high picture", TFlatBtnType::mtSingle, 60, &app::CheckedSmall},
        {"small double tile", TFlatBtnType::mtSmallDouble, 60, &app::CheckedSmall},
    };
    for (const Case& c : cases) {
        // Both stages share the type, colour and caption and differ only in the picture, so any
        // difference in the renders comes from the down state.
        Stage down(c.type);
        down.tile->SetColor(0xFF8CBF26);
        down.tile->SetText(QStringLiteral("#Use"));
        down.tile->SetBgBitmap(SquarePicture(c.pictureSize));
        Stage reference(c.type);
        reference.tile->SetColor(0xFF8CBF26);
        reference.tile->SetText(QStringLiteral("#Use"));
        reference.tile->SetBgBitmap(*c.check);
        const QImage notDown = down.Render();
        down.tile->SetDown(true);
        const QImage image = down.Render();
        // This guards the comparison that follows: setting the tile down must change its look
        // before the match with the reference means anything.
        EXPECT_NE(image, notDown) << c.name;
        // Blending the tile colour over itself may round by one.
        EXPECT_TRUE(ImagesNear(image, reference.Render(), 1)) << c.name;
    }
}

TEST_F(FlatBtnTest, OnExecuteOnlyForACompletedPress) {
    Stage stage;
    int executed = 0;
    QObject* sender = nullptr;
    // The sender is recorded to check that the callback receives the tile itself.
    stage.tile->SetOnExecute([&](QObject* s) {
        ++executed;
        sender = s;
    });
    // The spy counts Clicked emissions separately from the OnExecute callback, so both paths are
    // checked.
    QSignalSpy clicks(stage.tile, &TFlatBtn::Clicked);

    stage.Press();
    EXPECT_TRUE(stage.tile->IsMouseDown());
    QTest::mouseRelease(stage.tile, Qt::LeftButton, {}, stage.Centre());
    EXPECT_EQ(executed, 1);
    EXPECT_EQ(sender, stage.tile);
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_FALSE(stage.tile->IsMouseDown());

    // Press, move off, release: nothing fires and the pressed offset is gone at once.
    stage.Press();
    // The point lies 30 px beyond the right edge at mid-height. The press's implicit grab keeps
    // mouse events going to the tile while the pointer is outside it.
    const QPoint outside(stage.tile->width() + 30, stage.tile->height() / 2);
    QTest::mouseMove(stage.tile, outside);
    EXPECT_FALSE(stage.tile->IsMouseDown());
    const QImage afterMoveOff = stage.Render();
    QTest::mouseRelease(stage.tile, Qt::LeftButton, {}, outside);
    EXPECT_EQ(executed, 1);
    EXPECT_EQ(clicks.count(), 1);
    // Pixel (0, 0) falls in the strip that the pressed offset uncovers. Reading the plain colour
    // there, not the hover fill 0x1891CB, shows that neither the offset nor the hover is left once
    // the pointer is off.
    EXPECT_EQ(afterMoveOff.pixel(0, 0), QColor(0x1B, 0xA1, 0xE2).rgb());

    // Moving back on before the release does not revive the press.
    stage.Press();
    QTest::mouseMove(stage.tile, outside);
    // Returning to the centre while the button is still held must not count the release as a
    // click.
    QTest::mouseMove(stage.tile, stage.Centre());
    QTest::mouseRelease(stage.tile, Qt::LeftButton, {}, stage.Centre());
    EXPECT_EQ(executed, 1);
}

TEST_F(FlatBtnTest, LookResetsColourAndSize) {
    struct Case {
        const char* name;
        TFlatBtnType type;
        QSize size;
        AlphaColor color;
    };
    const Case cases[] = {
        {"single", TFlatBtnType::mtSingle, {90, 90}, 0xFF1BA1E2},
        {"double", TFlatBtnType::mtDouble, {190, 90}, 0xFF1BA1E2},
        {"picture", TFlatBtnType::mtPicture, {90, 90}, 0xFFFFFFFF},
        {"small single", TFlatBtnType::mtSmallSingle, {60, 60}, 0xFF1BA1E2},
        {"small double", TFlatBtnType::mtSmallDouble, {130, 60}, 0xFF1BA1E2},
    };
    for (const Case& c : cases) {
        TFlatBtn tile;
        // Each case starts from a different type and a red colour, so the checks see values set by
        // the final SetFlatBtnType, not leftovers.
        tile.SetFlatBtnType(TFlatBtnType::mtSmallDouble);
        tile.SetColor(0xFFE51400);
        tile.SetFlatBtnType(c.type);
        EXPECT_EQ(tile.FlatBtnType(), c.type) << c.name;
        EXPECT_EQ(tile.size(), c.size) << c.name;
        // The picture type resets to white; every other type resets to 0xFF1BA1E2.
        EXPECT_EQ(tile.Color(), c.color) << c.name;
    }
    TFlatBtn fresh;
    EXPECT_EQ(fresh.FlatBtnType(), TFlatBtnType::mtSingle);
    EXPECT_EQ(fresh.size(), QSize(90, 90));
    EXPECT_EQ(fresh.Color(), 0xFF1BA1E2u);
    EXPECT_FALSE(fresh.Down());
    // With no callback set, OnExecute() converts to false.
    EXPECT_FALSE(fresh.OnExecute());

    TFlatBtn picture;
    picture.SetFlatBtnType(TFlatBtnType::mtPicture);
    // Switching to mtPicture also supplies a 90 × 90 picture.
    EXPECT_EQ(picture.BgBitmap().size(), QSize(90, 90));
}

class PaintCounter : public QObject {
public:
    int paints = 0;
    // Returning false lets every paint go ahead; the filter only counts.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

TEST_F(FlatBtnTest, OnlyAChangedDownRepaints) {
    Stage stage;
    PaintCounter counter;
    stage.tile->installEventFilter(&counter);
    // The short wait lets the paints from showing the window run before the count is cleared.
    QTest::qWait(20);
    counter.paints = 0;

    // None of these three calls may trigger a paint; only a change of the down state repaints.
    stage.tile->SetColor(0xFFE51400);
    stage.tile->SetText(QStringLiteral("Stop"));
    stage.tile->SetDown(false);
    QTest::qWait(50);
    EXPECT_EQ(counter.paints, 0);

    stage.tile->SetDown(true);
    QTest::qWait(50);
    EXPECT_GE(counter.paints, 1);
    counter.paints = 0;
    // Setting the same down value again must not trigger a paint.
    stage.tile->SetDown(true);
    QTest::qWait(50);
    EXPECT_EQ(counter.paints, 0);
}

TEST_F(FlatBtnTest, PictureFromResources) {
    TFlatBtn tile;
    // The picture is looked up by resource name; MOUTH1 loads as 60 × 60.
    tile.BgBitmapResSet(QStringLiteral("MOUTH1"));
    ASSERT_EQ(tile.BgBitmap().size(), QSize(60, 60));
    const QImage mouth = tile.BgBitmap();
    // An unknown name leaves the current picture as it was rather than clearing it.
    tile.BgBitmapResSet(QStringLiteral("NO-SUCH-PICTURE"));
    EXPECT_EQ(tile.BgBitmap(), mouth);
}

}  // namespace
