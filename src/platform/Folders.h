#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace platform {

// The folder of the running program, where the settings and list files live.
QString ProgramFolder();

// Where other programs keep their per-user files: the user's home folder on Linux.
QString AppDataPath();

// Wine mirrors the Start menu's shortcuts as desktop entries below this folder
// (~/.local/share/applications/wine), so a shortcut path is this folder followed by
// "/Programs/...". No trailing "/".
QString CommonStartMenuPath();

// The clock every time-dependent part of the program reads.
QDateTime Now();

// Tests only: redirect the folders and the clock (nullopt restores the real one).
void SetProgramFolderForTest(std::optional<QString> folder);
void SetAppDataPathForTest(std::optional<QString> folder);
void SetCommonStartMenuPathForTest(std::optional<QString> folder);
void SetNowForTest(std::optional<QDateTime> now);

}  // namespace platform
