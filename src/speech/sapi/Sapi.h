#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

namespace speech {

// One system voice: which runtime serves it (11: the speech service, 5: the embedded engine),
// its position in that runtime's voice list, and the name shown to the user.
struct TSapiVoice {
    int Kind = 5;
    int TokenIndex = 0;
    QString Name;
};

// Every voice of both runtimes: the speech service's first, then the embedded engine's.
extern std::vector<TSapiVoice> SapiVoices;

bool SapiInit();
void SapiDone();
QString SapiConnect(int voiceIndex, int volume, int rate);
QString SapiSpeak(int voiceIndex, int volume, int rate, const QString& text);
void SapiSkip(int voiceIndex);
void SapiSetAudioOut(int voiceIndex, int audioOut);
void SapiAudioOutList(int voiceIndex, QStringList& list);
int SapiGetVolume(int voiceIndex);
int SapiGetRate(int voiceIndex);
bool SapiSpeakText(int voiceIndex, int volume, int rate, const QString& text, bool asXml);

}  // namespace speech
