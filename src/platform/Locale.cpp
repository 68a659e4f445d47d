/*
 * Finds the user's message language from a locale set in the environment object, else from LC_ALL,
 * LC_MESSAGES or LANG, and cuts it to its language part.
 */
#include "platform/Locale.h"

#include <cstdlib>

#include "platform/Environment.h"

namespace platform {

namespace {
QString MessagesLocale() {
    if (const auto env = CurrentEnvironment(); env->Locale) return *env->Locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // An empty variable is skipped, so LC_ALL="" with LANG=ja_JP.UTF-8 still gives "ja".
        if (value && *value) return QString::fromLocal8Bit(value);
    }
    return QString();
}
}  // namespace

QString UserLanguage() {
    const QString locale = MessagesLocale();
    if (locale.isEmpty() || locale == QLatin1String("C") || locale == QLatin1String("POSIX")) {
        return QStringLiteral("en");
    }
    // For "ja_JP.UTF-8" the scan stops at '_' with end 2, giving "ja"; "_x" gives an empty part
    // and so "en".
    qsizetype end = 0;
    while (end < locale.size() && locale.at(end) != u'_' && locale.at(end) != u'.' &&
           locale.at(end) != u'@' && locale.at(end) != u'-') {
        ++end;
    }
    const QString language = locale.left(end);
    return language.isEmpty() ? QStringLiteral("en") : language;
}

bool IsJapaneseUI() {
    return UserLanguage() == QLatin1String("ja");
}

}  // namespace platform
