/*
 * Table-driven tests of listener::Apply, which rewrites a chat message before it is spoken. URLs,
 * file paths and long codes become one word, runs of one character shrink to two, emoji are
 * replaced by their names, and long messages are cut. Each Case starts from default Options, which
 * an optional lambda may change, and compares Apply's result with the expected text. The japanese
 * flag chooses the Japanese words, such as ユーアールエル instead of URL. The last test fills a megabyte
 * with input pieces meant to make a scanner look back or ahead many times, and bounds both time
 * and output size.
 */
#include "listener/ListenerRules.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QString>
#include <functional>

// Placed in QString's own namespace so that gtest finds it by argument-dependent lookup and prints
// a failing QString as quoted text.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

using listener::Apply;
using listener::Options;
using listener::UrlReading;
using namespace Qt::Literals::StringLiterals;

// One row of a table: text goes into Apply, and expected must come out exactly.
struct Case {
    const char* name;
    QString text;
    QString expected;
    // Passed as Apply's third argument; it chooses the language of the inserted words.
    bool japanese = false;
    // Null keeps the default Options; otherwise it changes them before Apply runs.
    std::function<void(Options&)> change = nullptr;
};

// Builds fresh Options for every case, so one case's change never reaches the next.
void Check(const Case& c) {
    Options options;
    if (c.change) c.change(options);
    EXPECT_EQ(Apply(c.text, options, c.japanese), c.expected) << c.name;
}

// Reads an address as its host instead of the fixed word.
const auto kHost = [](Options& o) { o.Url = UrlReading::Host; };
// The chained assignment sets all six switches to false.
const auto kAllOff = [](Options& o) {
    o.Urls = o.Paths = o.Codes = o.Repeats = o.Emoji = o.Cut = false;
};

TEST(ListenerRulesTest, AddressesPathsAndCodesAreReadAsAWord) {
    // Among these cases: a trailing sentence mark stays outside the URL. Parentheses inside the
    // URL belong to it, while the outer pair stays. In "glued to words" the letters before the
    // scheme and after the path go with it, so the whole token becomes URL. Short hex, long
    // decimal numbers and camel-case names are not codes.
    const Case cases[] = {
        {"a URL with a scheme", u"see https://example.com/a?b=1&c=%20 now"_s, u"see URL now"_s},
        {"Japanese around it, no blanks", u"このサイトhttps://example.com/aを見てね"_s,
         u"このサイトユーアールエルを見てね"_s, true},
        {"a URL ends where Japanese starts", u"http://x.jp/パス"_s, u"ユーアールエルパス"_s, true},
        {"a sentence mark after it stays", u"Look: https://example.com/x."_s, u"Look: URL."_s},
        {"brackets around it stay, its own stay in it",
         u"(https://en.wikipedia.org/wiki/Foo_(bar))"_s, u"(URL)"_s},
        {"glued to words", u"visithttps://a.io/xnow"_s, u"URL"_s},
        {"without a scheme: www.", u"go to www.example.com."_s, u"go to URL."_s},
        {"without a scheme: a known domain with a path", u"example.co.jp/page を見て"_s,
         u"ユーアールエル を見て"_s, true},
        {"the host, when chosen", u"read https://www.example.com/a/b"_s, u"read example.com"_s,
         false, kHost},
        {"the host without user, password and port", u"http://user:pw@sub.example.org:8080/x"_s,
         u"sub.example.org"_s, false, kHost},
        {"the host of a URL without a scheme", u"www.example.co.jp/x を見て"_s,
         u"example.co.jp を見て"_s, true, kHost},
        {"a URL with no host is the word", u"file:///etc/hosts"_s, u"URL"_s, false, kHost},
        {"words that are no addresses",
         u"e.g. main.py, notes.md, v1.2.3, 3.14, Mr.Smith and bob@example.com"_s,
         u"e.g. main.py, notes.md, v1.2.3, 3.14, Mr.Smith and bob@example.com"_s},
        {"an absolute path", u"open /home/user/notes.txt please"_s, u"open file path please"_s},
        {"a Windows path with Japanese folder names",
         u"C:\\Users\\太郎\\Desktop\\メモ.txtを開いて"_s, u"ファイルパスを開いて"_s, true},
        {"a path ends before the Japanese after it", u"/var/log/syslog。次は"_s,
         u"ファイルパス。次は"_s, true},
        {"home, relative and network paths", u"~/src/x.cpp ./build.sh \\\\server\\share"_s,
         u"file path file path file path"_s},
        {"no paths: commands, dates, slashes",
         u"/me waves, and/or 2024/01/05 // note /05/06 \\(^o^)/"_s,
         u"/me waves, and/or 2024/01/05 // note /05/06 \\(^o^)/"_s},
        {"a hash", u"commit 3f786850e387550fdab836ed7e6dc881de23001b merged"_s,
         u"commit code merged"_s},
        {"a UUID and a 0x number",
         u"id 550e8400-e29b-41d4-a716-446655440000 at 0xDEADBEEF12345678"_s, u"id code at code"_s},
        {"Base64", u"token: QUJDRGVmZ2hpams0NTY3ODkwYWJjZGVm=="_s, u"token: code"_s},
        {"Base64 in Japanese", u"鍵はQUJDRGVmZ2hpams0NTY3ODkwYWJjZGVmです"_s, u"鍵はコードです"_s,
         true},
        {"no codes: numbers, words, short hex",
         u"12345678901234567890 deadbeefdeadbeefcafe ThisIsAVeryLongCamelCaseName abc123"_s,
         u"12345678901234567890 deadbeefdeadbeefcafe ThisIsAVeryLongCamelCaseName abc123"_s},
        {"each switch by itself: URLs off",
         u"https://example.com/x /usr/bin/env 3f786850e387550fdab836ed7e6d"_s,
         u"https://example.com/x file path code"_s, false, [](Options& o) { o.Urls = false; }},
        {"paths and codes off",
         u"https://example.com/x /usr/bin/env 3f786850e387550fdab836ed7e6d"_s,
         u"URL /usr/bin/env 3f786850e387550fdab836ed7e6d"_s, false,
         [](Options& o) { o.Paths = o.Codes = false; }},
    };
    // The case name is streamed with each failure, so a failing row is found by name.
    for (const Case& c : cases) Check(c);
}

