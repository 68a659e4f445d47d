#pragma once

#include <QString>
#include <functional>

namespace speech::sapi {

// Japanese text as a voice that reads kana but no kanji should get it. The espeak-ng Japanese
// voice says "Chinese letter" for every kanji; given each word in the katakana of its
// pronunciation (from MeCab with the IPA dictionary: 今日は → キョーワ, へ → エ) it reads the
// sentence. Words the dictionary has no reading for (unknown words, Latin letters, digits,
// symbols, emoji) and all spacing and punctuation stay as they were, so the voice still
// pauses where the writer did.
//
// MeCab is opened on first use, once per process, from any thread. Without MeCab's IPA
// dictionary (or with one that does not work) every text comes back unchanged.
class JapaneseReading {
public:
    // Whether a voice of this language (a BCP 47 tag such as "ja" or "ja-JP") reads Japanese.
    static bool IsJapanese(const QString& language);

    // The text with every word that has a reading replaced by it. With markup, tags and
    // character references stay as they are and only the text between them is converted.
    // A long text is converted piece by piece; once stop answers true the rest stays as it
    // was (the text is not wanted any more). Safe to call from several threads at once.
    static QString Convert(const QString& text, bool markup = false,
                           const std::function<bool()>& stop = {});

    // Whether readings can be had: opens MeCab when that was not tried yet.
    static bool Available();
};

}  // namespace speech::sapi
