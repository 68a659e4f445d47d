#include "speech/voicevox/WavAudio.h"

#include <QtEndian>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace speech::voicevox {

namespace {

constexpr int kMinSampleRate = 8000;
constexpr int kMaxSampleRate = 192000;

constexpr int kFormatPcm = 1;
constexpr int kFormatFloat = 3;
constexpr int kFormatExtensible = 0xFFFE;
// The size a writer puts in a header it cannot go back to (a WAV streamed as it is made).
constexpr quint32 kStreamedSize = 0xFFFFFFFFu;

quint16 U16(const char* p) {
    return qFromLittleEndian<quint16>(p);
}

quint32 U32(const char* p) {
    return qFromLittleEndian<quint32>(p);
}

bool Is(const char* p, const char* id) {
    return std::memcmp(p, id, 4) == 0;
}

struct Format {
    bool Float = false;
    int Channels = 0;
    int Bytes = 0;  // of one sample of one channel
};

// The "fmt " chunk of a kind the player can take: 16-bit PCM or 32-bit float, mono or stereo,
// plain or in the extensible form (its sub-format's first two bytes are the plain tag).
std::optional<Format> ReadFormat(const char* body, qint64 size, qint64& rate) {
    if (size < 16) return std::nullopt;
    int tag = U16(body);
    const int channels = U16(body + 2);
    rate = U32(body + 4);
    const qint64 byteRate = U32(body + 8);
    const int blockAlign = U16(body + 12);
    const int bits = U16(body + 14);
    if (tag == kFormatExtensible) {
        // cbSize, valid bits, channel mask, then the sub-format GUID.
        if (size < 40 || U16(body + 16) < 22) return std::nullopt;
        tag = U16(body + 24);
    }
    Format format;
    if (tag == kFormatPcm && bits == 16) {
        format.Bytes = 2;
    } else if (tag == kFormatFloat && bits == 32) {
        format.Float = true;
        format.Bytes = 4;
    } else {
        return std::nullopt;
    }
    format.Channels = channels;
    if ((channels != 1 && channels != 2) || blockAlign != channels * format.Bytes ||
        rate < kMinSampleRate || rate > kMaxSampleRate || byteRate != rate * blockAlign) {
        return std::nullopt;
    }
    return format;
}

double SampleAt(const char* p, const Format& format) {
    if (!format.Float) return static_cast<qint16>(U16(p));
    float value = 0;
    const quint32 bits = U32(p);
    std::memcpy(&value, &bits, sizeof value);
    // Full scale is 1.0; beyond it clips, and what is no number is silence.
    if (!std::isfinite(value)) return 0.0;
    return std::clamp(static_cast<double>(value), -1.0, 1.0) * 32767.0;
}

}  // namespace

std::optional<WavAudio> ParseWav(const QByteArray& file) {
    if (file.size() < 12 || file.size() > kMaxWavBytes) return std::nullopt;
    const char* const begin = file.constData();
    if (!Is(begin, "RIFF") || !Is(begin + 8, "WAVE")) return std::nullopt;
    // The RIFF size covers everything after its own field; bytes beyond it are ignored. A
    // streamed file's ends with the bytes received.
    const quint32 riffSize = U32(begin + 4);
    const qint64 riffEnd = riffSize == kStreamedSize ? file.size() : qint64{riffSize} + 8;
    if (riffEnd > file.size()) return std::nullopt;
    WavAudio audio;
    std::optional<Format> format;
    qint64 at = 12;
    while (at + 8 <= riffEnd) {
        const char* chunk = begin + at;
        const quint32 declared = U32(chunk + 4);
        const qint64 bodyAt = at + 8;
        const bool streamedData = Is(chunk, "data") && declared == kStreamedSize;
        const qint64 size = streamedData ? riffEnd - bodyAt : qint64{declared};
        if (size > riffEnd - bodyAt) return std::nullopt;
        const char* body = begin + bodyAt;
        if (Is(chunk, "fmt ")) {
            qint64 rate = 0;
            format = ReadFormat(body, size, rate);
            if (!format) return std::nullopt;
            audio.SampleRate = static_cast<int>(rate);
        } else if (Is(chunk, "data")) {
            if (!format) return std::nullopt;
            const qint64 frameBytes = qint64{format->Channels} * format->Bytes;
            // A file streamed as it was made may end inside a frame: that frame is not played.
            if (!streamedData && size % frameBytes != 0) return std::nullopt;
            audio.Samples.resize(static_cast<size_t>(size / frameBytes));
            for (size_t i = 0; i < audio.Samples.size(); ++i) {
                const char* frame = body + static_cast<qint64>(i) * frameBytes;
                double sum = 0.0;
                for (int c = 0; c < format->Channels; ++c) {
                    sum += SampleAt(frame + c * format->Bytes, *format);
                }
                // Stereo is heard as one channel: the mean of the two.
                audio.Samples[i] = static_cast<short>(std::lround(sum / format->Channels));
            }
            return audio;
        }
        // Chunks are padded to an even size.
        at = bodyAt + size + (size & 1);
    }
    return std::nullopt;
}

}  // namespace speech::voicevox
