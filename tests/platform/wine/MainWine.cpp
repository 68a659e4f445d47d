#include <gtest/gtest.h>

#include <QApplication>
#include <cstring>

#include "WineSession.h"

// The Wine tests' main: a private X display comes up before the application object, so that
// the clipboard the tests set is the X clipboard that Wine reads.
int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--make-prefix") == 0) {
        // The test run's one prefix (the fixture of the Wine tests).
        QString why = testsupport::WineSession::Begin(true);
        testsupport::WineSession::End();
        if (why.isEmpty()) return 0;
        std::fprintf(stderr, "No Wine prefix for the tests: %s\n", qPrintable(why));
        // Without a cross compiler or Wine the tests skip with the reason; that is no failure.
        return 0;
    }
    bool listing = false;
    for (int i = 1; i < argc; ++i) listing |= std::strncmp(argv[i], "--gtest_list", 12) == 0;
    const QString why = listing ? QStringLiteral("listing") : testsupport::WineSession::Begin();
    qputenv("QT_QPA_PLATFORM", why.isEmpty() ? "xcb" : "offscreen");
    int result = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        result = RUN_ALL_TESTS();
    }
    testsupport::WineSession::End();
    return result;
}
