#include <gtest/gtest.h>
#include <QGuiApplication>

int main(int argc, char** argv) {
    // Tests never need a display; the offscreen platform still has a clipboard and fonts.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
