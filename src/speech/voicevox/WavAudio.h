#pragma once

#include <QByteArray>
#include <optional>
#include <vector>

namespace speech::voicevox {

// The largest WAV file taken from an engine: about ten minutes of 24 kHz speech, far beyond
// any one sentence, and small enough that a broken engine cannot fill the memory.
constexpr qsizetype kMaxWavBytes = 32 * 1024 * 1024;

struct WavAudio {
    int SampleRate = 0;
    std::vector<short> Samples;
};

// The samples of a WAV file as the engines write it: RIFF/WAVE, a "fmt " chunk for 16-bit PCM
// or 32-bit float, mono or stereo, at 8 to 192 kHz (plain or WAVE_FORMAT_EXTENSIBLE), then a
// "data" chunk. Stereo is mixed down to mono and float becomes 16-bit. A file streamed as it
// was made (RIFF or data size 0xFFFFFFFF) holds the whole frames received. Nothing is played
// from a file that is anything else, larger than kMaxWavBytes, or cut short (a chunk that
// claims more bytes than follow).
std::optional<WavAudio> ParseWav(const QByteArray& file);

}  // namespace speech::voicevox
