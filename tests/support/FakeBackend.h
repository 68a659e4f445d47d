#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QTest>
#include <cstddef>
#include <vector>

#include "speech/Speech.h"

namespace testsupport {

// A speech back end with one device that takes every utterance as it is given, with who said
// it. A test puts it in the list through speech::SpeechBackendsGuard and builds the list anew:
// its device is then the only one, at index 0.
class FakeBackend : public speech::SpeechBackend {
public:
    speech::TSpeechType Type() const override { return speech::TSpeechType::stSpeechLib; }
    speech::SpeechCapabilities Capabilities() const override { return {}; }
    void BuildDevices(speech::TSpeechItems& items) override {
        items.push_back({QStringLiteral("Stand-in voice"), Type(), 0, true});
    }
    QString Connect(int /*index*/, int /*volume*/, int /*rate*/) override {
        ++Connects;
        return {};
    }
    QString Speak(int /*index*/, int /*volume*/, int /*rate*/,
                  const speech::Utterance& utterance) override {
        Heard.push_back(utterance);
        return utterance.Text;
    }
    void Done() override { ++Dones; }

    // Runs the program's events until count utterances were heard, or for timeoutMs at most.
    std::size_t WaitHeard(std::size_t count, int timeoutMs = 5000) const {
        QElapsedTimer waited;
        waited.start();
        while (Heard.size() < count && waited.elapsed() < timeoutMs) QTest::qWait(10);
        return Heard.size();
    }

    int Connects = 0;
    int Dones = 0;
    std::vector<speech::Utterance> Heard;
};

}  // namespace testsupport
