#include "settings/Setup.h"

#include "platform/Folders.h"

namespace settings {

TIdSetup IdSetup;

QString DefaultChatRegEx() {
    return QStringLiteral("^\\[\\d{4}/\\d{2}/\\d{2} \\d{1,2}:\\d{2}\\] ");
}
void SetupDefault(TIdSetup& setup) {
    setup = TIdSetup();
}
QString SetupFileName() {
    return platform::ProgramFolder() + QStringLiteral("/Setup.ini");
}
void SetupLoad() {
    SetupValidate();
}
void SetupSave() {}
void SetupValidate() {}
int SetupHookAdd(TSetupHook) {
    return 0;
}
void SetupHookRemove(int) {}
QString PathProtectKey() {
    return QString();
}
void DeviceLevelsLoad(const QString&, int&, int&) {}
void DeviceLevelsSave(const QString&, int, int) {}
void DeviceAutoLoad(const QString&, bool&, bool&) {}
void DeviceAutoSave(const QString&, bool, bool) {}
void DeviceLevelsGet(int, int&, int&) {}
void DeviceLevelsPut(int, int, int) {}
void DeviceAutoGet(int, bool&, bool&) {}
void DeviceAutoPut(int, bool, bool) {}

}  // namespace settings
