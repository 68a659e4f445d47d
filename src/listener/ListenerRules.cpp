#include "listener/ListenerRules.h"

#include <QFile>
#include <QHash>
#include <QStringView>
#include <algorithm>

namespace listener {

namespace {

// ---------------------------------------------------------------------------------------
// The words the rules say.

QString UrlWord(bool japanese) {
    // Every Japanese voice reads kana; not all of them read Latin letters.
    return japanese ? QStringLiteral("ユーアールエル") : QStringLiteral("URL");
}

QString PathWord(bool japanese) {
    return japanese ? QStringLiteral("ファイルパス") : QStringLiteral("file path");
}

QString CodeWord(bool japanese) {
    return japanese ? QStringLiteral("コード") : QStringLiteral("code");
}

QString MoreWord(bool japanese) {
    return japanese ? QStringLiteral("以下略") : QStringLiteral("and so on");
}

// ---------------------------------------------------------------------------------------
// Characters.

bool AsciiLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool AsciiDigit(char16_t c) {
    return c >= u'0' && c <= u'9';
}

bool AsciiAlnum(char16_t c) {
    return AsciiLetter(c) || AsciiDigit(c);
}

bool HexDigit(char16_t c) {
    return AsciiDigit(c) || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// The characters of a run that may be an address, a path or a code: printable ASCII but
// the few that never appear unquoted in any of them and often stand right beside them.
bool RunChar(char16_t c) {
    if (c <= 0x20 || c >= 0x7F) return false;
    switch (c) {
        case u'"':
        case u'<':
        case u'>':
        case u'^':
        case u'`':
        case u'{':
        case u'|':
        case u'}':
            return false;
        default:
            return true;
    }
}

bool Contains(QStringView set, char16_t c) {
    return set.contains(QChar(c));
}

bool Separator(char16_t c) {
    return c == u'/' || c == u'\\';
}

// Whether a character ends a sentence, so that a cut after it reads as a whole sentence.
bool SentenceEnd(char16_t c) {
    return Contains(u"。！？!?…\n", c);
}

// A code point at i (a lone surrogate stands for itself) and its length in UTF-16 units.
char32_t CodePointAt(QStringView text, qsizetype i, qsizetype* units) {
    const char16_t c = text[i].unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(c, text[i + 1].unicode());
    }
    *units = 1;
    return c;
}

bool SkinTone(char32_t c) {
    return c >= 0x1F3FB && c <= 0x1F3FF;
}

bool RegionalIndicator(char32_t c) {
    return c >= 0x1F1E6 && c <= 0x1F1FF;
}

bool Tag(char32_t c) {
    return c >= 0xE0020 && c <= 0xE007F;
}

constexpr char32_t kZwj = 0x200D;
constexpr char32_t kEmojiStyle = 0xFE0F;
constexpr char32_t kTextStyle = 0xFE0E;
constexpr char32_t kKeycap = 0x20E3;

// What extends the character before it into one thing seen: combining marks, variation
// selectors, skin tones, the keycap frame and the tags of a subdivision flag.
bool Extender(char32_t c) {
    if ((c >= 0xFE00 && c <= 0xFE0F) || SkinTone(c) || Tag(c) || c == kKeycap) return true;
    const QChar::Category category = QChar::category(c);
    return category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining ||
           category == QChar::Mark_Enclosing;
}

// The end of the cluster that starts at i: a code point with what extends it, emoji joined
// by zero-width joiners, or a pair of regional indicators (a flag). Every unit is looked at
// once, so walking a text by clusters is linear.
qsizetype ClusterEnd(QStringView text, qsizetype i) {
    qsizetype units = 0;
    const char32_t first = CodePointAt(text, i, &units);
    qsizetype end = i + units;
    if (QChar::isSurrogate(first)) return end;  // a lone surrogate stays on its own
    if (RegionalIndicator(first)) {
        if (end < text.size() && RegionalIndicator(CodePointAt(text, end, &units))) end += units;
        return end;
    }
    while (end < text.size()) {
        const char32_t next = CodePointAt(text, end, &units);
        if (Extender(next)) {
            end += units;
        } else if (next == kZwj && end + 1 < text.size()) {
            qsizetype joinedUnits = 0;
            const char32_t joined = CodePointAt(text, end + 1, &joinedUnits);
            if (QChar::isSurrogate(joined) || joined == kZwj) break;
            end += 1 + joinedUnits;
        } else {
            break;
        }
    }
    return end;
}

// ---------------------------------------------------------------------------------------
// Addresses, paths and codes.

// The endings that mark a host name written without "http://" or "www." (a file name such
// as "notes.md" or "main.py" stays a file name).
bool KnownTopLevelDomain(QStringView label) {
    static constexpr const char16_t* kDomains[] = {
        u"com", u"net", u"org", u"edu", u"gov", u"info", u"biz", u"io", u"dev",
        u"app", u"me",  u"tv",  u"xyz", u"jp",  u"uk",   u"de",  u"fr", u"ru",
        u"cn",  u"kr",  u"tw",  u"eu",  u"us",  u"ca",   u"au"};
    for (const char16_t* domain : kDomains) {
        if (label.compare(QStringView(domain), Qt::CaseInsensitive) == 0) return true;
    }
    return false;
}

// The end of a host name of at least two labels that starts at begin, or -1.
qsizetype HostEnd(QStringView text, qsizetype begin, qsizetype end, qsizetype* lastLabel) {
    qsizetype i = begin;
    int labels = 0;
    for (;;) {
        const qsizetype label = i;
        while (i < end && (AsciiAlnum(text[i].unicode()) || text[i] == u'-')) ++i;
        if (i == label) return -1;
        ++labels;
        *lastLabel = label;
        if (i < end && text[i] == u'.' && i + 1 < end && AsciiAlnum(text[i + 1].unicode())) {
            ++i;
            continue;
        }
        break;
    }
    return labels >= 2 ? i : -1;
}

QStringView WithoutWww(QStringView host) {
    if (host.size() > 4 && host.first(4).compare(u"www.", Qt::CaseInsensitive) == 0) {
        return host.mid(4);
    }
    return host;
}

// The host of an address with a scheme ("https://user@host:port/path"), or empty.
QStringView SchemeHost(QStringView url) {
    const qsizetype slashes = url.indexOf(u"://");
    QStringView authority = url.mid(slashes + 3);
    for (qsizetype i = 0; i < authority.size(); ++i) {
        if (Contains(u"/?#\\", authority[i].unicode())) {
            authority = authority.first(i);
            break;
        }
    }
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0) authority = authority.mid(at + 1);
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        return close < 0 ? QStringView() : authority.first(close + 1);
    }
    const qsizetype colon = authority.indexOf(u':');
    return colon < 0 ? authority : authority.first(colon);
}