// A name is read as it is written; what only an address has (a scheme, "www.", a path, a port)
// makes it one, whatever script its host is in and however short its name.
TEST(ListenerRulesTest, AnAddressIsReadAsOneAndANameAsWritten) {
    const auto urlsOff = [](Options& o) { o.Urls = false; };
    const Case cases[] = {
        {"names with a known ending", u"built on asp.net, ask google.com or example.co.jp."_s,
         u"built on asp.net, ask google.com or example.co.jp."_s},
        {"a name glued to Japanese", u"asp.netで作った"_s, u"asp.netで作った"_s, true},
        {"a name and a sentence mark", u"see example.com: it works"_s,
         u"see example.com: it works"_s},
        {"still addresses: a path, a scheme, www.",
         u"example.com/path https://example.com www.example.com"_s, u"URL URL URL"_s},
        {"a known ending with a port", u"on example.com:8080 now"_s, u"on URL now"_s},
        {"www. is an address, read as written with the rule off", u"go to www.example.com"_s,
         u"go to www.example.com"_s, false, urlsOff},
        {"a host in Japanese with a scheme", u"https://例え.jp/パス"_s, u"ユーアールエルパス"_s,
         true},
        {"a host in Japanese, Japanese after its ending", u"ここhttps://例え.jpを見て"_s,
         u"ここユーアールエルを見て"_s, true},
        {"a host in Japanese, an ASCII path and a bracket around",
         u"(https://日本語.example/a_(b)) ok"_s, u"(URL) ok"_s},
        {"www. and a host in Japanese", u"https://www.例え.jp/a"_s, u"URL"_s},
        {"Japanese after an ASCII host's ending is not its own",
         u"https://example.com.あと https://example.comを"_s,
         u"ユーアールエル.あと ユーアールエルを"_s, true},
        {"a host in Japanese read as its host", u"https://例え.jp/a?b=1 を見て"_s,
         u"例え.jp を見て"_s, true, kHost},
        {"no host after the scheme", u"https://です"_s, u"https://です"_s, true},
        {"link shorteners", u"t.co/AbC123xyz bit.ly/3xYzAbc goo.gl/maps/x youtu.be/dQw4w9"_s,
         u"URL URL URL URL"_s},
        {"localhost with a port or a path", u"open localhost:8080/x or localhost:3000"_s,
         u"open URL or URL"_s},
        {"an IPv4 address with a port or a path", u"try 192.168.0.1:8080/admin or 10.0.0.1/login"_s,
         u"try URL or URL"_s},
        {"their hosts, when chosen", u"localhost:8080/x 192.168.0.1:8080/admin t.co/AbC"_s,
         u"localhost 192.168.0.1 t.co"_s, false, kHost},
        {"no addresses: a name, numbers, a network, file names",
         u"localhost 192.168.0.1 10.0.0.0/8 node.js/deno main.py/x"_s,
         u"localhost 192.168.0.1 10.0.0.0/8 node.js/deno main.py/x"_s},
        {"camel-case names with a digit are words",
         u"parseUtf8EncodedResponseHeader getHTTP2ResponseHeaderValue useSha256ForEveryMessage"_s,
         u"parseUtf8EncodedResponseHeader getHTTP2ResponseHeaderValue useSha256ForEveryMessage"_s},
        {"encoded data is still code",
         u"eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9 dGhpcyBpcyBhIHRva2VuIGZvciB0ZXN0 "
         u"Zm9vYmFyYmF6cXV4cXV1eDEyMw"_s,
         u"code code code"_s},
    };
    for (const Case& c : cases) Check(c);
}

