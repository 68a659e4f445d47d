#pragma once

#include <QDateTime>
#include <QString>
#include <functional>
#include <vector>

namespace sources {

// Where a message came from.
enum class SourceKind { Skype, ChatLog };

// One thing said in a watched chat, as its reader took it: who said it and what. The readers
// never speak; they hand their messages on, and the watch decides how they are heard.
struct Message {
    SourceKind Source = SourceKind::ChatLog;
    // The speaker as the source names them (a Skype name, a log's user name); empty when the
    // source names nobody (a line of a plain log, the reader's own warning).
    QString SpeakerId;
    // The name the speaker is read under; empty with SpeakerId.
    QString SpeakerName;
    // What was said, after the steps the reader runs on each line by itself (the teaching
    // commands, for the readers that run them line by line, and the listener rules).
    QString Text;
    // The message as it is heard, its part of the batch's joined text (speaker prefix and
    // dictionary included), where the reader names speakers; empty otherwise.
    QString Spoken;
    // When it was said, where the source says so (a Skype row's stamp); invalid otherwise.
    QDateTime Time;
};
using Messages = std::vector<Message>;

// What one read gives to speak: its messages, and the text the voice gets, which the reader
// joins from them exactly as it is heard (speaker prefixes, line breaks, the dictionary run
// over each line and over the whole where the reader does so).
struct MessageBatch {
    Messages Lines;
    QString Text;
    // The reader runs the dictionary once more over the joined text, as a whole; a part of the
    // batch heard on its own (one speaker's run of lines) is joined from the messages' Spoken
    // texts with CR LF, and goes through the dictionary again where this is set.
    bool ApplyToJoined = false;
};

// The steps between a chat line and a voice that the readers run in their own order (a
// muted speaker's teaching command still teaches, each Skype line goes through the dictionary
// and then the joined text once more). The watch fills them from the dictionary and the
// speech language; the readers know neither.
struct TextRules {
    // Carries out the teaching commands in a text and returns it with each command replaced
    // by its spoken confirmation; any other text comes back trimmed.
    std::function<QString(const QString&)> Command;
    // The listener rules, run on each message after its teaching commands and before the
    // dictionary, so that a command teaches what was typed and a taught word sees what the
    // rules made of the message. They are told who said it (empty where the source names
    // nobody): the words they put in follow the voice that reads that speaker. Empty: the
    // message stays as it is.
    std::function<QString(const QString& text, const QString& speakerId)> Listen;
    // Runs the reading dictionary over a text.
    std::function<QString(const QString&)> Apply;
    // The speech language, for the words a reader says itself ("Picture" or "画像").
    bool Japanese = false;
};

// A message after the listener rules.
inline QString Listened(const TextRules& rules, const QString& text,
                        const QString& speakerId = QString()) {
    return rules.Listen ? rules.Listen(text, speakerId) : text;
}

// Hands a batch to a voice; returns the text to show for it (the joined text, or the
// can't-speak line with it).
using BatchSpeaker = std::function<QString(const MessageBatch& batch)>;

}  // namespace sources
