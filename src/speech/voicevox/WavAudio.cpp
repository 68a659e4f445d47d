#include "speech/voicevox/WavAudio.h"

#include <QtEndian>
#include <cstring>

namespace speech::voicevox {

namespace {

constexpr int kMinSampleRate = 8000;
constexpr int kMaxSampleRate = 192000;

quint16 U16(const char* p) {
    return qFromLittleEndian<quint16>(p);
}

quint32 U32(const char* p) {
    return qFromLittleEndian<quint32>(p);
}

bool Is(const char* p, const char* id) {
    return std::memcmp(p, id, 4) == 0;
}

}  // namespace

std::optional<WavAudio> ParseWav(const QByteArray& file) {
    if (file.size() < 12 || file.size() > kMaxWavBytes) return std::nullopt;
    const char* const begin = file.constData();
    if (!Is(begin, "RIFF") || !Is(begin + 8, "WAVE")) return std::nullopt;
    // The RIFF size covers everything after its own field; bytes beyond it are ignored.
    const qint64 riffEnd = qint64{U32(begin + 4)} + 8;
    if (riffEnd > file.size()) return std::nullopt;
    WavAudio audio;
    bool haveFormat = false;
    qint64 at = 12;
    while (at + 8 <= riffEnd) {
        const char* chunk = begin + at;
        const qint64 size = U32(chunk + 4);
        const qint64 bodyAt = at + 8;
        if (size > riffEnd - bodyAt) return std::nullopt;
        const char* body = begin + bodyAt;
        if (Is(chunk, "fmt ")) {
            if (size < 16) return std::nullopt;
            const int format = U16(body);
            const int channels = U16(body + 2);
            const qint64 rate = U32(body + 4);
            const qint64 byteRate = U32(body + 8);
            const int blockAlign = U16(body + 12);
            const int bits = U16(body + 14);
            if (format != 1 || channels != 1 || bits != 16 || blockAlign != 2 ||
                rate < kMinSampleRate || rate > kMaxSampleRate || byteRate != rate * 2) {
                return std::nullopt;
            }
            audio.SampleRate = static_cast<int>(rate);
            haveFormat = true;
        } else if (Is(chunk, "data")) {
            if (!haveFormat || size % 2 != 0) return std::nullopt;
            audio.Samples.resize(static_cast<size_t>(size / 2));
            for (size_t i = 0; i < audio.Samples.size(); ++i) {
                audio.Samples[i] = static_cast<short>(U16(body + 2 * i));
            }
            return audio;
        }
        // Chunks are padded to an even size.
        at = bodyAt + size + (size & 1);
    }
    return std::nullopt;
}

}  // namespace speech::voicevox
