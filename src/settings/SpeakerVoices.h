#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "sources/Message.h"

namespace settings {

// A speaker whose lines the user wants read in a voice of their choosing. A speaker is known
// by the source and the name: a Skype "bob" and a chat log's "bob" are two people.
struct SpeakerPin {
    QString Speaker;  // as the chat names them (a Skype name, an avatar's user name)
    QString Voice;    // a voice's name as the device list shows it
    // The one source the pin holds for; none: the speaker of that name in every source.
    std::optional<sources::SourceKind> Source = std::nullopt;

    bool operator==(const SpeakerPin&) const = default;
};
using SpeakerPins = std::vector<SpeakerPin>;

// SpeakerVoices.txt in the program folder, beside the speaker lists: one pin a line, the
// speaker and the voice separated by a TAB (the speaker in every source), or the source
// ("Skype" or "ChatLog"), the speaker and the voice separated by TABs (that source only; a
// name never holds a TAB, so the source cannot be taken for one).
QString SpeakerPinsFileName();

// The pins the file holds; none when it is missing, unreadable or not a pin file. Lines
// without a speaker or a voice, or naming a source there is none of, are passed over.
SpeakerPins SpeakerPinsLoad();

// Rewrites the file with the pins (a failed write leaves the old file whole). Throws
// std::runtime_error naming the file when it cannot be written.
void SpeakerPinsSave(const SpeakerPins& pins);

// The voice a speaker of a source is read in: the voice pinned to them, where it is one the
// device can speak in (voices), a pin for their source before a pin for every source;
// otherwise one of the pool, by a rule that depends only on the source, the speaker and the
// voice, so that a speaker keeps their voice from run to run, and a voice added to the pool
// takes speakers only from the others (about one in as many as the pool then holds) and moves
// nobody else. Empty, meaning the device's own voice, for a line nobody is named for or with
// an empty pool. Speakers are told apart regardless of ASCII case, as the chat lists tell
// them.
QString SpeakerVoiceOf(sources::SourceKind source, const QString& speaker, const QStringList& pool,
                       const SpeakerPins& pins, const QStringList& voices);

}  // namespace settings