// Three of one ASCII letter stay, because words like III and zzz exist. Four or more shrink to
// two. Three w are already a laugh, and three of a mark or a kanji are already a run.
TEST(ListenerRulesTest, RunsOfOneCharacterAreReadAsTwo) {
    // Emoji runs are checked with Emoji off; with it on, each emoji becomes its name before runs
    // are counted.
    const auto emojiOff = [](Options& o) { o.Emoji = false; };
    // A letter followed by a combining accent counts as one character, so four "e" plus accent
    // become two. Digits are never shortened.
    const Case cases[] = {
        {"full-width laugh", u"それなｗｗｗｗｗ"_s, u"それなｗｗ"_s, true},
        {"kanji laugh", u"草草草"_s, u"草草"_s, true},
        {"exclamation marks", u"wow!!!!!!!"_s, u"wow!!"_s},
        {"ellipsis", u"えっ………"_s, u"えっ……"_s, true},
        {"long vowel mark", u"すごーーーーい"_s, u"すごーーい"_s, true},
        {"two stay two", u"ｗｗ!!"_s, u"ｗｗ!!"_s},
        {"three of one ASCII letter are a word", u"Final Fantasy III, AAA, zzz, Hmmm, Nooo"_s,
         u"Final Fantasy III, AAA, zzz, Hmmm, Nooo"_s},
        {"four of one are a run", u"AAAA Hmmmmm IIII"_s, u"AA Hmm II"_s},
        {"three w are a laugh", u"www WWW lolwww"_s, u"ww WW lolww"_s},
        {"three of a mark or a kanji are a run", u"!!! ??? 草草草 ｗｗｗ"_s, u"!! ?? 草草 ｗｗ"_s,
         true},
        {"digits are a number", u"1000000 ００００"_s, u"1000000 ００００"_s},
        {"blanks and line breaks stay", u"a     b\n\n\n\nc"_s, u"a     b\n\n\n\nc"_s},
        {"a letter with its accent counts as one", u"e\u0301e\u0301e\u0301e\u0301!"_s,
         u"e\u0301e\u0301!"_s},
        {"emoji runs", u"😂😂😂😂"_s, u"😂😂"_s, false, emojiOff},
        {"a run of one emoji with different skin tones is no run", u"👍🏻👍🏿👍🏻"_s,
         u"👍🏻👍🏿👍🏻"_s, false, emojiOff},
        {"off", u"ｗｗｗｗｗ"_s, u"ｗｗｗｗｗ"_s, true, [](Options& o) { o.Repeats = false; }},
    };
    for (const Case& c : cases) Check(c);
}

