#include "sources/textchat/ViewerDiscovery.h"

#include <QDateTime>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <functional>

#include "platform/Folders.h"

namespace sources::textchat {

const std::array<ViewerFolder, 3> ViewerFolders = {{
    {QStringLiteral("Secondlife"), QStringLiteral(".secondlife")},
    {QStringLiteral("Firestorm"), QStringLiteral(".firestorm")},
    {QStringLiteral("Firestorm x64"), QStringLiteral(".firestorm_x64")},
}};

namespace {

// The viewers' settings files hold a few thousand settings of a few elements each, nested a
// handful of levels deep. QtXml's document builder costs about 5 microseconds and 300 bytes
// per element and slows down with the square of the nesting depth (100,000 levels took
// minutes), so files far beyond those shapes are refused before a document is built.
constexpr qint64 kMaxSettingsFileSize = 8LL * 1024 * 1024;
constexpr int kMaxSettingsElements = 100000;
constexpr int kMaxSettingsDepth = 64;

const QString kAccountSettings = QStringLiteral("settings_per_account.xml");

QString Join(const QString& folder, const QString& name) {
    if (folder.endsWith(u'/')) return folder + name;
    return folder + u'/' + name;
}

QString ViewerPath(const QString& viewerFolder) {
    return Join(platform::AppDataPath(), viewerFolder);
}

// One streaming pass: well-formed, and within the element count and depth a settings file has.
bool ShapeFits(const QByteArray& bytes) {
    QXmlStreamReader reader(bytes);
    int depth = 0;
    int elements = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
            case QXmlStreamReader::StartElement:
                if (++depth > kMaxSettingsDepth || ++elements > kMaxSettingsElements) return false;
                break;
            case QXmlStreamReader::EndElement:
                --depth;
                break;
            default:
                break;
        }
    }
    return !reader.hasError();
}

// The document, or a null document when the file is missing, too large or not well-formed.
// QtXml keeps an XML declaration as the first node and drops whitespace between elements; it
// refuses internal entities that expand beyond a few kilobytes, so an entity bomb fails.
QDomDocument LoadSettings(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxSettingsFileSize) return {};
    const QByteArray bytes = file.read(kMaxSettingsFileSize + 1);
    if (bytes.size() > kMaxSettingsFileSize) return {};
    if (!ShapeFits(bytes)) return {};
    QDomDocument document;
    if (!document.setContent(bytes)) return {};
    return document;
}

bool IsElementNamed(const QDomNode& node, const QString& name) {
    return node.isElement() && node.nodeName() == name;
}

// Visits, in document order, the value element of every setting named key whose value has
// the element name valueName. The settings are pairs of siblings in the top-level map:
//   <key>Name</key><map>... <key>Value</key><integer>1</integer> ...</map>
// The root must be the document's very first node. visit returns false to end the walk.
void ForEachSetting(const QDomDocument& document, const QString& key, const QString& valueName,
                    const std::function<bool(const QDomElement&)>& visit) {
    const QDomNode map = document.firstChild().firstChild();
    for (QDomNode node = map.firstChild(); !node.isNull(); node = node.nextSibling()) {
        if (!IsElementNamed(node, QStringLiteral("key")) || node.toElement().text() != key) {
            continue;
        }
        const QDomNode inner = node.nextSibling();
        if (!IsElementNamed(inner, QStringLiteral("map"))) continue;
        for (QDomNode field = inner.firstChild(); !field.isNull(); field = field.nextSibling()) {
            if (!IsElementNamed(field, QStringLiteral("key")) ||
                field.toElement().text() != u"Value") {
                continue;
            }
            const QDomNode value = field.nextSibling();
            if (IsElementNamed(value, valueName) && !visit(value.toElement())) return;
        }
    }
}

}  // namespace

void ViewerAccountsGet(const QString& viewerFolder, QStringList& list) {
    list.clear();
    const QDir dir(ViewerPath(viewerFolder));
    const QFileInfoList entries =
        dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QFileInfo& entry : entries) {
        if (QFileInfo(Join(entry.filePath(), kAccountSettings)).isFile()) {
            list.append(entry.fileName());
        }
    }
}

QString AccountDisplayName(const QString& account) {
    const qsizetype dot = account.lastIndexOf(u'.');
    QString name = dot >= 0 ? account.left(dot) : account;
    name.replace(u'_', u' ');
    return name;
}

QString IMLogPathGet(const QString& viewerFolder, const QString& account) {
    const QDomDocument document =
        LoadSettings(Join(Join(ViewerPath(viewerFolder), account), kAccountSettings));
    QString result;
    // The last match wins.
    ForEachSetting(document, QStringLiteral("InstantMessageLogPath"), QStringLiteral("string"),
                   [&](const QDomElement& value) {
                       result = value.text();
                       return true;
                   });
    return result;
}

QString NewestSettingsFile(const QString& mask) {
    const QFileInfo maskInfo(mask);
    const QDir dir = maskInfo.dir();
    const QFileInfoList entries =
        dir.entryInfoList(QStringList{maskInfo.fileName()},
                          QDir::Files | QDir::Hidden | QDir::System, QDir::Unsorted);
    QString newest;
    QDateTime newestTime;
    for (const QFileInfo& entry : entries) {
        // The viewer keeps only its crash-reporting choice there.
        if (entry.fileName() == u"settings_crash_behavior.xml") continue;
        const QDateTime time = entry.lastModified();
        if (newest.isEmpty() || time > newestTime) {
            newest = entry.fileName();
            newestTime = time;
        }
    }
    if (newest.isEmpty()) return {};
    return Join(maskInfo.path(), newest);
}

bool UseDisplayNamesGet(const QString& viewerFolder) {
    bool result = true;
    const QString file =
        NewestSettingsFile(Join(Join(ViewerPath(viewerFolder), QStringLiteral("user_settings")),
                                QStringLiteral("settings*.xml")));
    if (file.isEmpty()) return result;
    ForEachSetting(LoadSettings(file), QStringLiteral("UseDisplayNames"), QStringLiteral("integer"),
                   [&](const QDomElement& value) {
                       bool ok = false;
                       const qlonglong number = value.text().toLongLong(&ok);
                       if (!ok) return false;  // keep what the earlier settings said
                       result = number != 0;
                       return true;
                   });
    return result;
}

QString WatchedFilePath(int chatType, int slViewer, bool slAllChats, const QString& chatFile,
                        const QString& slAvatar) {
    if (chatType == 0) return chatFile;
    if (slViewer < 0 || slViewer >= static_cast<int>(ViewerFolders.size())) return {};
    const QString viewerFolder = ViewerFolders[static_cast<size_t>(slViewer)].Folder;
    QString base = IMLogPathGet(viewerFolder, slAvatar);
    // Without the setting the viewer keeps its logs beside its per-account settings, in the
    // account's folder under its own folder.
    if (base.isEmpty()) base = ViewerPath(viewerFolder);
    return Join(Join(base, slAvatar),
                slAllChats ? QStringLiteral("*.txt") : QStringLiteral("chat.txt"));
}

}  // namespace sources::textchat
