#pragma once

#include <QString>
#include <QStringList>
#include <array>

namespace sources::textchat {

// A Second Life viewer: the name the settings dialog shows and its folder of per-user files
// under the application-data folder.
struct ViewerFolder {
    QString Name;
    QString Folder;
};

// Indexed by the viewer setting (0 to 2).
extern const std::array<ViewerFolder, 3> ViewerFolders;

// The account folders ("first_last") of a viewer: the folders under the viewer's folder that
// hold settings_per_account.xml, in the order the file system lists them.
void ViewerAccountsGet(const QString& viewerFolder, QStringList& list);

// An account as the settings dialog shows it: without its extension and with "_" as a space.
QString AccountDisplayName(const QString& account);

// The account's "InstantMessageLogPath" setting, or an empty string.
QString IMLogPathGet(const QString& viewerFolder, const QString& account);

// The full path of the newest file matching mask (a folder and a wildcard name), leaving out
// settings_crash_behavior.xml; an empty string when nothing matches.
QString NewestSettingsFile(const QString& mask);

// Whether the viewer writes "Display Name (user.name)" into its logs; true unless its newest
// settings file says otherwise.
bool UseDisplayNamesGet(const QString& viewerFolder);

// The chat log to follow: ChatFile for ChatType 0, otherwise the nearby-chat log of the
// viewer account ("chat.txt"), or every log of the account ("*.txt") with allChats.
QString WatchedFilePath(int chatType, int slViewer, bool slAllChats, const QString& chatFile,
                        const QString& slAvatar);

}  // namespace sources::textchat