// A skin-tone modifier is dropped from the name. An unknown ZWJ sequence reads as its first emoji.
// An emoji that has no name here, a stray modifier, a stray regional indicator and a stray tag are
// all removed.
TEST(ListenerRulesTest, EmojiAreReadByTheirNameOrLeftOut) {
    const Case cases[] = {
        {"one emoji", u"hi 👋"_s, u"hi waving hand"_s},
        {"Japanese", u"ありがとう👋"_s, u"ありがとう手を振る"_s, true},
        {"glued to words", u"a😀b"_s, u"a grinning face b"_s},
        {"a run reads twice", u"😂😂😂😂"_s, u"face with tears of joy face with tears of joy"_s},
        {"a ZWJ family", u"👨‍👩‍👧‍👦"_s, u"family: man, woman, girl, boy"_s},
        {"a ZWJ sequence with skin tones reads without them", u"👩🏽‍💻 ok"_s,
         u"woman technologist ok"_s},
        {"a skin tone is not read", u"👍🏽"_s, u"サムズアップ"_s, true},
        {"flags", u"🇯🇵🇫🇷"_s, u"flag: Japan flag: France"_s},
        {"a flag in Japanese", u"🇯🇵"_s, u"旗: 日本"_s, true},
        {"a subdivision flag", u"🏴󠁧󠁢󠁳󠁣󠁴󠁿"_s, u"flag: Scotland"_s},
        {"keycaps", u"1️⃣#️⃣"_s, u"keycap: 1 keycap: #"_s},
        {"a symbol shown as text stays text", u"I ♥ © ™ ☺︎ you"_s,
         u"I ♥ © ™ ☺︎ you"_s},
        {"asked to show as emoji it is one", u"I ♥️ you ❤️"_s,
         u"I heart suit you red heart"_s},
        {"an emoji without a name here is left out", u"wow🫨!"_s, u"wow!"_s},
        {"an unknown sequence reads by its first emoji", u"🐈‍🦄"_s, u"cat"_s},
        {"a stray skin tone, regional indicator or tag is left out", u"a🏽b 🇯c󠁧"_s,
         u"ab c"_s},
        {"off", u"hi 👋"_s, u"hi 👋"_s, false, [](Options& o) { o.Emoji = false; }},
    };
    for (const Case& c : cases) Check(c);
}

// The default limit appears as 200 below: words.left(200) is left whole.
TEST(ListenerRulesTest, ALongMessageIsCutAtASentenceOrWord) {
    // Each loop stops at the first size of at least 10,000 units.
    QString sentences;
    while (sentences.size() < 10000) sentences += u"これは長い文です。"_s;
    QString words;
    while (words.size() < 10000) words += u"word "_s;
    QString kana;
    while (kana.size() < 10000) kana += u"あいうえお"_s;
    // Each emoji is two UTF-16 units, so the string is 60 units and 30 characters. Alternating two
    // emoji keeps it from being a run.
    QString surrogates;  // emoji that may not be cut in half
    for (int i = 0; i < 30; ++i) surrogates += i % 2 ? u"😀"_s : u"😃"_s;
    // With Emoji and Repeats off, the emoji stay as they are and are counted as written.
    const auto limit20 = [](Options& o) {
        o.CutLength = 20;
        o.Emoji = o.Repeats = false;
    };
    // Japanese: 198 units are 22 sentences of 9 characters each, ending on 。. English: 199 is 39
    // copies of "word " and a final "word". Emoji: left(40) is 20 whole emoji, so the limit of 20
    // counts characters and the cut falls between pairs. CutLength 1 is raised to 20: left(19) is
    // three "word " and a "word".
    const Case cases[] = {
        {"10,000 characters of Japanese sentences", sentences, sentences.left(198) + u"以下略"_s,
         true},
        {"10,000 characters of English words", words, words.left(199).trimmed() + u", and so on"_s},
        {"no boundary: cut at the limit", kana, kana.left(200) + u"、以下略"_s, true},
        {"a sentence end in English", u"One two three. Four five six"_s,
         u"One two three. and so on"_s, false, [](Options& o) { o.CutLength = 20; }},
        {"a sentence end in the first half is too far back", u"One. Two three four five six"_s,
         u"One. Two three four, and so on"_s, false, [](Options& o) { o.CutLength = 20; }},
        {"a comma just past the limit is not kept", u"aaaa bbbb cccc ddddd, eeee ffff"_s,
         u"aaaa bbbb cccc ddddd, and so on"_s, false,
         [](Options& o) {
             // A limit of 20 lands inside "ddddd," and the comma just past it is not kept.
             o.CutLength = 20;
             // Keeps the five d's as five, so the positions the limit counts match the text as
             // written.
             o.Repeats = false;
         }},
        {"a decimal point is no sentence end", u"It is 3.14159 and more and more"_s,
         u"It is 3.14159 and, and so on"_s, false, [](Options& o) { o.CutLength = 20; }},
        {"no surrogate cut in half", surrogates, surrogates.left(40) + u", and so on"_s, false,
         limit20},
        {"at the limit it stays", words.left(200), words.left(200)},
        {"the limit counts what is read: a long URL is short",
         u"see https://x.io/"_s + QString(500, u'a'), u"see URL"_s},
        {"the cut length's floor", words, words.left(19).trimmed() + u", and so on"_s, false,
         [](Options& o) { o.CutLength = 1; }},
        {"off", words, words, false, [](Options& o) { o.Cut = false; }},
    };
    // Table runs under the same Check as the others.
    for (const Case& c : cases) Check(c);
}

