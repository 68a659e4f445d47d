// SetupLoad and SetupSave on a Setup.ini of 2 KB and of 5 MB (a file that has collected
// thousands of device sections). The cost should grow with the size of the file alone, not
// with size times keys. Prints the ratios of the medians at the end.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>
#include <map>
#include <string>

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

// Collects the medians (real and CPU time) to print the ratios after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
                const std::string name = run.run_name.function_name + "/" + run.run_name.args;
                const double unit = 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
                nanoseconds_[name] = run.GetAdjustedRealTime() * unit;
                nanoseconds_["cpu:" + name] = run.GetAdjustedCPUTime() * unit;
            }
        }
    }

    void PrintRatios() const {
        const double sizeRatio = double(kLarge) / double(kSmall);
        std::printf("\nA 5 MB Setup.ini against a 2 KB one (median; file size ratio %.0fx):\n",
                    sizeRatio);
        for (const std::string prefix : {"", "cpu:"}) {
            for (const char* name : {"BM_SetupLoad", "BM_SetupSave"}) {
                const double small = Get(prefix + name + "/" + std::to_string(kSmall));
                const double large = Get(prefix + name + "/" + std::to_string(kLarge));
                if (small <= 0 || large <= 0) continue;
                std::printf(
                    "  %-10s %-4s 2 KB %9.3f ms; 5 MB %9.3f ms; ratio %7.0fx (%.2f of size "
                    "ratio)\n",
                    name + 3, prefix.empty() ? "real" : "cpu", small / 1e6, large / 1e6,
                    large / small, large / small / sizeRatio);
            }
        }
    }

private:
    double Get(const std::string& name) const {
        const auto it = nanoseconds_.find(name);
        return it == nanoseconds_.end() ? 0 : it->second;
    }
    std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
