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

// The endings that mark a host name written without "http://" or "www." when a path or a port
// follows it (a file name such as "notes.md/" or "main.py/" stays a file name). The link
// shorteners' endings are here too: "t.co/…", "bit.ly/…", "goo.gl/…", "youtu.be/…".
bool KnownTopLevelDomain(QStringView label) {
    static constexpr const char16_t* kDomains[] = {
        u"com", u"net", u"org", u"edu", u"gov", u"info", u"biz", u"io", u"dev", u"app",
        u"me",  u"tv",  u"xyz", u"jp",  u"uk",  u"de",   u"fr",  u"ru", u"cn",  u"kr",
        u"tw",  u"eu",  u"us",  u"ca",  u"au",  u"co",   u"ly",  u"gl", u"be",  u"to",
        u"gd",  u"cc",  u"gg",  u"ai",  u"fm",  u"nl",   u"it",  u"es", u"ch",  u"br"};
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

// Whether a host is a dotted IPv4 address ("192.168.0.1").
bool Ipv4(QStringView host) {
    int parts = 0;
    for (qsizetype i = 0; i <= host.size();) {
        qsizetype k = i;
        int value = 0;
        while (k < host.size() && k - i < 4 && AsciiDigit(host[k].unicode())) {
            value = value * 10 + (host[k].unicode() - u'0');
            ++k;
        }
        if (k == i || k - i > 3 || value > 255) return false;
        ++parts;
        if (k == host.size()) break;
        if (host[k] != u'.') return false;
        i = k + 1;
    }
    return parts == 4;
}

// Whether what follows a host without a scheme makes it an address: a port ("localhost:8080")
// or a path, query or fragment. A bare name ("asp.net", "google.com") is a word, read as
// written; a bare number ("192.168.0.1", "10.0.0.0/8") is read as a number, so an IPv4
// address needs a port, or a path with a letter in it.
bool AddressAfterHost(QStringView host, QStringView rest) {
    if (rest.isEmpty()) return false;
    if (rest[0] == u':') return rest.size() > 1 && AsciiDigit(rest[1].unicode());
    if (!Contains(u"/?#", rest[0].unicode())) return false;
    if (!Ipv4(host)) return true;
    return std::any_of(rest.begin(), rest.end(), [](QChar c) { return AsciiLetter(c.unicode()); });
}

// A character of a host name in any script ("例え.jp"): a letter, a digit or a mark.
bool IdnLetter(char16_t c) {
    if (c < 0x80) return AsciiAlnum(c) || c == u'-';
    if (QChar::isSurrogate(c)) return false;
    const QChar ch(c);
    return ch.isLetterOrNumber() || ch.isMark();
}

// The end of an address whose host, starting at begin after "scheme://", is written in
// another script ("https://例え.jp/パス", "https://www.例え.jp"), or -1: the host of two
// labels or more, up to its last label in ASCII (its ending), then its port and path in ASCII,
// which end where other text starts as they do after an ASCII host. A label that starts in
// ASCII stays ASCII, and text after the ending is not the host's: the Japanese after
// "…例え.jpを" or "https://example.com.あと" is not taken into it.
qsizetype IdnAddressEnd(QStringView text, qsizetype begin) {
    qsizetype i = begin;
    int labels = 0;
    qsizetype ending = -1;
    for (;;) {
        const qsizetype label = i;
        const bool ascii = i < text.size() && text[i].unicode() < 0x80;
        while (i < text.size() && IdnLetter(text[i].unicode()) &&
               (!ascii || text[i].unicode() < 0x80)) {
            ++i;
        }
        if (i == label) break;
        ++labels;
        if (ascii && labels >= 2) ending = i;
        if (i + 1 < text.size() && text[i] == u'.' && IdnLetter(text[i + 1].unicode())) {
            ++i;
            continue;
        }
        break;
    }
    if (ending < 0) return -1;
    i = ending;
    const qsizetype hostEnd = i;
    qsizetype opens = 0;
    qsizetype closes = 0;
    while (i < text.size() && RunChar(text[i].unicode())) {
        opens += text[i] == u'(';
        closes += text[i] == u')';
        ++i;
    }
    // The sentence marks after it are not its own, nor a bracket it did not open.
    while (i > hostEnd) {
        const char16_t c = text[i - 1].unicode();
        if (c == u')' && closes > opens) {
            --closes;
        } else if (!Contains(u".,;:!?']*", c)) {
            break;
        }
        --i;
    }
    return i;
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

// Whether a run of ASCII letters and digits reads as words joined in camel case
// ("parseUtf8ResponseHeader", "XMLHttpRequest2"): more lower case than upper case, in pieces
// (a capitalised word, a word in lower case, an acronym, a number) of three and a half
// characters or more on average. Encoded data changes between upper case, lower case and
// digits at about every other character: one random run of 24 in about 1,500 passes.
bool CamelCase(QStringView core) {
    const auto kind = [](char16_t c) { return AsciiDigit(c) ? 0 : c >= u'a' ? 2 : 1; };
    qsizetype pieces = 0;
    qsizetype lower = 0;
    qsizetype upper = 0;
    for (qsizetype i = 0; i < core.size(); ++i) {
        const char16_t c = core[i].unicode();
        if (!AsciiAlnum(c)) return false;
        const int k = kind(c);
        lower += k == 2;
        upper += k == 1;
        if (i == 0) {
            pieces = 1;
            continue;
        }
        const int before = kind(core[i - 1].unicode());
        // An upper-case letter goes on with the lower case after it; one between an upper
        // case letter and a lower case one starts a word after an acronym ("HTTPServer").
        const bool next = i + 1 < core.size() && kind(core[i + 1].unicode()) == 2;
        if ((k != before && !(before == 1 && k == 2)) || (k == 1 && before == 1 && next)) {
            ++pieces;
        }
    }
    return lower > upper && pieces * 7 <= core.size() * 2;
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
    return upper && lower && digit && !CamelCase(core.first(size));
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
            if (to < j) out += text.mid(to, j - to);
            i = std::max(to, j);
        };

        if (options.Urls) {
            // The first "://" after a scheme ("1://" has none); each part of the core is
            // looked at once, however many there are.
            qsizetype s = -1;
            qsizetype from = 0;
            // Where an address whose host is in another script ends; the run of ASCII ended
            // with its "://".
            qsizetype idnEnd = -1;
            // The start of such a host: after the last "://" of the run, where only what a
            // host name holds in ASCII stands between it and the other script.
            qsizetype idnHost = j;
            while (idnHost > b && (AsciiAlnum(text[idnHost - 1].unicode()) ||
                                   Contains(u"-.", text[idnHost - 1].unicode()))) {
                --idnHost;
            }
            if (j >= n || text[j].unicode() < 0x80 || !IdnLetter(text[j].unicode()) ||
                !text.mid(b, idnHost - b).endsWith(u"://")) {
                idnHost = -1;
            }
            for (qsizetype slashes = core.indexOf(u"://"); slashes >= 0 && s < 0;
                 slashes = core.indexOf(u"://", from)) {
                if (b + slashes + 3 == idnHost) idnEnd = IdnAddressEnd(text, idnHost);
                if (slashes + 3 >= core.size() && idnEnd < 0) break;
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
                const qsizetype end = idnEnd >= 0 ? idnEnd : e;
                const QStringView url = text.mid(s, end - s);
                const QStringView host = WithoutWww(SchemeHost(url));
                replaced(s, end,
                         options.Url == UrlReading::Host && !host.isEmpty()
                             ? host
                             : QStringView(UrlWord(japanese)));
                continue;
            }
            // Without a scheme: "www." and a name, or a name with a known ending, "localhost"
            // or an IPv4 address with a path or a port after it.
            qsizetype lastLabel = 0;
            qsizetype hostEnd = HostEnd(text, b, e, &lastLabel);
            if (hostEnd < 0 && text.mid(b, e - b).startsWith(u"localhost", Qt::CaseInsensitive)) {
                hostEnd = b + 9;
                lastLabel = b;
            }
            if (hostEnd > 0 && (hostEnd == e || Contains(u"/?#:", text[hostEnd].unicode()))) {
                const QStringView host = text.mid(b, hostEnd - b);
                const bool www = WithoutWww(host).size() < host.size() && host.count(u'.') >= 2;
                const QStringView tld = text.mid(lastLabel, hostEnd - lastLabel);
                const bool named = KnownTopLevelDomain(tld) || Ipv4(host) ||
                                   host.compare(u"localhost", Qt::CaseInsensitive) == 0;
                if (www || (named && AddressAfterHost(host, text.mid(hostEnd, e - hostEnd)))) {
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

// Whether a run of count of one cluster, before after, is shortened: four or more always;
// three unless the cluster is an ASCII letter, as three of one letter make a word ("AAA",
// "Final Fantasy III", "zzz"). Three w are a laugh, but not the "www." of a host name (with
// the address rule off, "www.example.com" is read as written).
bool Shortened(QStringView cluster, int count, QStringView after) {
    if (count < 3 || !Shortenable(cluster)) return false;
    if (count > 3 || cluster.size() > 1) return true;
    const char16_t c = cluster.front().unicode();
    if (!AsciiLetter(c)) return true;
    const bool host = after.size() >= 2 && after[0] == u'.' && AsciiAlnum(after[1].unicode());
    return (c == u'w' || c == u'W') && !host;
}

QString ShortenRuns(const QString& source) {
    const QStringView text(source);
    QString out;
    out.reserve(text.size());
    QStringView previous;
    int run = 0;
    // Each run is written when it ends, as two of it or whole.
    const auto flush = [&](qsizetype at) {
        const int count = Shortened(previous, run, text.mid(at)) ? 2 : run;
        for (int k = 0; k < count; ++k) out += previous;
    };
    for (qsizetype i = 0; i < text.size();) {
        const qsizetype end = ClusterEnd(text, i);
        const QStringView cluster = text.mid(i, end - i);
        if (cluster == previous) {
            ++run;
        } else {
            flush(i);
            previous = cluster;
            run = 1;
        }
        i = end;
    }
    flush(text.size());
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