// A long hexadecimal number (a hash, a key, an id; "0x" and hyphens between groups allowed)
// with both digits and letters: a plain number is read as a number.
bool HexCode(QStringView core) {
    if (core.size() > 2 && core[0] == u'0' && (core[1] == u'x' || core[1] == u'X')) {
        core = core.mid(2);
    }
    if (core.isEmpty() || core.front() == u'-' || core.back() == u'-') return false;
    qsizetype hex = 0;
    bool digit = false;
    bool letter = false;
    for (qsizetype i = 0; i < core.size(); ++i) {
        const char16_t c = core[i].unicode();
        if (c == u'-') {
            if (core[i - 1] == u'-') return false;
            continue;
        }
        if (!HexDigit(c)) return false;
        ++hex;
        (AsciiDigit(c) ? digit : letter) = true;
    }
    return hex >= 16 && digit && letter;
}

// A long Base64 run (standard or URL-safe alphabet, padding at the end) that mixes upper
// case, lower case and digits, as encoded data does and words do not.
bool Base64Code(QStringView core) {
    qsizetype size = core.size();
    int padding = 0;
    while (size > 0 && core[size - 1] == u'=' && padding < 2) {
        --size;
        ++padding;
    }
    if (size < 24) return false;
    bool upper = false;
    bool lower = false;
    bool digit = false;
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = core[i].unicode();
        if (c >= u'A' && c <= u'Z') {
            upper = true;
        } else if (c >= u'a' && c <= u'z') {
            lower = true;
        } else if (AsciiDigit(c)) {
            digit = true;
        } else if (!Contains(u"+/-_", c)) {
            return false;
        }
    }
    return upper && lower && digit;
}

