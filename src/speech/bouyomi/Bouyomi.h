#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <memory>

#include "platform/WindowSystem.h"
#include "speech/SpeechBackend.h"

namespace speech::bouyomi {

// Bouyomi-chan, a speech reader that takes read commands on a local TCP port.

// The connection settings of one Bouyomi-chan peer. Every text uses a fresh connection.
struct BouyomiPeer {
    QString Host = QStringLiteral("127.0.0.1");
    std::uint16_t Port = 50001;
    // A peer on this machine takes or refuses a connection within microseconds; one that
    // does neither (its listen queue full, the program hung) must not cost every chat line
    // seconds, or a busy chat falls minutes behind.
    int ConnectTimeoutMs = 300;
    int WriteTimeoutMs = 3000;
};

// Exists from BouyomiStart to the next BouyomiClose.
extern std::unique_ptr<BouyomiPeer> BouyomiClient;

void BouyomiStart(bool autoStart, const QString& exePath);
void BouyomiClose(bool autoClose);
QString BouyomiConnect();
// voice: 0 for the voice set in Bouyomi-chan, else one of BouyomiVoices by its position from 1.
QString BouyomiSpeak(const QString& text, int voice = 0);
bool BouyomiSend(const QString& text, int voice = 0);
// The voices a read command can ask for by number (1 onwards), as Bouyomi-chan names them.
const QStringList& BouyomiVoices();
platform::WindowHandle BouyomiFindWindow();
// Whether a reader takes connections on the client's host and port: a running Bouyomi-chan
// whose window cannot be seen. Sends nothing.
bool BouyomiPortAnswers(const BouyomiPeer& client);

// The read command for a text: 15-byte header, then the text in the ANSI code page (Shift_JIS
// on the Japanese systems that offer Bouyomi-chan), or in UTF-8 with the header's character
// code 0 when that code page cannot carry a character of it.
QByteArray BouyomiCommand(const QString& text, int voice = 0);

// Shown when Bouyomi-chan cannot be reached; chosen by the UI language.
QString MsgBouyomiUnreachable();

// Bouyomi-chan as the one device it is, listed on a Japanese system. Preparing it (even
// without starting the program) makes the connection settings it speaks with.
class BouyomiBackend final : public SpeechBackend {
public:
    TSpeechType Type() const override { return TSpeechType::stBouyomi; }
    SpeechCapabilities Capabilities() const override;
    void BuildDevices(TSpeechItems& items) override;
    QString Connect(int index, int volume, int rate) override;
    QString Speak(int index, int volume, int rate, const Utterance& utterance) override;
    QStringList SpeakerVoices(int index) const override;
    void AutoStart(int index, bool autoStart, const QString& programFile) override;
    void AutoClose(int index, bool autoClose) override;

    // The connection settings while the device is prepared; null otherwise.
    BouyomiPeer* Client() const { return BouyomiClient.get(); }
};

BouyomiBackend& Bouyomi();

}  // namespace speech::bouyomi
