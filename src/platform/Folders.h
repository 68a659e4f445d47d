#pragma once

#include <QDateTime>
#include <QString>

namespace platform {

// The folder of the program's own files: Setup.ini, SkypeContact.ini, Dictionary.txt, the
// speaker and file lists and the remembered voice list. Decided once per run (files must not
// scatter over two folders when permissions change while it runs), by ChooseProgramFolder.
// The folder need not exist yet: the first save creates it.
QString ProgramFolder();

// What the choice of the program folder looks at.
struct ProgramFolderPlaces {
    QString executableFolder;  // the folder of the running executable
    QString configHome;        // $XDG_CONFIG_HOME as set (empty when unset)
    QString home;              // the user's home folder
};

// A portable copy, the build tree and the tests keep their files beside the executable, as
// long as the user may write there. An installed copy cannot (/usr/bin), and even where it
// could (run as root) its files do not belong among the system's programs: it keeps them in
// the user's configuration folder, $XDG_CONFIG_HOME/koemori, by default ~/.config/koemori.
// An installed copy is one whose menu entry lies in the share/applications folder beside its
// bin folder, as the install rules put it.
QString ChooseProgramFolder(const ProgramFolderPlaces& places);

// Where other programs keep their per-user files: the user's home folder on Linux.
QString AppDataPath();

// Wine mirrors the Start menu's shortcuts as desktop entries below this folder
// (~/.local/share/applications/wine), so a shortcut path is this folder followed by
// "/Programs/...". No trailing "/".
QString CommonStartMenuPath();

// The Wine prefix Windows programs run in by default: $WINEPREFIX when it names a folder,
// else ~/.wine. No trailing "/"; the folder need not exist.
QString DefaultWinePrefix();

// The clock every time-dependent part of the program reads.
QDateTime Now();

}  // namespace platform
