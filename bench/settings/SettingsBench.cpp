// SetupLoad and SetupSave on a Setup.ini of 2 KB and of 5 MB (a file that has collected
// thousands of device sections). The cost should grow with the size of the file alone, not
// with size times keys. Prints the ratios of the medians at the end.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "RunWithRatios.h"
#include "app/DeviceCatalog.h"
#include "platform/Environment.h"
#include "platform/Folders.h"
#include "settings/Setup.h"
#include "speech/Speech.h"

namespace {

constexpr qint64 kSmall = 2 * 1024;
constexpr qint64 kLarge = 5 * 1024 * 1024;

// The fixed sections as the program writes them, then device sections up to the size.
QByteArray MakeIni(qint64 size) {
    QByteArray bytes(
        "[Skype]\r\nUser=live:someone\r\nInterval=30\r\nUse=1\r\n\r\n"
        "[TextChat]\r\nFileType=0\r\nTargetFile=\r\nEncoding=0\r\nInterval=1\r\nTexType=0\r\n"
        "RegEx=^\\[\\d{4}/\\d{2}/\\d{2} \\d{1,2}:\\d{2}\\]\r\nUse=0\r\n\r\n"
        "[SecondLife]\r\nViewer=1\r\nAvatar=some_body\r\nTranslate=0\r\nReadName=0\r\n"
        "AllChats=0\r\n\r\n[Device]\r\nIndex=1\r\nAudioOut=-1\r\n\r\n"
        "[TimeSignal]\r\nInterval=30\r\n\r\n[Bouyomi]\r\nPath=\r\n\r\n");
    for (int i = 0; bytes.size() < size; ++i) {
        bytes += "[speech-dispatcher voice " + QByteArray::number(i) +
                 "]\r\nDeviceVolume=80\r\nDeviceRate=-2\r\n\r\n";
    }
    return bytes;
}

class SetupFixture {
public:
    explicit SetupFixture(qint64 size) {
        system_->ProgramFolder = dir_.path();
        speech::SpeechItems = {
            {QStringLiteral("VOICEROID+ 結月ゆかり"), speech::TSpeechType::stVOCALOIDP, 0, true},
            {QStringLiteral("BouyomiChan"), speech::TSpeechType::stBouyomi, 0, true}};
        settings::DeviceCatalogSet(app::SpeechDeviceCatalog());
        QFile file(settings::SetupFileName());
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(MakeIni(size));
    }
    ~SetupFixture() { speech::SpeechItems.clear(); }

private:
    platform::EnvironmentGuard system_;
    QTemporaryDir dir_;
};

void BM_SetupLoad(benchmark::State& state) {
    const SetupFixture fixture(state.range(0));
    for (auto _ : state) {
        settings::SetupDefault(settings::IdSetup);
        settings::SetupLoad();
        benchmark::DoNotOptimize(settings::IdSetup.SpeechIndex);
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(settings::SetupFileName()).size());
}
BENCHMARK(BM_SetupLoad)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_SetupSave(benchmark::State& state) {
    const SetupFixture fixture(state.range(0));
    int n = 0;
    for (auto _ : state) {
        settings::IdSetup.SkypeInterval = 1 + (++n % 100);  // a changed value each time
        settings::SetupSave();
    }
    state.SetBytesProcessed(state.iterations() * QFileInfo(settings::SetupFileName()).size());
}
BENCHMARK(BM_SetupSave)->Arg(kSmall)->Arg(kLarge)->Unit(benchmark::kMillisecond)->Repetitions(3);

// Prints the ratios of the medians (real and CPU time) after the table.
class RatioReporter : public benchsupport::TimesReporter {
public:
    void PrintRatios() const {
        const double sizeRatio = double(kLarge) / double(kSmall);
        std::printf("\nA 5 MB Setup.ini against a 2 KB one (median; file size ratio %.0fx):\n",
                    sizeRatio);
        for (const bool cpu : {false, true}) {
            for (const char* name : {"BM_SetupLoad", "BM_SetupSave"}) {
                const auto ms = [&](int size) {
                    const std::string key = std::string(name) + "/" + std::to_string(size);
                    return cpu ? CpuMs(key) : RealMs(key);
                };
                const double small = ms(kSmall);
                const double large = ms(kLarge);
                if (small <= 0 || large <= 0) continue;
                std::printf(
                    "  %-10s %-4s 2 KB %9.3f ms; 5 MB %9.3f ms; ratio %7.0fx (%.2f of size "
                    "ratio)\n",
                    name + 3, cpu ? "cpu" : "real", small, large, large / small,
                    large / small / sizeRatio);
            }
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    return benchsupport::RunWithRatios<RatioReporter>(argc, argv);
}
