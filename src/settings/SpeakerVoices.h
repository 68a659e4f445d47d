#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace settings {

// A speaker whose lines the user wants read in a voice of their choosing.
struct SpeakerPin {
    QString Speaker;  // as the chat names them (a Skype name, an avatar's user name)
    QString Voice;    // a voice's name as the device list shows it

    bool operator==(const SpeakerPin&) const = default;
};
using SpeakerPins = std::vector<SpeakerPin>;

// SpeakerVoices.txt in the program folder, beside the speaker lists: one pin a line, the
// speaker and the voice separated by a TAB.
QString SpeakerPinsFileName();

// The pins the file holds; none when it is missing, unreadable or not a pin file. Lines
// without a speaker or a voice are passed over.
SpeakerPins SpeakerPinsLoad();

// Rewrites the file with the pins (a failed write leaves the old file whole). Throws
// std::runtime_error naming the file when it cannot be written.
void SpeakerPinsSave(const SpeakerPins& pins);

// The voice a speaker's lines are read in: the voice pinned to them, where it is one the
// device can speak in (voices); otherwise one of the pool, by a rule that depends only on
// the speaker and the voice, so that a speaker keeps their voice from run to run, and a voice
// added to the pool takes speakers only from the others (about one in as many as the pool
// then holds) and moves nobody else. Empty, meaning the device's own voice, for a line
// nobody is named for or with an empty pool. Speakers are told apart regardless of ASCII
// case, as the chat lists tell them.
QString SpeakerVoiceOf(const QString& speaker, const QStringList& pool, const SpeakerPins& pins,
                       const QStringList& voices);

}  // namespace settings
