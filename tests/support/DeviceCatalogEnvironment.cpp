// The program hands the settings its device catalog at start-up (app::UnitsInit). The tests
// that drive the window's pieces build the device list themselves without that start-up, so
// their executables hand the same catalog over here, before the first test.

#include <gtest/gtest.h>

#include "app/DeviceCatalog.h"
#include "settings/Setup.h"

namespace {

class DeviceCatalogEnvironment : public ::testing::Environment {
public:
    void SetUp() override { settings::DeviceCatalogSet(app::SpeechDeviceCatalog()); }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new DeviceCatalogEnvironment);

}  // namespace
