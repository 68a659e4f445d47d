#include "speech/sapi/Sapi.h"

#include "speech/SpBase.h"

// Placeholder until the voice runtimes land: no voices, and nothing pretends to speak.
namespace speech {

std::vector<TSapiVoice> SapiVoices;

bool SapiInit() { return false; }
void SapiDone() { SapiVoices.clear(); }
bool SapiSpeakText(int, int, int, const QString&, bool) { return false; }
QString SapiConnect(int, int, int) { return MsgSapiUnavailable(); }
QString SapiSpeak(int, int, int, const QString& text) { return MsgCantSpeak() + text; }
void SapiSkip(int) {}
void SapiSetAudioOut(int, int) {}
void SapiAudioOutList(int, QStringList& list) { list = QStringList{QStringLiteral("Default")}; }
int SapiGetVolume(int) { return 0; }
int SapiGetRate(int) { return 0; }

}  // namespace speech
