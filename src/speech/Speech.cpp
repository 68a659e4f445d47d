#include "speech/Speech.h"

#include "platform/Locale.h"
#include "speech/SpBase.h"
#include "speech/bouyomi/Bouyomi.h"
#include "speech/sapi/Sapi.h"
#include "speech/voiceroid/Voiceroid.h"
#include "speech/voiceroid/VoiceroidEx.h"
#include "speech/voicevox/Voicevox.h"

namespace speech {

TSpeechItems SpeechItems;

namespace {
const TSpeechItem* Item(int index) {
    if (index < 0 || static_cast<size_t>(index) >= SpeechItems.size()) return nullptr;
    return &SpeechItems[static_cast<size_t>(index)];
}
}  // namespace

void SpeechListBuild() {
    const bool japanese = platform::IsJapaneseUI();
    TSpeechItems items;
    items.reserve(SapiVoices.size() + (japanese ? 5 : 0));
    for (size_t i = 0; i < SapiVoices.size(); ++i) {
        items.push_back({SapiVoices[i].Name, TSpeechType::stSpeechLib, static_cast<int>(i), true});
    }
    if (japanese) {
        for (int i = 0; i < static_cast<int>(VoiceroidNames.size()); ++i) {
            items.push_back({VoiceroidNames[static_cast<size_t>(i)], TSpeechType::stVOCALOIDP, i,
                             VoiceroidInstalled(i)});
        }
        for (int i = 0; i < static_cast<int>(VoiceroidExNames.size()); ++i) {
            items.push_back({VoiceroidExNames[static_cast<size_t>(i)], TSpeechType::stVOCALOIDE, i,
                             VoiceroidExInstalled(i)});
        }
        items.push_back({QStringLiteral("BouyomiChan"), TSpeechType::stBouyomi, 0, true});
    }
    VoicevoxListBuild();
    for (size_t i = 0; i < VoicevoxVoices.size(); ++i) {
        items.push_back(
            {VoicevoxVoices[i].Name, TSpeechType::stVOICEVOX, static_cast<int>(i), true});
    }
    SpeechItems = std::move(items);
}

void SpeechListClear() {
    SpeechItems.clear();
    VoicevoxDone();
}

bool SpeechHasLevels(TSpeechType type) {
    return type == TSpeechType::stSpeechLib || type == TSpeechType::stVOICEVOX;
}

void SpeechDefaultLevels(int index, int& volume, int& rate) {
    const TSpeechItem* item = Item(index);
    if (!item) return;
    if (item->SPType == TSpeechType::stSpeechLib) {
        volume = SapiGetVolume(item->Index);
        rate = SapiGetRate(item->Index);
    } else if (item->SPType == TSpeechType::stVOICEVOX) {
        // The engine's own speed and loudness.
        volume = 100;
        rate = 0;
    }
}

QString MsgNoDevice() {
    return QStringLiteral(
        "No speech device is available.\r\nInstall a voice (espeak-ng) and start KOEMORI again.");
}

QString SpeechConnect(int index, int volume, int rate) {
    const TSpeechItem* item = Item(index);
    if (!item) return MsgNoDevice();
    switch (item->SPType) {
        case TSpeechType::stSpeechLib:
            return SapiConnect(item->Index, volume, rate);
        case TSpeechType::stVOCALOIDP:
            return VoiceroidConnect(item->Index);
        case TSpeechType::stVOCALOIDE:
            return VoiceroidExConnect(item->Index);
        case TSpeechType::stBouyomi:
            return BouyomiConnect();
        case TSpeechType::stVOICEVOX:
            return VoicevoxConnect(item->Index, volume, rate);
    }
    return MsgNoDevice();
}

QString SpeechSpeak(int index, int volume, int rate, const QString& text) {
    const TSpeechItem* item = Item(index);
    if (!item) return MsgCantSpeak() + text;
    switch (item->SPType) {
        case TSpeechType::stSpeechLib:
            return SapiSpeak(item->Index, volume, rate, text);
        case TSpeechType::stVOCALOIDP:
            return VoiceroidSpeak(item->Index, text);
        case TSpeechType::stVOCALOIDE:
            return VoiceroidExSpeak(item->Index, text);
        case TSpeechType::stBouyomi:
            return BouyomiSpeak(text);
        case TSpeechType::stVOICEVOX:
            return VoicevoxSpeak(item->Index, volume, rate, text);
    }
    return MsgCantSpeak() + text;
}

QString SpeechSkip(int index) {
    if (const TSpeechItem* item = Item(index)) {
        switch (item->SPType) {
            case TSpeechType::stSpeechLib:
                SapiSkip(item->Index);
                break;
            case TSpeechType::stVOCALOIDP:
                VoiceroidSkip(item->Index);
                break;
            case TSpeechType::stVOCALOIDE:
                VoiceroidExSkip(item->Index);
                break;
            case TSpeechType::stBouyomi:
                break;  // Bouyomi-chan has no skip command
            case TSpeechType::stVOICEVOX:
                VoicevoxSkip();
                break;
        }
    }
    return MsgSkipped();
}

void SpeechSetAudioOut(int index, int audioOut) {
    const TSpeechItem* item = Item(index);
    if (item && item->SPType == TSpeechType::stSpeechLib) SapiSetAudioOut(item->Index, audioOut);
    if (item && item->SPType == TSpeechType::stVOICEVOX) VoicevoxSetAudioOut(audioOut);
}

void SpeechAudioOutList(int index, QStringList& list) {
    const TSpeechItem* item = Item(index);
    if (item && item->SPType == TSpeechType::stSpeechLib) SapiAudioOutList(item->Index, list);
    if (item && item->SPType == TSpeechType::stVOICEVOX) VoicevoxAudioOutList(list);
}

void SpeechAutoStart(int index, bool autoStart, const QString& bouyomiFile) {
    const TSpeechItem* item = Item(index);
    if (!item) return;
    SpeechLanguageSet(item->Name);
    switch (item->SPType) {
        case TSpeechType::stSpeechLib:
        case TSpeechType::stVOICEVOX:
            break;
        case TSpeechType::stVOCALOIDP:
            if (autoStart) VoiceroidStart(item->Index);
            break;
        case TSpeechType::stVOCALOIDE:
            if (autoStart) VoiceroidExStart(item->Index);
            break;
        case TSpeechType::stBouyomi:
            // Always called: it also creates the connection object the device speaks through.
            BouyomiStart(autoStart, bouyomiFile);
            break;
    }
}

void SpeechAutoClose(int index, bool autoClose) {
    const TSpeechItem* item = Item(index);
    if (!item) return;
    switch (item->SPType) {
        case TSpeechType::stSpeechLib:
        case TSpeechType::stVOICEVOX:
            break;
        case TSpeechType::stVOCALOIDP:
            if (autoClose) VoiceroidClose(item->Index);
            break;
        case TSpeechType::stVOCALOIDE:
            if (autoClose) VoiceroidExClose(item->Index);
            break;
        case TSpeechType::stBouyomi:
            BouyomiClose(autoClose);
            break;
    }
}

QString TagStrip(const QString& text) {
    QString joined = text;
    joined.remove(QStringLiteral("\r\n"));
    // A tag runs from a "<" to the nearest ">" after it, whatever lies between: line breaks,
    // and the broken surrogates a chat can hold, which a pattern's "." would refuse. Once a
    // "<" has no ">" after it, no later one has either. One pass, however many "<" there are.
    QString result;
    result.reserve(joined.size());
    qsizetype pos = 0;
    for (;;) {
        const qsizetype open = joined.indexOf(u'<', pos);
        const qsizetype close = open < 0 ? -1 : joined.indexOf(u'>', open + 1);
        if (close < 0) break;
        result += QStringView(joined).mid(pos, open - pos);
        pos = close + 1;
    }
    result += QStringView(joined).mid(pos);
    return result;
}

}  // namespace speech