TEST(ListenerRulesTest, EverythingOffChangesNothingAndBrokenTextPassesThrough) {
    // An unpaired high surrogate, an unpaired low surrogate just before the emoji, and a high
    // surrogate at the very end.
    const QString lone = u"a"_s + QChar(0xD800) + u"b"_s + QChar(0xDC00) + u"😀"_s + QChar(0xD83D);
    // The surrogates pass through unchanged while the emoji between them is still named; an empty
    // message gives an empty result.
    const Case cases[] = {
        {"all off", u"https://x.com/ ｗｗｗｗ 😀 /a/b 3f786850e387550fdab836ed7e6d"_s,
         u"https://x.com/ ｗｗｗｗ 😀 /a/b 3f786850e387550fdab836ed7e6d"_s, false, kAllOff},
        {"lone surrogates stay", lone,
         u"a"_s + QChar(0xD800) + u"b"_s + QChar(0xDC00) + u"grinning face"_s + QChar(0xD83D)},
        {"an empty message", QString(), QString()},
    };
    for (const Case& c : cases) Check(c);
}

// Every rule looks at each character a bounded number of times: a megabyte of what makes a
// careless scanner look back or ahead again and again takes well under a second.
TEST(ListenerRulesTest, AMegabyteLineIsLinear) {
    // Each piece is repeated until the text reaches 1 << 20 (1,048,576) units.
    const QString pieces[] = {
        u"/1１"_s,                           // a path start that never is one
        u"a"_s + QString(64, QChar(0x301)),  // a letter with many accents
        u"😀‍"_s,                        // an endless ZWJ sequence
        u"https://example.com/"_s,           // one long address
        u"1://例え.jp"_s,                    // a host in Japanese after no scheme
        u"a://例."_s,                        // a host in Japanese without an ending
        u"ｗ"_s,                             // one long run
        u"(((((((((("_s,                     // brackets to balance
        u"これは文です。see https://x.io/a 😀 /home/a/b "_s,
    };
    for (const QString& piece : pieces) {
        QString text;
        // Reserving the full size up front keeps the filling loop from reallocating again and
        // again.
        text.reserve(1 << 20);
        while (text.size() < (1 << 20)) text += piece;
        Options options;
        // The timing runs with Cut off, so every rule processes the whole megabyte.
        options.Cut = false;
        QElapsedTimer timer;
        timer.start();
        const QString result = Apply(text, options, true);
        const qint64 ms = timer.elapsed();
        EXPECT_LT(ms, 2000) << piece.toStdString();
        // Caps growth: replacing each piece with words such as emoji names may lengthen the text
        // at most eightfold.
        EXPECT_LE(result.size(), text.size() * 8) << piece.toStdString();
        options.Cut = true;
        // With Cut on, at most the 200-character limit plus 4 for the Japanese ending "、以下略".
        EXPECT_LE(Apply(text, options, true).size(), 200 + 4) << piece.toStdString();
    }
}

}  // namespace