// The length of the prefix that starts a path at begin ("/", "~/", "./", "../", "C:\",
// "\\"), or 0.
qsizetype PathPrefix(QStringView text, qsizetype begin, qsizetype end) {
    const QStringView rest = text.mid(begin, end - begin);
    const auto at = [&rest](qsizetype i) { return i < rest.size() ? rest[i].unicode() : 0; };
    if (rest.startsWith(u"\\\\")) return 2;
    if (at(0) == u'/') return 1;
    if (rest.startsWith(u"~/") || rest.startsWith(u"./")) return 2;
    if (rest.startsWith(u"../")) return 3;
    if (AsciiLetter(at(0)) && at(1) == u':' && Separator(at(2))) return 3;
    return 0;
}

// What may stand in a path's folder names besides ASCII: letters and digits of any script
// ("C:\Users\太郎\Desktop"), but no punctuation, so "…です。" ends it.
bool PathLetter(char16_t c) {
    if (RunChar(c)) return true;
    if (c < 0x80 || QChar::isSurrogate(c)) return false;
    const QChar ch(c);
    return ch.isLetterOrNumber() || ch.isMark();
}

// The end of the path that starts at begin, or -1. A path needs two names after "/", one
// after the other prefixes, and a letter somewhere ("/05/06" is a date). Its last name ends
// with its ASCII ("…/b.txtを見て" keeps "を見て"; "…/メモ.txtを" ends after "txt"). Sets
// looked to the end of what it looked at.
qsizetype PathEnd(QStringView text, qsizetype begin, qsizetype prefix, qsizetype* looked) {
    qsizetype reach = begin;
    while (reach < text.size() && PathLetter(text[reach].unicode())) ++reach;
    *looked = reach;
    qsizetype lastSeparator = -1;
    for (qsizetype i = begin + prefix - 1; i < reach; ++i) {
        if (Separator(text[i].unicode())) lastSeparator = i;
    }
    if (lastSeparator < 0) return -1;
    qsizetype end = lastSeparator + 1;
    if (end < reach && !RunChar(text[end].unicode())) {
        // A last name in another script ends after its extension ("メモ.txtを開いて"); one
        // without an extension is left to be read.
        qsizetype dot = end;
        while (dot < reach &&
               !(text[dot] == u'.' && dot + 1 < reach && AsciiAlnum(text[dot + 1].unicode()))) {
            ++dot;
        }
        if (dot < reach) end = dot;
    }
    while (end < reach && RunChar(text[end].unicode())) ++end;
    while (end > lastSeparator + 1 && Contains(u".,;:!?')]*", text[end - 1].unicode())) --end;
    int names = 0;
    bool letter = false;
    qsizetype nameStart = begin + prefix;
    for (qsizetype i = begin + prefix; i <= end; ++i) {
        if (i == end || Separator(text[i].unicode())) {
            if (i > nameStart) ++names;
            nameStart = i + 1;
        } else if (!AsciiDigit(text[i].unicode()) && QChar(text[i]).isLetter()) {
            letter = true;
        }
    }
    const int needed = prefix == 1 ? 2 : 1;
    return names >= needed && letter ? end : -1;
}

