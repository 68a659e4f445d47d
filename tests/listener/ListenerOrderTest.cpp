// The order a chat message goes through on its way to a voice, with the program's own rules
// (app::ChatRules): its teaching command first, on the message as typed; then the listener
// rules; then the reading dictionary, on what the rules left.

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/ChatRules.h"
#include "dictionary/Dictionary.h"
#include "platform/Environment.h"
#include "settings/Setup.h"
#include "sources/skype/SkypeDB.h"
#include "sources/textchat/SpeakerLists.h"
#include "sources/textchat/TextChat.h"
#include "speech/SpBase.h"

QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}
QT_END_NAMESPACE

namespace {

using namespace Qt::Literals::StringLiterals;
using sources::MessageBatch;

// A program folder of its own for the dictionary, an empty dictionary, the listener rules as
// they come by default, English speech.
class ListenerOrderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        system_->ProgramFolder = dir_.path();
        speech::JapaneseSpeech = false;
        settings::SetupDefault(settings::IdSetup);
        dictionary::TransLists.clear();
    }
    void TearDown() override {
        try {
            dictionary::TransListFlush();
        } catch (const std::exception&) {
        }
        dictionary::TransLists.clear();
        speech::JapaneseSpeech = false;
        settings::SetupDefault(settings::IdSetup);
    }

    // The text each reader gives the voice for one message.
    static std::vector<std::pair<const char*, QString>> Heard(const QString& message) {
        sources::textchat::SpeakerLists lists;
        sources::textchat::SecondLifeLogOptions options;
        MessageBatch skype;
        sources::skype::MessagesFormat({{u"anna"_s, message.toHtmlEscaped(), 0, 1, u"Anna"_s, {}}},
                                       {}, app::ChatRules(), skype);
        return {
            {"time stamps", sources::textchat::TimestampFilter({u"[2015/06/01 12:34] "_s + message},
                                                               app::ChatRules())
                                .Text},
            {"Second Life",
             sources::textchat::SLLogFilter({u"[2015/06/01 12:34]  Anna: "_s + message}, options,
                                            lists, app::ChatRules())
                 .Text},
            {"pattern",
             sources::textchat::RegExFilter({u"x: "_s + message}, u"^x: "_s, app::ChatRules())
                 ->Text},
            {"Skype", skype.Text},
        };
    }

    platform::EnvironmentGuard system_;
    QTemporaryDir dir_;
};

TEST_F(ListenerOrderTest, ATeachingCommandWithAUrlTeachesWhatWasTyped) {
    const QString said =
        sources::textchat::TimestampFilter(
            {u"[2015/06/01 12:34] Study(https://example.com/=our site)"_s}, app::ChatRules())
            .Text;
    ASSERT_EQ(dictionary::TransLists.size(), 1u);
    EXPECT_EQ(dictionary::TransLists[0].src, u"https://example.com/"_s);
    EXPECT_EQ(dictionary::TransLists[0].dst, u"our site"_s);
    // The confirmation is a message too: its URL is read as the rule reads it.
    EXPECT_EQ(said, u"I studyed URL as our site."_s);

    const sources::textchat::SpeakerLists lists;
    EXPECT_EQ(
        sources::textchat::SLLogFilter({u"[2015/06/01 12:35]  Bob: Forget(https://example.com/)"_s},
                                       {}, lists, app::ChatRules())
            .Text,
        u"Bob : I forget URL."_s);
    EXPECT_TRUE(dictionary::TransLists.empty());
}

TEST_F(ListenerOrderTest, TheDictionaryReadsWhatTheRulesLeft) {
    dictionary::TransListAdd(u"http"_s, u"H T T P"_s);  // a taught word with "http" in it
    dictionary::TransListAdd(u"URL"_s, u"a link"_s);
    dictionary::TransListAdd(u"grinning face"_s, u"a smile"_s);
    for (const auto& [reader, text] : Heard(u"see https://example.com/a 😀 http"_s)) {
        EXPECT_TRUE(text.endsWith(u"see a link a smile H T T P"_s))
            << reader << ": " << text.toStdString();
    }
}

TEST_F(ListenerOrderTest, EachReaderRunsTheRulesOnTheMessageNotTheSpeaker) {
    settings::IdSetup.Listener.CutLength = 20;
    const QString message = u"ｗｗｗｗｗ 1234567890 abcdefghij klmnopqrst"_s;
    const QString expected = u"ｗｗ 1234567890, and so on"_s;
    for (const auto& [reader, text] : Heard(message)) {
        EXPECT_TRUE(text.endsWith(expected)) << reader << ": " << text.toStdString();
    }
    // Each line of a block is a message of its own, and the messages carry what is heard.
    const MessageBatch block = sources::textchat::TimestampFilter(
        {u"[2015/06/01 12:34] "_s + message, u"[2015/06/01 12:35] 🫨"_s,
         u"[2015/06/01 12:36] https://example.com/"_s},
        app::ChatRules());
    EXPECT_EQ(block.Text, expected + u"\r\nURL"_s);
    ASSERT_EQ(block.Lines.size(), 2u) << "a line the rules leave nothing of is not read";
    EXPECT_EQ(block.Lines[0].Text, expected);
    EXPECT_EQ(block.Lines[1].Text, u"URL"_s);

    // A Skype message of an emoji without a name is not read as its speaker's name alone.
    MessageBatch skype;
    sources::skype::MessagesFormat({{u"anna"_s, u"🫨"_s, 0, 1, u"Anna"_s, {}}}, {},
                                   app::ChatRules(), skype);
    EXPECT_TRUE(skype.Text.isEmpty()) << skype.Text.toStdString();
}

TEST_F(ListenerOrderTest, TheWordsFollowTheSpeechLanguageAndTheSwitchesTheSettings) {
    speech::JapaneseSpeech = true;
    EXPECT_EQ(sources::textchat::TimestampFilter({u"[2015/06/01 12:34] 見てhttps://x.jp/a"_s},
                                                 app::ChatRules())
                  .Text,
              u"見てユーアールエル"_s);
    settings::IdSetup.Listener.Urls = false;
    EXPECT_EQ(sources::textchat::TimestampFilter({u"[2015/06/01 12:34] 見てhttps://x.jp/a"_s},
                                                 app::ChatRules())
                  .Text,
              u"見てhttps://x.jp/a"_s);
}

}  // namespace
