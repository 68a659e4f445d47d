/*
 * Checks the pictures built into the program, loaded through platform::BitmapLoadResource, and the
 * version string from platform::AppVersion. Each test runs a local table of cases and tags every
 * failure with the case's name.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QRegularExpression>

#include "platform/Resources.h"

namespace {

// Every picture the program ships: a white pictogram on a transparent ground of its size.
TEST(ResourcesTest, ShippedPicturesAreWhitePictograms) {
    struct Case {
        const char* name;
        int size;
    };
    // There are two sizes, 60 and 90 pixels square, and each name appears once.
    const Case cases[] = {
        {"MOUTH0", 60}, {"MOUTH1", 60},     {"SKIP", 60},    {"TIME", 60},
        {"TOOL", 60},   {"FBCHECKEDS", 60}, {"MOUTH0L", 90}, {"MOUTH1L", 90},
        {"SKIPL", 90},  {"TIMEL", 90},      {"TOOLL", 90},   {"FBCHECKEDL", 90},
    };
    for (const Case& c : cases) {
        QImage picture;
        // ASSERT stops the whole test at the first name that fails to load, so the pixel checks
        // never run on an empty picture.
        ASSERT_TRUE(platform::BitmapLoadResource(picture, QString::fromLatin1(c.name))) << c.name;
        EXPECT_EQ(picture.size(), QSize(c.size, c.size)) << c.name;
        EXPECT_EQ(picture.format(), QImage::Format_ARGB32) << c.name;
        int opaque = 0;
        int clear = 0;
        bool white = true;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb p = picture.pixel(x, y);
                if (qAlpha(p) == 255) ++opaque;
                if (qAlpha(p) == 0) ++clear;
                // A pixel with any alpha must be near white in all three channels. A fully clear
                // pixel may hold any colour.
                if (qAlpha(p) > 0 && (qRed(p) < 250 || qGreen(p) < 250 || qBlue(p) < 250)) {
                    white = false;
                }
            }
        }
        EXPECT_TRUE(white) << c.name;
        // A shape of its own, on a ground that the tile colour shows through.
        EXPECT_GT(opaque, c.size * c.size / 60) << c.name;
        // At 60 pixels this means more than 60 opaque and more than 1800 clear of 3600. At 90 it
        // means more than 135 and more than 4050 of 8100.
        EXPECT_GT(clear, c.size * c.size / 2) << c.name;
    }
}

TEST(ResourcesTest, MissingOrBrokenResourceLeavesThePicture) {
    struct Case {
        const char* name;
        QString resName;
    };
    const Case cases[] = {
        {"no such resource", QStringLiteral("NO-SUCH-PICTURE")},
        {"not a PNG", QStringLiteral("BROKEN")},
        {"empty name", QString()},
        {"name is matched exactly", QStringLiteral("mouth1")},
    };
    // An unusual fill, so a failed load that wrote even one pixel would show in the comparison.
    QImage original(7, 5, QImage::Format_ARGB32);
    original.fill(qRgba(1, 2, 3, 4));
    for (const Case& c : cases) {
        QImage picture = original;
        EXPECT_FALSE(platform::BitmapLoadResource(picture, c.resName)) << c.name;
        EXPECT_EQ(picture, original) << c.name;
    }
}

TEST(ResourcesTest, VersionHasFourNumbers) {
    const QRegularExpression fourNumbers(QStringLiteral("^\\d+\\.\\d+\\.\\d+\\.\\d+$"));
    EXPECT_TRUE(fourNumbers.match(platform::AppVersion()).hasMatch())
        << platform::AppVersion().toStdString();
}

}  // namespace
