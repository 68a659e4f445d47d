/*
 * Checks the text protection routines. ProtectText turns a string into upper-case hex pairs bound
 * to a key and to a machine identity read from a file. UnprotectText gives the string back, gives
 * the caller's default for an empty value, and gives an empty string for anything it cannot
 * decode. Before each test, the fixture writes the identity into a temporary file and points the
 * guarded environment at that file only, so a test can change the identity between protecting and
 * unprotecting. Further tests cover DataProtect/DataUnprotect with description, entropy and scope,
 * and the hex helpers.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <functional>

#include "platform/Environment.h"
#include "platform/MachineId.h"
#include "settings/Protect.h"

namespace {

using namespace Qt::Literals::StringLiterals;
using settings::ProtectText;
using settings::UnprotectText;

// Points the machine identity at a file of the test's own, whose content a test can change.
class ProtectTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The identity is written before MachineIdFiles points at the file, and SetMachineId
        // truncates the file on each later call.
        SetMachineId("0123456789abcdef0123456789abcdef");
        // Only this one file is listed, so the identity depends on nothing outside the test's
        // folder.
        system->MachineIdFiles = QStringList{idFile};
    }
    void SetMachineId(const QByteArray& id) {
        QFile f(idFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A trailing newline is written, so the identity must be read without it; a later test
        // shows that blanks alone count as no identity.
        f.write(id + "\n");
    }
    static bool IsUpperHexPairs(const QString& value) {
        // Anchored at both ends and needing at least one pair, so an empty string or an odd number
        // of digits fails.
        static const QRegularExpression re(u"\\A(?:[0-9A-F]{2})+\\z"_s);
        return re.match(value).hasMatch();
    }

    platform::EnvironmentGuard system;
    QTemporaryDir dir;
    // Initialised from dir, which is declared above it; members are built in declaration order.
    const QString idFile = dir.filePath(u"machine-id"_s);
    const QString key = settings::DefaultPathProtectKey();
};

TEST_F(ProtectTest, TheBuiltInKeyIs64AsciiLettersAndDigits) {
    // The whole key must be exactly 64 characters, each an ASCII letter or digit.
    EXPECT_TRUE(QRegularExpression(u"\\A[A-Za-z0-9]{64}\\z"_s).match(key).hasMatch());
}

TEST_F(ProtectTest, RoundTripGivesTheTextBack) {
    // A lone high surrogate is not valid UTF-16, and the round trip must return that exact code
    // unit rather than a replacement character.
    QString loneSurrogate = u"a"_s;
    loneSurrogate.append(QChar(char16_t(0xD800)));
    const struct {
        const char* name;
        QString text;
    } cases[] = {
        {"empty", QString()},
        {"path", u"/opt/BouyomiChan/BouyomiChan.exe"_s},
        {"outside every code page", u"C:\\声\\😀\\ünï\\ㅎ\\ฉ"_s},
        {"lone surrogate", loneSurrogate},
        {"blanks kept", u"  x  "_s},
        {"long path", u"/very/long/"_s + QString(5000, u'p')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Even the empty string protects to at least one hex pair, since IsUpperHexPairs rejects
        // an empty value.
        const QString value = ProtectText(c.text, key);
        EXPECT_TRUE(IsUpperHexPairs(value)) << value.left(80).toStdString();
        // The default is never returned here, because every protected value is non-empty.
        EXPECT_EQ(UnprotectText(value, key, u"default"_s), c.text);
    }
}

TEST_F(ProtectTest, EachProtectionDiffersButBothDecode) {
    const QString a = ProtectText(u"/p"_s, key);
    const QString b = ProtectText(u"/p"_s, key);
    // Two protections of the same text differ, so each call adds something that changes; the later
    // one still decodes.
    EXPECT_NE(a, b);
    EXPECT_EQ(UnprotectText(b, key, QString()), u"/p"_s);
}

TEST_F(ProtectTest, LowerCaseDigitsStillDecode) {
    const QString value = ProtectText(u"/p"_s, key);
    // Protection writes upper-case digits, but decoding accepts lower case too.
    EXPECT_EQ(UnprotectText(value.toLower(), key, QString()), u"/p"_s);
}

TEST_F(ProtectTest, AnEmptyValueGivesTheDefault) {
    // Only an empty value yields the default; the next test shows that undecodable values yield an
    // empty string instead.
    EXPECT_EQ(UnprotectText(QString(), key, u"default"_s), u"default"_s);
}

TEST_F(ProtectTest, AValueThatCannotBeDecodedGivesTheEmptyString) {
    const QString good = ProtectText(u"/opt/bouyomi/BouyomiChan.exe"_s, key);
    const QString longGood = ProtectText(QString(1000, u'x'), key);
    // Toggles one hex digit between 0 and 1 (any other digit becomes 0), changing one decoded byte
    // at that spot.
    auto flip = [](QString v, qsizetype at) {
        v[at] = v.at(at) == u'0' ? u'1' : u'0';
        return v;
    };
    struct Case {
        const char* name;
        std::function<QString()> value;  // runs after the machine identity was set
        QString key;
        // Matches the identity SetUp writes, so only the case that names another identity decodes
        // under a different one.
        QByteArray machineId = "0123456789abcdef0123456789abcdef";
    };
    const Case cases[] = {
        {"another machine", [&] { return good; }, key, "fedcba9876543210fedcba9876543210"},
        {"another key", [&] { return good; }, u"OtherKey"_s},
        {"no key instead of the key", [&] { return good; }, QString()},
        {"damaged text", [&] { return flip(good, good.size() - 40); }, key},
        {"damaged tag", [&] { return flip(good, good.size() - 1); }, key},
        {"damaged description", [&] { return flip(good, 20); }, key},
        {"damaged version", [&] { return flip(good, 1); }, key},
        {"cut short by a byte", [&] { return good.chopped(2); }, key},
        {"odd length", [&] { return good.chopped(1); }, key},
        {"cut at the INI limit", [&] { return longGood.left(2047); }, key},
        {"header only", [&] { return good.left(12); }, key},
        {"plain path", [] { return u"/opt/bouyomi/BouyomiChan.exe"_s; }, key},
        {"hex of plain bytes", [] { return u"2F6F70742F"_s; }, key},
        {"separators", [&] { return good.left(10) + u' ' + good.mid(10); }, key},
        {"0x prefix", [&] { return u"0x"_s + good; }, key},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten for every case, so the other identity of the first case does not carry into
        // later ones.
        SetMachineId(c.machineId);
        // Every damaged, cut, foreign or plain value gives an empty string and never the default.
        EXPECT_EQ(UnprotectText(c.value(), c.key, u"default"_s), QString());
    }
}

TEST_F(ProtectTest, WithoutAMachineIdentityProtectionThrowsAndNothingDecodes) {
    const QString good = ProtectText(u"/p"_s, key);
    // Points at a file that does not exist.
    system->MachineIdFiles = QStringList{dir.filePath(u"missing"_s)};
    EXPECT_THROW(ProtectText(u"/p"_s, key), settings::ProtectError);
    // Decoding without an identity does not throw; it returns an empty string.
    EXPECT_EQ(UnprotectText(good, key, u"default"_s), QString());
    SetMachineId("   \n");  // an empty identity is no identity
    // The file list is reset, so the throw comes from the blank content and not from a missing
    // file.
    system->MachineIdFiles = QStringList{idFile};
    EXPECT_THROW(ProtectText(u"/p"_s, key), settings::ProtectError);
}

TEST_F(ProtectTest, DataProtectKeepsTheDescriptionAndBindsTheEntropyAndScope) {
    QString text;
    QString description;
    // Arguments are text, description, optional entropy and a flag; the unprotect call returns the
    // text and the description through pointers.
    const QString sealed = settings::DataProtect(u"t"_s, u"desc 説明"_s, std::nullopt, true);
    ASSERT_TRUE(settings::DataUnprotect(sealed, std::nullopt, &text, &description));
    EXPECT_EQ(text, u"t"_s);
    EXPECT_EQ(description, u"desc 説明"_s);
    EXPECT_FALSE(settings::DataUnprotect(sealed, u""_s, &text, &description))
        << "an empty entropy is still an entropy";

    const QString withEntropy = settings::DataProtect(u"t"_s, u"d"_s, u"e"_s, true);
    EXPECT_FALSE(settings::DataUnprotect(withEntropy, std::nullopt, &text, &description));
    // Only the same entropy opens the value, and leaving out entropy fails.
    EXPECT_TRUE(settings::DataUnprotect(withEntropy, u"e"_s, &text, &description));

    // With false as the last argument, a value still round-trips when given the same entropy.
    const QString userScope = settings::DataProtect(u"u"_s, u"d"_s, u"e"_s, false);
    ASSERT_TRUE(settings::DataUnprotect(userScope, u"e"_s, &text, &description));
    EXPECT_EQ(text, u"u"_s);
}

TEST_F(ProtectTest, HexConversions) {
    EXPECT_EQ(settings::BytesToHex(QByteArray()), QString());
    // Each byte gives two upper-case digits, with leading zeros kept.
    EXPECT_EQ(settings::BytesToHex(QByteArray("\x00\xAB\x0F\xFF", 4)), u"00AB0FFF"_s);
    const struct {
        const char* text;
        bool ok;
        QByteArray bytes;
    } cases[] = {
        {"", true, QByteArray()},
        {"00AB0FFF", true, QByteArray("\x00\xAB\x0F\xFF", 4)},
        {"00ab0fff", true, QByteArray("\x00\xAB\x0F\xFF", 4)},
        {"ABC", false, QByteArray()},
        {"1", false, QByteArray()},
        {"0G", false, QByteArray()},
        {"AB G", false, QByteArray()},
        {" 1", false, QByteArray()},
        {"-1", false, QByteArray()},
        {"ＡＢ", false, QByteArray()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Pre-filled, so the test can see that a failed parse leaves the output as it was.
        QByteArray bytes("untouched");
        // Parsing accepts the empty string and either case; it rejects odd lengths, non-hex
        // characters, blanks, signs and full-width letters.
        EXPECT_EQ(settings::HexToBytes(QString::fromUtf8(c.text), &bytes), c.ok);
        EXPECT_EQ(bytes, c.ok ? c.bytes : QByteArray("untouched"));
    }
}

}  // namespace
