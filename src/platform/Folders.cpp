#include "platform/Folders.h"

#include <QCoreApplication>
#include <QDir>

namespace platform {

namespace {
struct Overrides {
    std::optional<QString> programFolder;
    std::optional<QString> appData;
    std::optional<QString> startMenu;
    std::optional<QDateTime> now;
};
Overrides& Over() {
    static Overrides o;
    return o;
}
}  // namespace

QString ProgramFolder() {
    if (Over().programFolder) return *Over().programFolder;
    return QCoreApplication::applicationDirPath();
}

QString AppDataPath() {
    if (Over().appData) return *Over().appData;
    return QDir::homePath();
}

QString CommonStartMenuPath() {
    if (Over().startMenu) return *Over().startMenu;
    return QDir::homePath() + QStringLiteral("/.local/share/applications/wine");
}

QDateTime Now() {
    if (Over().now) return *Over().now;
    return QDateTime::currentDateTime();
}

void SetProgramFolderForTest(std::optional<QString> folder) {
    Over().programFolder = folder;
}
void SetAppDataPathForTest(std::optional<QString> folder) {
    Over().appData = folder;
}
void SetCommonStartMenuPathForTest(std::optional<QString> folder) {
    Over().startMenu = folder;
}
void SetNowForTest(std::optional<QDateTime> now) {
    Over().now = now;
}

}  // namespace platform
