#include "sources/textchat/SpeakerLists.h"

#include <QFileInfo>
#include <stdexcept>

#include "common/ListFile.h"
#include "common/TextUtil.h"
#include "platform/Folders.h"
#include "platform/Locale.h"

namespace sources::textchat {

namespace {

const QString kUserListHeader = QStringLiteral("# MIRUKA WORKS KOEMORI User List Format V 1.0");
const QString kFileListHeader = QStringLiteral("# MIRUKA WORKS KOEMORI File List Format V 1.0");

QString ProgramFile(const QString& name) {
    return platform::ProgramFolder() + u'/' + name;
}

// The lines after the header; nothing for a missing file or a wrong header. A file that is
// there but cannot be read, or is not UTF-8, is the user's to fix, so it is reported.
QStringList ListLines(const QString& path, const QString& header) {
    common::ListFileContent content = common::ReadListFile(path, header);
    switch (content.status) {
        case common::ListFileStatus::Ok:
            return content.lines;
        case common::ListFileStatus::BadHeader:
            return {};
        case common::ListFileStatus::InvalidUtf8:
            throw std::runtime_error(
                QStringLiteral("%1 is not valid UTF-8.").arg(path).toStdString());
        case common::ListFileStatus::Missing:
            if (!QFileInfo::exists(path)) return {};
            throw std::runtime_error(QStringLiteral("Cannot read %1.").arg(path).toStdString());
    }
    return {};
}

bool AllowedInFileName(const QString& name) {
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        if (u < 0x20) return false;
        switch (u) {
            case u'"':
            case u'*':
            case u'/':
            case u':':
            case u'<':
            case u'>':
            case u'?':
            case u'\\':
            case u'|':
                return false;
            default:
                break;
        }
    }
    return true;
}

}  // namespace

QString WhiteListFileName() {
    return ProgramFile(QStringLiteral("WhiteList.txt"));
}

QString BlackListFileName() {
    return ProgramFile(QStringLiteral("BlackList.txt"));
}

QString BlackFilesFileName() {
    return ProgramFile(QStringLiteral("BlackFiles.txt"));
}

QString AsciiLower(const QString& text) {
    QString result = text;
    for (QChar& c : result) {
        if (c.unicode() >= u'A' && c.unicode() <= u'Z') c = QChar(c.unicode() + (u'a' - u'A'));
    }
    return result;
}

bool IsValidUserName(const QString& name) {
    if (name.isEmpty() || name.size() > 63) return false;
    int dots = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        if (c == u'.') {
            // At most 31 characters may stand before the dot.
            if (++dots > 1 || i + 1 > 32) return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z'))) {
            return false;
        }
    }
    return dots == 1 || name.size() <= 31;
}

void SpeakerLists::UserListLoad(bool enabled) {
    speakerList_.clear();
    whitelistMode_ = false;
    if (!enabled) return;
    const QString white = WhiteListFileName();
    if (QFileInfo::exists(white)) {
        // Even a whitelist with a wrong header or no names switches to whitelist mode, so a
        // broken whitelist silences everybody (and the warning says so) rather than nobody.
        whitelistMode_ = true;
        UserListFileLoad(white);
        return;
    }
    const QString black = BlackListFileName();
    if (QFileInfo::exists(black)) UserListFileLoad(black);
}

void SpeakerLists::UserListFileLoad(const QString& path) {
    for (const QString& line : ListLines(path, kUserListHeader)) {
        // Names are written as the viewer shows them ("Anna Example"); the log's user names
        // are lower case with a dot ("anna.example").
        QString name = AsciiLower(common::Trim(line));
        name.replace(u' ', u'.');
        if (IsValidUserName(name)) speakerList_.insert(name);
    }
}

void SpeakerLists::FileListLoad() {
    ignoredFiles_.clear();
    const QString path = BlackFilesFileName();
    if (!QFileInfo::exists(path)) return;
    for (const QString& line : ListLines(path, kFileListHeader)) {
        const QString name = common::Trim(line).toLower();
        if (AllowedInFileName(name)) ignoredFiles_.insert(name.toCaseFolded());
    }
}

bool SpeakerLists::UserMuted(const QString& name) const {
    const bool listed = speakerList_.count(name) > 0;
    return whitelistMode_ ? !listed : listed;
}

bool SpeakerLists::FileIgnored(const QString& name) const {
    return ignoredFiles_.contains(name.toCaseFolded());
}

QString SpeakerLists::UserListWarning(const QString& avatar) const {
    const bool japanese = platform::IsJapaneseUI();
    if (whitelistMode_) {
        // "user.name" is the example a fresh whitelist is written with.
        if (speakerList_.empty() ||
            (speakerList_.size() == 1 && *speakerList_.begin() == u"user.name")) {
            return japanese
                       ? QStringLiteral(u"ホワイトリストがカラなので，コエモリは何も話しません。")
                       : QStringLiteral(u"KOEMORI speaks nothing becasue the Whitelist is empty.");
        }
        return {};
    }
    QString key = AsciiLower(avatar);
    key.replace(u'_', u'.');
    if (!speakerList_.empty() && speakerList_.count(key) > 0) {
        return japanese ? QStringLiteral(
                              u"あなたの名前がブラックリストにありますので，コエモリはあなたのチャ"
                              u"ットを話しません。")
                        : QStringLiteral(
                              u"KOEMORI doesn't speak your message becasue your name is in "
                              u"the Blacklist.");
    }
    return {};
}

}  // namespace sources::textchat
