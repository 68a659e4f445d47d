#pragma once

#include <QString>

namespace speech {

// The speech language: true while status texts and time announcements are Japanese.
// Follows the device that was prepared last; false until the first one is.
extern bool JapaneseSpeech;

// Sets JapaneseSpeech from a device name: Japanese on a Japanese system unless the voice's
// name marks it as English.
void SpeechLanguageSet(const QString& name);

// The status texts, in the current speech language.
QString MsgConnected();
QString MsgConnectedSapi();
QString MsgCantSpeak();
QString MsgSkipped();
QString MsgPleaseBoot(const QString& name);
// A voice whose texts keep coming back with errors; said once until it speaks again.
QString MsgVoiceFailing(const QString& name);
QString MsgSapiUnavailable();
QString MsgStudied(const QString& src, const QString& dst);
QString MsgForgot(const QString& src);

// Drops every "<" with everything up to and including the next ">"; an unclosed "<" drops
// the rest of the text. A ">" outside a tag stays.
QString MarkupStrip(const QString& text);

}  // namespace speech