// Appends a word the rules say in place of something; in English it keeps a blank from the
// letters around it.
void AppendWord(QString& out, QStringView word, QStringView text, qsizetype next, bool japanese) {
    if (!japanese && !out.isEmpty() && out.back().isLetterOrNumber()) out += u' ';
    out += word;
    if (!japanese && next < text.size() && text[next].isLetterOrNumber()) out += u' ';
}

// Replaces addresses, paths and codes. Each is looked for in a run of printable ASCII
// (Japanese text around it ends it), and each character is looked at a bounded number of
// times.
QString ReplaceTokens(const QString& source, const Options& options, bool japanese) {
    const QStringView text(source);
    const qsizetype n = text.size();
    QString out;
    out.reserve(n);
    // How far the last path that was not one looked; a path starting before that is not one
    // either, and looking again could cost the text's length at every start.
    qsizetype pathReach = 0;
    qsizetype i = 0;
    while (i < n) {
        if (!RunChar(text[i].unicode())) {
            out += text[i];
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < n && RunChar(text[j].unicode())) ++j;
        // The core of the run: without the brackets, quotes and sentence marks around it; a
        // closing bracket stays when the core opens one ("…/Foo_(bar)").
        qsizetype b = i;
        while (b < j && Contains(u"(['*", text[b].unicode())) ++b;
        qsizetype opens = 0;
        qsizetype closes = 0;
        for (qsizetype k = b; k < j; ++k) {
            opens += text[k] == u'(';
            closes += text[k] == u')';
        }
        qsizetype e = j;
        while (e > b) {
            const char16_t c = text[e - 1].unicode();
            if (c == u')' && closes > opens) {
                --closes;
            } else if (!Contains(u".,;:!?']*", c)) {
                break;
            }
            --e;
        }
        const QStringView core = text.mid(b, e - b);
        const auto replaced = [&](qsizetype from, qsizetype to, QStringView word) {
            out += text.mid(i, from - i);
            AppendWord(out, word, text, to, japanese);
            out += text.mid(to, j - to);
            i = j;
        };

        if (options.Urls) {
            // The first "://" after a scheme ("1://" has none); each part of the core is
            // looked at once, however many there are.
            qsizetype s = -1;
            qsizetype from = 0;
            for (qsizetype slashes = core.indexOf(u"://"); slashes >= 0 && s < 0;
                 slashes = core.indexOf(u"://", from)) {
                if (slashes + 3 >= core.size()) break;
                s = b + slashes;
                while (s > b + from && (AsciiAlnum(text[s - 1].unicode()) ||
                                        Contains(u"+.-", text[s - 1].unicode()))) {
                    --s;
                }
                while (s < b + slashes && !AsciiLetter(text[s].unicode())) ++s;
                if (s == b + slashes) s = -1;
                from = slashes + 3;
            }
            if (s >= 0) {
                const QStringView url = text.mid(s, e - s);
                const QStringView host = WithoutWww(SchemeHost(url));
                replaced(s, e,
                         options.Url == UrlReading::Host && !host.isEmpty()
                             ? host
                             : QStringView(UrlWord(japanese)));
                continue;
            }
            qsizetype lastLabel = 0;
            const qsizetype hostEnd = HostEnd(text, b, e, &lastLabel);
            if (hostEnd > 0 && (hostEnd == e || Contains(u"/?#:", text[hostEnd].unicode()))) {
                const QStringView host = text.mid(b, hostEnd - b);
                const bool www = WithoutWww(host).size() < host.size() && host.count(u'.') >= 2;
                const QStringView tld = text.mid(lastLabel, hostEnd - lastLabel);
                if (www || KnownTopLevelDomain(tld)) {
                    replaced(b, e,
                             options.Url == UrlReading::Host ? WithoutWww(host)
                                                             : QStringView(UrlWord(japanese)));
                    continue;
                }
            }
        }
        if (options.Paths && b >= pathReach) {
            const qsizetype prefix = PathPrefix(text, b, j);
            const qsizetype end = prefix > 0 ? PathEnd(text, b, prefix, &pathReach) : -1;
            if (end > 0) {
                out += text.mid(i, b - i);
                AppendWord(out, PathWord(japanese), text, end, japanese);
                i = end;
                continue;
            }
        }
        if (options.Codes && (HexCode(core) || Base64Code(core))) {
            replaced(b, e, CodeWord(japanese));
            continue;
        }
        out += text.mid(i, j - i);
        i = j;
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Runs of one character.

// Digits are never shortened ("1000" is a number), nor blanks and control characters (the
// layout of the message stays).
bool Shortenable(QStringView cluster) {
    const QChar c = cluster.front();
    return !c.isDigit() && !c.isSpace() && c.category() != QChar::Other_Control;
}

QString ShortenRuns(const QString& source) {
    const QStringView text(source);
    QString out;
    out.reserve(text.size());
    QStringView previous;
    int run = 0;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype end = ClusterEnd(text, i);
        const QStringView cluster = text.mid(i, end - i);
        run = cluster == previous ? run + 1 : 1;
        previous = cluster;
        if (run <= 2 || !Shortenable(cluster)) out += cluster;
        i = end;
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// Emoji.

struct EmojiName {
    QString English;
    QString Japanese;
    // Shown as text unless U+FE0F follows ("♥", "©"): read by its name only then.
    bool TextDefault = false;
};

// The names, read from the program's resources at the first emoji.
const QHash<QString, EmojiName>& EmojiNames() {
    static const QHash<QString, EmojiName> names = [] {
        QHash<QString, EmojiName> table;
        QFile file(QStringLiteral(":/listener/emoji-names.tsv"));
        if (!file.open(QIODevice::ReadOnly)) return table;
        const QByteArray bytes = file.readAll();
        table.reserve(2048);
        for (const QByteArray& line : bytes.split('\n')) {
            if (line.isEmpty() || line.startsWith("# ")) continue;
            const QList<QByteArray> fields = line.split('\t');
            if (fields.size() != 4) continue;
            table.insert(
                QString::fromUtf8(fields[0]),
                {QString::fromUtf8(fields[2]), QString::fromUtf8(fields[3]), fields[1] == "t"});
        }
        table.squeeze();
        return table;
    }();
    return names;
}

// Whether a code point may start an emoji: the table is looked at for these only, so text
// without emoji never loads it.
bool EmojiCandidate(char32_t c) {
    return c == 0xA9 || c == 0xAE || (c >= 0x203C && c <= 0x2BFF) || c == 0x3030 || c == 0x303D ||
           c == 0x3297 || c == 0x3299 || (c >= 0x1F000 && c <= 0x1FAFF);
}

// Whether a cluster is an emoji of its own kind though it has no name here (an emoji newer
// than the table, a lone skin tone or regional indicator): it is left out rather than spelled.
bool EmojiLike(char32_t first) {
    return (first >= 0x1F000 && first <= 0x1FAFF) || SkinTone(first) || RegionalIndicator(first) ||
           Tag(first);
}

QString NameEmoji(const QString& source, bool japanese) {
    const QStringView text(source);
    QString out;
    out.reserve(text.size());
    QString key;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype end = ClusterEnd(text, i);
        const QStringView cluster = text.mid(i, end - i);
        qsizetype firstUnits = 0;
        const char32_t first = CodePointAt(cluster, 0, &firstUnits);
        qsizetype units = 0;
        const char32_t second =
            firstUnits < cluster.size() ? CodePointAt(cluster, firstUnits, &units) : 0;
        const bool keycap = cluster.contains(QChar(char16_t(kKeycap)));
        // Plain text, and a character asked to show as text, stay as they are; a skin tone or
        // tag that strayed onto it would be spelled, and goes.
        if ((!EmojiCandidate(first) && !EmojiLike(first) && !keycap) || second == kTextStyle) {
            if (cluster.size() == firstUnits) {
                out += cluster;
            } else {
                for (qsizetype k = 0; k < cluster.size(); k += units) {
                    const char32_t c = CodePointAt(cluster, k, &units);
                    if (!SkinTone(c) && !Tag(c)) out += cluster.mid(k, units);
                }
            }
            i = end;
            continue;
        }
        // The key: the cluster without variation selectors and skin tones.
        key.clear();
        bool dressed = false;  // asked to show as emoji, joined, framed or toned
        for (qsizetype k = 0; k < cluster.size(); k += units) {
            const char32_t c = CodePointAt(cluster, k, &units);
            if (c != kEmojiStyle && !SkinTone(c)) key += cluster.mid(k, units);
            dressed = dressed || c == kZwj || c == kEmojiStyle || c == kKeycap || SkinTone(c);
        }
        const QHash<QString, EmojiName>& names = EmojiNames();
        auto found = names.constFind(key);
        if (found == names.cend() && key.size() > firstUnits) {
            // An unknown sequence is read by its first emoji.
            found = names.constFind(cluster.first(firstUnits).toString());
        }
        if (found != names.cend() && !(found->TextDefault && cluster.size() == firstUnits)) {
            const QString& name = japanese ? found->Japanese : found->English;
            if (!name.isEmpty()) AppendWord(out, name, text, end, japanese);
        } else if (found != names.cend() ||
                   !(EmojiLike(first) || (EmojiCandidate(first) && dressed))) {
            out += cluster;
        }
        i = end;
    }
    return out;
}

// ---------------------------------------------------------------------------------------
// The cut.

QString Cut(const QString& source, int limit, bool japanese) {
    const QStringView text(source);
    // Where the limit falls, at a cluster boundary so nothing is cut in half.
    qsizetype points = 0;
    qsizetype cut = -1;
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype end = ClusterEnd(text, i);
        for (qsizetype k = i; k < end; ++k) points += !text[k].isLowSurrogate() || k == i;
        if (points > limit) {
            cut = i;
            break;
        }
        i = end;
    }
    if (cut < 0) return source;
    // The last sentence end in the second half, else the last blank or comma there.
    const qsizetype floor = cut / 2;
    qsizetype at = -1;
    for (qsizetype k = cut - 1; k >= floor && at < 0; --k) {
        const char16_t c = text[k].unicode();
        if (SentenceEnd(c) || (c == u'.' && (k + 1 >= text.size() || text[k + 1].isSpace()))) {
            at = k + 1;
        }
    }
    for (qsizetype k = cut; k > floor && at < 0; --k) {
        const char16_t c = text[k].unicode();
        if (QChar::isSpace(c)) at = k;
        // A comma at the limit ends the words before it, and stays out.
        if (Contains(u"、，,", c)) at = k < cut ? k + 1 : k;
    }
    if (at < 0) at = cut;
    QStringView head = text.first(at);
    while (!head.isEmpty() && head.back().isSpace()) head.chop(1);
    QString out = head.toString();
    const bool whole =
        !head.isEmpty() && (SentenceEnd(head.back().unicode()) || head.back() == u'.');
    if (japanese) {
        if (!whole && !out.isEmpty()) out += u'、';
    } else if (!out.isEmpty()) {
        out += whole ? QStringLiteral(" ") : QStringLiteral(", ");
    }
    return out + MoreWord(japanese);
}

}  // namespace

QString Apply(const QString& text, const Options& options, bool japanese) {
    QString out = text;
    if (options.Urls || options.Paths || options.Codes) out = ReplaceTokens(out, options, japanese);
    if (options.Repeats) out = ShortenRuns(out);
    if (options.Emoji) out = NameEmoji(out, japanese);
    if (options.Cut) {
        out = Cut(out, std::clamp(options.CutLength, kCutLengthMin, kCutLengthMax), japanese);
    }
    return out;
}

}  // namespace listener
