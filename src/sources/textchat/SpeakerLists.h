#pragma once

#include <QSet>
#include <QString>
#include <set>

namespace sources::textchat {

// The user's three list files in the program folder, read at every Start: WhiteList.txt (the
// only speakers spoken), BlackList.txt (speakers never spoken, read only when there is no
// whitelist) and BlackFiles.txt (log files never read).
class SpeakerLists {
public:
    // Reloads SpeakerList and WhitelistMode. Throws std::runtime_error when a list file exists
    // but cannot be read or is not valid UTF-8.
    void UserListLoad(bool enabled);
    // Adds the valid names of one user list file; a wrong header adds nothing.
    void UserListFileLoad(const QString& path);
    // Reloads IgnoredFiles; throws as UserListLoad does.
    void FileListLoad();

    // Whether a speaker (lower-case user name) is silenced.
    bool UserMuted(const QString& name) const;
    // Whether a log file (its name without extension) is never read; case is ignored.
    bool FileIgnored(const QString& name) const;
    // The warning to speak at Start when the lists silence everybody or the user's own avatar
    // (the viewer account name, "first_last"); empty when there is nothing to warn about.
    QString UserListWarning(const QString& avatar) const;

    const std::set<QString>& SpeakerList() const { return speakerList_; }
    bool WhitelistMode() const { return whitelistMode_; }

private:
    std::set<QString> speakerList_;  // lower-case user names, compared exactly
    bool whitelistMode_ = false;
    QSet<QString> ignoredFiles_;  // case-folded file names without extension
};

// A Second Life user name: 1 to 63 of [0-9a-z] with at most one ".", which has at most 31
// characters before it; without a "." at most 31 characters.
bool IsValidUserName(const QString& name);

// ASCII capitals to lower case; every other character stays as it is.
QString AsciiLower(const QString& text);

QString WhiteListFileName();
QString BlackListFileName();
QString BlackFilesFileName();

}  // namespace sources::textchat
