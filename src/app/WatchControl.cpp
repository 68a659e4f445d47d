#include "app/WatchControl.h"

#include <QScopeGuard>
#include <QSet>
#include <algorithm>
#include <exception>
#include <limits>
#include <span>

#include "app/Application.h"
#include "app/ChatRules.h"
#include "dictionary/Dictionary.h"
#include "platform/Folders.h"
#include "settings/Setup.h"
#include "settings/SpeakerVoices.h"
#include "sources/textchat/ViewerDiscovery.h"
#include "speech/Speech.h"
#include "speech/TimeText.h"

namespace app {

namespace {

constexpr int kQuietInterval = 5000;

// How long to wait from the given local time for the next time signal of that period:
// until half a second after the next whole multiple of the period past the hour, but never
// less than a second. Longer periods than the timer can hold (a hand-edited setting) wait
// as long as it can.
int TimeSignalWait(int minutes, const QTime& now) {
    const qint64 period = qint64{minutes} * 60000;
    qint64 elapsed = qint64{now.minute()} * 60000 + qint64{now.second()} * 1000 + now.msec();
    while (elapsed > period) elapsed -= period;
    const qint64 wait = std::max<qint64>(period - elapsed + 500, 1000);
    return static_cast<int>(std::min<qint64>(wait, std::numeric_limits<int>::max()));
}

QString SpeakUtterance(const speech::Utterance& utterance) {
    const settings::TIdSetup& s = settings::IdSetup;
    return speech::SpeechSpeak(s.SpeechIndex, s.SpeechVolume, s.SpeechRate, utterance);
}

void AppendLine(QString& text, const QString& line) {
    if (!text.isEmpty()) text += QStringLiteral("\r\n");
    text += line;
}

// The messages one by one as they are heard, where joined by line breaks they are exactly the
// text: as the reader kept them, or each run through the dictionary where the reader ran it over
// the joined text (a plain log's lines, a Skype poll). None where that is not so (a taught word
// that spans two lines, a teaching command that changed the block), and the text stays whole.
std::vector<speech::UtterancePart> PartsOf(const QString& text,
                                           std::span<const sources::Message> messages) {
    std::vector<speech::UtterancePart> parts;
    const auto joined = [&] {
        QString all;
        for (const speech::UtterancePart& part : parts) AppendLine(all, part.Text);
        return all;
    };
    if (std::all_of(messages.begin(), messages.end(),
                    [](const sources::Message& m) { return !m.Spoken.isEmpty(); })) {
        for (const sources::Message& m : messages) parts.push_back({m.Spoken, m.SpeakerName});
        if (joined() == text) return parts;
        parts.clear();
    }
    const sources::TextRules rules = ChatRules();
    for (const sources::Message& m : messages) {
        const QString heard = rules.Apply(m.Spoken.isEmpty() ? m.Text : m.Spoken);
        if (heard.isEmpty()) return {};
        parts.push_back({heard, m.SpeakerName});
    }
    if (joined() != text) parts.clear();
    return parts;
}

// The text of the messages: attributed to the first one's speaker, telling every speaker in it
// should a summary stand in for it, and with the messages one by one where a back end sums up
// message by message.
speech::Utterance UtteranceOf(const QString& text, std::span<const sources::Message> messages,
                              bool apart) {
    speech::Utterance utterance = speech::Unattributed(text);
    utterance.SpeakerId = messages.front().SpeakerId;
    utterance.SpeakerName = messages.front().SpeakerName;
    utterance.Messages = static_cast<int>(messages.size());
    QSet<QString> told;
    for (const sources::Message& message : messages) {
        const QString& name = message.SpeakerName;
        if (!name.isEmpty() && !told.contains(name)) {
            told.insert(name);
            utterance.Speakers.append(name);
        }
    }
    if (apart && messages.size() >= 2) utterance.Parts = PartsOf(text, messages);
    return utterance;
}

void TakeLogOptions(sources::textchat::TextChat& chat, const settings::TIdSetup& s) {
    chat.SLLogOptions.Translate = s.SLTranslate;
    chat.SLLogOptions.ReadName = s.SLReadName;
}

}  // namespace

WatchControl::WatchControl(QObject* parent, const WatchOptions& options)
    : QObject(parent), options_(options) {
    TimerSkype = new QTimer(this);
    TimerSkype->setInterval(10000);
    // The timers' and the reader's handlers report their errors where they run (the poll
    // rests until the next Start, the time signal is armed again), never through Qt's frames.
    connect(TimerSkype, &QTimer::timeout, this,
            [this] { RunReported([this] { TimerSkypeTimer(); }); });
    TimerTimeSignal = new QTimer(this);
    // A coarse timer rounds a long wait to whole seconds, which can eat the half second of
    // margin and fire on or just before the boundary, announcing the minute that is ending.
    TimerTimeSignal->setTimerType(Qt::PreciseTimer);
    connect(TimerTimeSignal, &QTimer::timeout, this,
            [this] { RunReported([this] { TimerTimeSignalTimer(); }); });
    timeSignalHook_ = settings::SetupHookAdd(
        [this](const settings::TIdSetup& s) { TimeSignalTake(s.TimeSignal); });
    // The Second Life filter follows the settings whenever they are repaired.
    chatSetupHook_ = settings::SetupHookAdd(
        [this](const settings::TIdSetup& s) { TakeLogOptions(textChat_, s); });
    TakeLogOptions(textChat_, settings::IdSetup);
    // A change the reader fails on is skipped and the watch goes on; the user is told here.
    textChat_.OnError = [this](const QString& text) { emit ShowText(text); };
}

WatchControl::~WatchControl() {
    if (setupHook_) settings::SetupHookRemove(setupHook_);
    settings::SetupHookRemove(timeSignalHook_);
    settings::SetupHookRemove(chatSetupHook_);
}

void WatchControl::SetSkypeDB(sources::skype::TSkypeDB* skypeDB) {
    if (skypeDB_) disconnect(skypeDB_, nullptr, this, nullptr);
    if (setupHook_) settings::SetupHookRemove(setupHook_);
    setupHook_ = 0;
    polling_ = false;
    skypeDB_ = skypeDB;
    if (!skypeDB) return;
    connect(skypeDB, &sources::skype::TSkypeDB::MessagesRead, this,
            [this](const sources::skype::TSkypeMsgs& msgs) {
                RunReported([this, &msgs] { SkypeRead(msgs); });
            });
    QPointer<sources::skype::TSkypeDB> reader = skypeDB;
    setupHook_ = settings::SetupHookAdd([reader](const settings::TIdSetup& s) {
        if (reader) reader->SkypeDBPathTake(s.SkypeUser);
    });
    // The settings were loaded before the reader existed.
    skypeDB->SkypeDBPathTake(settings::IdSetup.SkypeUser);
}

// Chat (a log's block, a Skype poll) goes to the device chosen at the moment it is spoken, as
// one utterance per read: the joined text, under the speaker of its first message. With a
// voice for each speaker, each speaker's run of lines in the read is one utterance in that
// speaker's voice; a read of one speaker is heard exactly as without.
QString WatchControl::SpeakBatch(const sources::MessageBatch& batch) const {
    if (batch.Lines.empty()) return SpeakUtterance(speech::Unattributed(batch.Text));
    const settings::TIdSetup& s = settings::IdSetup;
    const QStringList voices =
        s.SpeakerVoicesUse ? speech::SpeechSpeakerVoices(s.SpeechIndex) : QStringList();
    // A read is of one source; a name in two sources is two people.
    const auto voiceOf = [&](const QString& speaker) {
        return settings::SpeakerVoiceOf(batch.Lines.front().Source, speaker, s.SpeakerVoicePool,
                                        speakerPins_, voices);
    };
    const sources::Messages& lines = batch.Lines;
    bool oneRun = true;
    for (size_t i = 1; i < lines.size() && oneRun; ++i) {
        oneRun = lines[i].SpeakerId == lines.front().SpeakerId;
    }
    // A reader that keeps no heard text per message is heard as one.
    const bool parts = std::all_of(lines.begin(), lines.end(),
                                   [](const sources::Message& m) { return !m.Spoken.isEmpty(); });
    // Only a back end that sums up needs the messages one by one.
    const bool apart = speech::SpeechDeviceCapabilities(s.SpeechIndex).Backlog;
    if (voices.isEmpty() || oneRun || !parts) {
        speech::Utterance utterance = UtteranceOf(batch.Text, lines, apart);
        if (!voices.isEmpty()) utterance.Voice = voiceOf(utterance.SpeakerId);
        return SpeakUtterance(utterance);
    }
    QString shown;
    for (size_t from = 0; from < lines.size();) {
        size_t to = from + 1;
        while (to < lines.size() && lines[to].SpeakerId == lines[from].SpeakerId) ++to;
        QString text;
        for (size_t i = from; i < to; ++i) AppendLine(text, lines[i].Spoken);
        if (batch.ApplyToJoined) text = ChatRules().Apply(text);
        speech::Utterance utterance =
            UtteranceOf(text, std::span(lines).subspan(from, to - from), apart);
        utterance.Voice = voiceOf(utterance.SpeakerId);
        AppendLine(shown, SpeakUtterance(utterance));
        from = to;
    }
    return shown;
}

sources::TextRules WatchControl::Rules(sources::SourceKind source) const {
    const settings::TIdSetup& s = settings::IdSetup;
    const int device = s.SpeechIndex;
    QStringList voices = s.SpeakerVoicesUse ? speech::SpeechSpeakerVoices(device) : QStringList();
    return ChatRules([source, device, voices = std::move(voices), pool = s.SpeakerVoicePool,
                      pins = speakerPins_](const QString& speaker) {
        const QString voice = speaker.isEmpty() || voices.isEmpty()
                                  ? QString()
                                  : settings::SpeakerVoiceOf(source, speaker, pool, pins, voices);
        return speech::SpeechVoiceJapanese(device, voice);
    });
}

QString WatchControl::Start() {
    const settings::TIdSetup& s = settings::IdSetup;
    const QString failure = speech::SpeechConnect(s.SpeechIndex, s.SpeechVolume, s.SpeechRate);
    if (!failure.isEmpty()) return failure;
    TimerSkype->setInterval(s.SkypeInterval * 1000);
    // Pins edited in the file are taken at each Start.
    speakerPins_ = settings::SpeakerPinsLoad();
    SkypeDateTime = platform::Now().addMSecs(qint64{s.SkypeBoost} * 1000);
    skypeWatched_ = s.SkypeUse;
    if (skypeWatched_) {
        // What main.db holds at this Start (also what came while stopped) is not spoken.
        if (skypeDB_) skypeDB_->MessagesStart();
        TimerSkype->start();
    } else {
        TimerSkype->stop();
    }
    if (s.ChatUse) {
        // A chat step that fails leaves the window stopped: nothing of this Start may go on
        // polling or speaking behind a tile that says "Start". (Stopping the watch reports
        // its handlers' failures itself and throws nothing.)
        auto undo = qScopeGuard([this] {
            TimerSkype->stop();
            skypeWatched_ = false;
            sources::folderwatch::FolderWatchStop(FFolderWatch);
        });
        ChatWatchStart();
        undo.dismiss();
    }
    watching_ = true;
    return QString();
}

void WatchControl::Stop() {
    TimerSkype->stop();
    ChatWatchStop();
    watching_ = false;
    // What the chat taught is in Dictionary.txt once watching stops. A folder that cannot be
    // written keeps the teaching in memory for this run, as it always has, without a word.
    try {
        dictionary::TransListFlush();
    } catch (const std::exception&) {
    }
}

void WatchControl::ChatWatchStart() {
    const settings::TIdSetup& s = settings::IdSetup;
    const QString warning = textChat_.TextChatStart(s.SLViewer, s.SLAvatar, Speaker());
    if (!warning.isEmpty()) emit ShowText(warning);
    const sources::textchat::WatchedPathParts parts =
        sources::textchat::SplitWatchedPath(sources::textchat::WatchedFilePath(
            s.ChatType, s.SLViewer, s.SLAllChats, s.ChatFile, s.SLAvatar));
    sources::folderwatch::FolderWatchStart(
        FFolderWatch, parts.Folder, parts.Mask,
        [this](sources::folderwatch::TFolderWatch* sender, const QString& fileName, qint64 old) {
            return FolderWatchChange(sender, fileName, old);
        },
        [] {}, options_.ChatWatch);
    // Said once each time; watching goes on and the folder is read again when it is back.
    FFolderWatch->SetOnFolderGone([this, folder = parts.Folder] {
        emit ShowText(QStringLiteral("The chat log folder %1 is gone; its logs are read again "
                                     "when it is back.")
                          .arg(folder));
    });
    // Said once until it can be watched; the watch keeps trying.
    FFolderWatch->SetOnCannotWatch([this, folder = parts.Folder](const QString& reason) {
        emit ShowText(QStringLiteral("The chat log folder %1 cannot be watched: %2. It is tried "
                                     "again until it can be.")
                          .arg(folder, reason));
    });
}

void WatchControl::ChatWatchStop() {
    sources::folderwatch::FolderWatchStop(FFolderWatch);
}

std::optional<qint64> WatchControl::FolderWatchChange(sources::folderwatch::TFolderWatch* Sender,
                                                      const QString& FileName, qint64 old) {
    const settings::TIdSetup& s = settings::IdSetup;
    sources::textchat::ReadSource source;
    if (Sender) source = {Sender->Window().Fd, Sender->Window().End};
    const sources::textchat::TextChatReadResult result = textChat_.TextChatRead(
        FileName, old, s.ChatEncIndex, s.ChatFilter, s.ChatRegEx,
        Rules(sources::SourceKind::ChatLog), Speaker(), Sender && Sender->ReadingWhole(), source);
    if (!result.Text.isEmpty()) emit ShowText(result.Text);
    return result.Next;
}

void WatchControl::TimerSkypeTimer() {
    TimerSkype->stop();
    // A poll whose copy still runs re-arms the timer when it ends.
    if (polling_) return;
    if (skypeDB_ && skypeDB_->MessagesPoll()) {
        polling_ = true;
        return;
    }
    SkypePollEnd(QString());
}

void WatchControl::SkypeRead(const sources::skype::TSkypeMsgs& msgs) {
    if (!polling_) return;
    // Cleared first: a failure while speaking ends the tick with the timer off, and the next
    // Start must be able to poll again.
    polling_ = false;
    // The poll's text takes the same road to the device as a log's block.
    SkypePollEnd(skypeDB_->MessagesTake(msgs, Rules(sources::SourceKind::Skype), Speaker()));
}

void WatchControl::SkypePollEnd(const QString& lines) {
    const settings::TIdSetup& s = settings::IdSetup;
    if (!lines.isEmpty()) {
        emit ShowText(lines);
        SkypeDateTime = platform::Now().addMSecs(qint64{s.SkypeBoost} * 1000);
        TimerSkype->setInterval(s.SkypeInterval * 1000);
    } else if (s.SkypeInterval < 5 && platform::Now() > SkypeDateTime) {
        TimerSkype->setInterval(kQuietInterval);
    }
    // Stop may have come while the copy ran; then the timer stays off.
    if (watching_ && skypeWatched_) TimerSkype->start();
    emit SkypePolled();
}

void WatchControl::TimeSignalSchedule() {
    const int minutes = settings::IdSetup.TimeSignal;
    if (minutes <= 0) return;
    TimerTimeSignal->setInterval(TimeSignalWait(minutes, platform::Now().time()));
    TimerTimeSignal->start();
    timeSignalMinutes_ = minutes;
}

void WatchControl::TimeSignalTake(int minutes) {
    // Confirmed settings count at once: a signal switched on need not wait for the next
    // program start, nor a new period (or one switched off) for the pending tick.
    if (minutes == timeSignalMinutes_) return;
    if (minutes <= 0) {
        TimerTimeSignal->stop();
        timeSignalMinutes_ = 0;
        return;
    }
    TimeSignalSchedule();
}

void WatchControl::TimeClick() {
    const QString text = speech::TimeNowText();
    emit ShowText(text);
    const settings::TIdSetup& s = settings::IdSetup;
    speech::SpeechSpeak(s.SpeechIndex, s.SpeechVolume, s.SpeechRate, text);
}

void WatchControl::TimerTimeSignalTimer() {
    TimerTimeSignal->stop();
    timeSignalMinutes_ = 0;
    // One failing voice must not silence the signal until the program starts again.
    const auto rearm = qScopeGuard([this] { TimeSignalSchedule(); });
    if (!watching_) return;
    const QString text = speech::TimeSignalText();
    emit ShowText(text);
    const settings::TIdSetup& s = settings::IdSetup;
    speech::SpeechSpeak(s.SpeechIndex, s.SpeechVolume, s.SpeechRate, text);
}

bool WatchControl::ToolClick(const std::function<bool()>& execute) {
    speech::SpeechAutoClose(settings::IdSetup.SpeechIndex, settings::IdSetup.SpAutoClose);
    // A dialog that fails (Setup.ini cannot be written) must not leave the device released
    // until the next Tool click: prepare it again, then let the failure be reported.
    auto prepare = [] {
        const settings::TIdSetup& s = settings::IdSetup;
        speech::SpeechSetAudioOut(s.SpeechIndex, s.AudioOut);
        speech::SpeechAutoStart(s.SpeechIndex, s.SpAutoStart, s.BouyomiFile);
    };
    bool confirmed = false;
    std::exception_ptr failure;
    try {
        confirmed = execute();
    } catch (...) {
        failure = std::current_exception();
    }
    prepare();
    // The caller, the Tool click's handler, reports it.
    if (failure) std::rethrow_exception(failure);
    return confirmed;
}

}  // namespace app
