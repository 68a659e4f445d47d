#include <gtest/gtest.h>

#include <QString>

#include "dictionary/TextIndex.h"

namespace {

using dictionary::TextIndex;

// The index may let a word through wrongly, never keep out one the text holds.
TEST(TextIndexTest, EveryPlainWordATextHoldsMeetsIt) {
    const QString texts[] = {
        QStringLiteral("a"),
        QStringLiteral("ab"),
        QStringLiteral("abc"),
        QStringLiteral("Anna : I studyed word1234 as again1234."),
        QStringLiteral("東京タワーに行った😀！ ＜3"),
        QStringLiteral("a") + QChar(0xD800) + QStringLiteral("bc\r\nde"),
    };
    TextIndex index;
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        index.Build(text);
        for (qsizetype from = 0; from < text.size(); ++from) {
            for (qsizetype length = 1; from + length <= text.size(); ++length) {
                const QString word = text.mid(from, length);
                EXPECT_TRUE(index.Meets(TextIndex::NeedsOf(word))) << word.toStdString();
            }
        }
        // A word with pattern characters is not judged by the index at all.
        EXPECT_TRUE(index.Meets(TextIndex::NeedsOf(QStringLiteral("zz(y)+"))));
    }
}

// A chat that teaches word0 … word9999 and reads the confirmation of one of them: only the
// words the text holds may be tried as patterns, or every teach costs more the more was taught
// (with pairs for keys, every word ending in 12, 23 or 34 got through).
TEST(TextIndexTest, WordsThatShareTheirPairsAreKeptOut) {
    TextIndex index;
    index.Build(QStringLiteral("Anna : I studyed word1234 as again1234."));
    int through = 0;
    for (int i = 0; i < 10000; ++i) {
        if (index.Meets(TextIndex::NeedsOf(QStringLiteral("word%1").arg(i)))) ++through;
    }
    // word1, word12, word123 and word1234 are in the text; a hashed key may let a few more by.
    EXPECT_LE(through, 10);
    EXPECT_TRUE(index.Meets(TextIndex::NeedsOf(QStringLiteral("word1234"))));
    // Rebuilt for another text, nothing of the first is left.
    index.Build(QStringLiteral("hello"));
    EXPECT_FALSE(index.Meets(TextIndex::NeedsOf(QStringLiteral("word1234"))));
}

}  // namespace
