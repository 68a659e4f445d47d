/*
 * Finds the program's own folder, the per-user folders and the clock, each taken first from the
 * environment in force so that an EnvironmentGuard can redirect it, else from the machine.
 * ProgramFolder caches its choice under a mutex once an application object exists.
 */
#include "platform/Folders.h"

#include <fcntl.h>
#include <unistd.h>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <mutex>

#include "platform/Environment.h"

namespace platform {

// The executable's folder is kept only when it is writable and not installed. Example: "/usr/bin"
// beside "/usr/share/applications/koemori.desktop" with configHome unset and home "/home/u" gives
// "/home/u/.config/koemori".
QString ChooseProgramFolder(const ProgramFolderPlaces& places) {
    const QString& folder = places.executableFolder;
    const bool installed =
        !folder.isEmpty() &&
        QFileInfo(folder + QStringLiteral("/../share/applications/koemori.desktop")).isFile();
    // AT_EACCESS checks with the effective user and group ids, which are the ones a later write
    // uses.
    const bool writable =
        !folder.isEmpty() &&
        ::faccessat(AT_FDCWD, QFile::encodeName(folder).constData(), W_OK, AT_EACCESS) == 0;
    if (writable && !installed) return folder;
    // A relative $XDG_CONFIG_HOME is not valid and is ignored, as the base directory rules ask.
    const QString config = QDir::isAbsolutePath(places.configHome)
                               ? places.configHome
                               : places.home + QStringLiteral("/.config");
    // cleanPath drops a trailing or doubled "/", so configHome "/cfg/" gives "/cfg/koemori".
    return QDir::cleanPath(config + QStringLiteral("/koemori"));
}

QString ProgramFolder() {
    // An override is returned as it stands and never fills the cache.
    if (const auto env = CurrentEnvironment(); env->ProgramFolder) return *env->ProgramFolder;
    static std::mutex mutex;
    static QString chosen;
    std::lock_guard lock(mutex);
    if (chosen.isEmpty()) {
        // Before the application object exists the executable's folder is unknown; the answer
        // is then not kept, so the first call after it decides.
        const bool known = QCoreApplication::instance() != nullptr;
        const QString folder =
            ChooseProgramFolder({known ? QCoreApplication::applicationDirPath() : QString(),
                                 qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::homePath()});
        if (!known) return folder;
        chosen = folder;
    }
    return chosen;
}

QString AppDataPath() {
    if (const auto env = CurrentEnvironment(); env->AppDataPath) return *env->AppDataPath;
    return QDir::homePath();
}

QString CommonStartMenuPath() {
    if (const auto env = CurrentEnvironment(); env->CommonStartMenuPath) {
        return *env->CommonStartMenuPath;
    }
    return QDir::homePath() + QStringLiteral("/.local/share/applications/wine");
}

QString DefaultWinePrefix() {
    const QString set = qEnvironmentVariable("WINEPREFIX");
    // An unset WINEPREFIX is empty and not absolute, so it falls back to the home-based prefix.
    if (QDir::isAbsolutePath(set)) return QDir::cleanPath(set);
    return AppDataPath() + QStringLiteral("/.wine");
}

QDateTime Now() {
    if (const auto env = CurrentEnvironment(); env->Now) return *env->Now;
    return QDateTime::currentDateTime();
}

}  // namespace platform
