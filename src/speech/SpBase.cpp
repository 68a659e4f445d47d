/*
 * Produces the status and announcement texts in Japanese or English, checking the JapaneseSpeech
 * flag on every call, so each text follows whichever device last set the language through
 * SpeechLanguageSet. MarkupStrip removes tags from text that carries speech markup.
 */
#include "speech/SpBase.h"

#include "platform/Locale.h"

namespace speech {

bool JapaneseSpeech = false;

void SpeechLanguageSet(const QString& name) {
    // Both tests must pass: on a Japanese system a name containing "en-US" or " - English" still
    // gives false, and on any other system every name gives false.
    JapaneseSpeech = platform::IsJapaneseUI() && !name.contains(QLatin1String("en-US")) &&
                     !name.contains(QLatin1String(" - English"));
}

QString MsgConnected() {
    return JapaneseSpeech ? QStringLiteral("コエモリ に接続しました。")
                          : QStringLiteral("Thank you for using KO-EH-MORI..");
}

QString MsgConnectedSapi() {
    // The English line carries a SAPI XML pron element spelling out the name's phonemes; the
    // Japanese line is the same as MsgConnected's.
    return JapaneseSpeech ? QStringLiteral("コエモリ に接続しました。")
                          : QStringLiteral(
                                "Thank you for using <pron sym=\"k ow ! eh m ao r iy\">KOEMORI"
                                "</pron>..");
}

QString MsgCantSpeak() {
    return JapaneseSpeech ? QStringLiteral("以下の文章を話せませんでした。 : ")
                          : QStringLiteral("Can't speak: ");
}

QString MsgSkipped() {
    return JapaneseSpeech ? QStringLiteral("スキップしました。") : QStringLiteral("Speech Skiped.");
}

QString MsgPleaseBoot(const QString& name) {
    return JapaneseSpeech ? name + QStringLiteral(" を起動してください。")
                          : QStringLiteral("Please boot ") + name + QStringLiteral(".");
}

QString MsgVoiceFailing(const QString& name) {
    return JapaneseSpeech
               ? name + QStringLiteral(" はエラーが続いて話せません。")
               : name + QStringLiteral(" keeps failing: its engine answers with errors.");
}

QString MsgSapiUnavailable() {
    // Always English, whatever JapaneseSpeech says.
    return QStringLiteral(
        "Application can't access SAPI.\r\n"
        "Please check Control Panel - Speech Recognition - Text to Speech.");
}

QString MsgStudied(const QString& src, const QString& dst) {
    return JapaneseSpeech
               ? u'"' + src + QStringLiteral("\"を\"") + dst + QStringLiteral("\"と学習しました。")
               : QStringLiteral("I studyed ") + src + QStringLiteral(" as ") + dst +
                     QStringLiteral(".");
}

QString MsgForgot(const QString& src) {
    return JapaneseSpeech ? u'"' + src + QStringLiteral("\"を忘れました。")
                          : QStringLiteral("I forget ") + src + QStringLiteral(".");
}

QString MarkupStrip(const QString& text) {
    QString result;
    result.reserve(text.size());
    bool copying = true;
    // Testing '<' before copying and '>' after drops both brackets; "<a<b>c>" gives "c>", since
    // the first '>' ends every open tag at once.
    for (const QChar c : text) {
        if (c == u'<') copying = false;
        if (copying) result += c;
        if (c == u'>') copying = true;
    }
    return result;
}

}  // namespace speech
