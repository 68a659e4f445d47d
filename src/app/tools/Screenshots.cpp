// Renders the main window, the tiles in each of their states and each tab of the settings
// dialog into PNG files, for the documentation and for a look at the details:
//   koemori_screenshots docs
// It draws on the offscreen platform unless QT_QPA_PLATFORM says otherwise, and keeps its
// settings and dictionary in a temporary folder, so nothing of a user's setup shows.
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QListWidgetItem>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <string_view>

#include "app/Application.h"
#include "app/FlatBtn.h"
#include "app/FrmMain.h"
#include "app/setup/FrmSetup.h"
#include "platform/Environment.h"
#include "platform/Folders.h"
#include "platform/Locale.h"
#include "settings/Setup.h"
#include "sources/skype/SkypeDB.h"
#include "speech/Speech.h"

namespace {

using app::TFlatBtn;
using app::TFlatBtnType;

// Writes the image as a PNG named name inside out. On success it prints the path on standard
// output; on failure it prints to standard error and returns false, so callers can fold results
// with &=.
bool Save(const QImage& image, const QDir& out, const char* name) {
    const QString file = out.filePath(QString::fromLatin1(name));
    if (image.save(file, "PNG")) {
        std::printf("%s\n", qPrintable(file));
        return true;
    }
    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    return false;
}

// Sends an enter event at the tile's centre, so the tile paints its hover look without a real
// pointer. The local centre also gives the global position through mapToGlobal.
void Hover(TFlatBtn& tile) {
    const QPointF centre = QRectF(tile.rect()).center();
    QEnterEvent enter(centre, centre, tile.mapToGlobal(centre));
    QApplication::sendEvent(&tile, &enter);
}

// Hovers first, then sends a left-button press at the centre. No release follows, so the tile is
// still in its pressed look when it is grabbed.
void Press(TFlatBtn& tile) {
    Hover(tile);
    const QPointF centre = QRectF(tile.rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, tile.mapToGlobal(centre), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&tile, &press);
}

// Builds one sheet with a row per kind and a column per state, each row labelled on the left on a
// dark ground.
QImage Tiles() {
    struct Kind {
        const char* label;
        TFlatBtnType type;
        app::AlphaColor color;
        const char* picture;
        const char* text;
    };
    const Kind kinds[] = {
        {"blue", TFlatBtnType::mtSmallSingle, 0xFF1BA1E2, "MOUTH1", "Start"},
        {"red", TFlatBtnType::mtSmallSingle, 0xFFE51400, "MOUTH0", "Stop"},
        {"green", TFlatBtnType::mtSmallSingle, 0xFF8CBF26, "TOOL", "Tool"},
        {"white", TFlatBtnType::mtSmallSingle, 0xFFFFFFFF, "TIME", "Time"},
        {"black", TFlatBtnType::mtSmallSingle, 0xFF000000, "SKIP", "Skip"},
        {"striped", TFlatBtnType::mtSmallSingle, app::kFlatBtnStriped, "TIME", "Time"},
        {"# caption", TFlatBtnType::mtSmallSingle, 0xFF1BA1E2, "SKIP", "#Skip"},
        {"double", TFlatBtnType::mtSmallDouble, 0xFF1BA1E2, "MOUTH1", "Start watching"},
        {"large", TFlatBtnType::mtSingle, 0xFF1BA1E2, "TOOLL", "Tool"},
        {"large striped", TFlatBtnType::mtDouble, app::kFlatBtnStriped, "SKIPL", "Skip"},
    };
    struct State {
        const char* label;
        std::function<void(TFlatBtn&)> apply;
    };
    // The loops below count exactly six states, for both the header and the cells, so this list
    // and the literal 6 must change together.
    const State states[] = {
        {"plain", [](TFlatBtn&) {}},
        {"hover", Hover},
        {"pressed", Press},
        {"down", [](TFlatBtn& t) { t.SetDown(true); }},
        {"down, pressed",
         [](TFlatBtn& t) {
             t.SetDown(true);
             Press(t);
         }},
        {"disabled", [](TFlatBtn& t) { t.setEnabled(false); }},
    };
    constexpr int kLabelWidth = 110;
    constexpr int kCell = 200;
    constexpr int kRowGap = 14;
    constexpr int kHeader = 30;
    // The height is estimated from the type: 60 for the small types, 90 otherwise, plus the gap.
    // With 8 small rows and 2 large ones that is 30 + 8 × 74 + 2 × 104 = 830; the width is 110 + 6
    // × 200 = 1310.
    int height = kHeader;
    for (const Kind& kind : kinds)
        height +=
            (kind.type == TFlatBtnType::mtSmallSingle || kind.type == TFlatBtnType::mtSmallDouble
                 ? 60
                 : 90) +
            kRowGap;
    QImage sheet(kLabelWidth + kCell * 6, height, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(0x33, 0x33, 0x33));
    QPainter p(&sheet);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("Segoe UI"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(13);
    p.setFont(font);
    p.setPen(QColor(0xDD, 0xDD, 0xDD));
    for (int s = 0; s < 6; ++s) {
        p.drawText(QRect(kLabelWidth + s * kCell, 0, kCell, kHeader), Qt::AlignCenter,
                   QString::fromLatin1(states[s].label));
    }
    int y = kHeader;
    for (const Kind& kind : kinds) {
        int rowHeight = 0;
        for (int s = 0; s < 6; ++s) {
            // Each cell gets a fresh tile, so a state such as down or disabled never carries over
            // into the next cell.
            TFlatBtn tile;
            tile.SetFlatBtnType(kind.type);
            tile.SetColor(kind.color);
            tile.SetText(QString::fromLatin1(kind.text));
            tile.BgBitmapResSet(QString::fromLatin1(kind.picture));
            states[s].apply(tile);
            const QImage image = tile.grab().toImage();
            rowHeight = image.height();
            // Centred in its 200-pixel column: an image 120 wide starts 40 pixels in. The rows
            // themselves advance by the grabbed height, not by the estimate above.
            p.drawImage(kLabelWidth + s * kCell + (kCell - image.width()) / 2, y, image);
        }
        // The label is centred on the height of the row's last grabbed tile.
        p.drawText(QRect(8, y, kLabelWidth - 8, rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromLatin1(kind.label));
        y += rowHeight + kRowGap;
    }
    p.end();
    return sheet;
}

// Creates the parent folders, then writes a minimal empty llsd map. An open failure is silently
// ignored.
void MakeFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) file.write("<llsd><map></map></llsd>");
}

// Returns the position of the first speech item of that type, or -1 when there is none. Callers
// use it both as SpeechIndex and as the device box's index.
int DeviceOfType(speech::TSpeechType type) {
    for (size_t i = 0; i < speech::SpeechItems.size(); ++i) {
        if (speech::SpeechItems[i].SPType == type) return static_cast<int>(i);
    }
    return -1;
}

// The settings dialog as a Japanese user sees it at its smallest size, one picture per tab,
// the speech tab for Bouyomi-chan, a system voice and a VOICEROID. The Skype tab's contacts
// are rows put in by hand: no main.db is made here.
bool SetupTabs(app::TFrmMain& window, const QDir& out, const QString& home) {
    // One settings file for each account, in a folder named after it under the given home.
    for (const char* account : {"first_last", "yamada_hanako"}) {
        MakeFile(home + QStringLiteral("/.secondlife/") + QString::fromLatin1(account) +
                 QStringLiteral("/settings_per_account.xml"));
    }
    // A Japanese system lists the Japanese devices too.
    platform::EnvironmentGuard system;
    system->Locale = QStringLiteral("ja_JP.UTF-8");
    // The device list is built after the locale is set, so it is built as on that system.
    speech::SpeechListBuild();
    settings::TIdSetup& s = settings::IdSetup;
    s.ChatType = 1;
    s.SLAvatar = QStringLiteral("yamada_hanako");
    s.ChatFilter = 1;
    s.SLTranslate = 1;
    s.TimeSignal = 60;
    s.SkypeUse = true;
    const int bouyomi = DeviceOfType(speech::TSpeechType::stBouyomi);
    // Falls back to the first device when no Bouyomi-chan entry is listed.
    s.SpeechIndex = bouyomi >= 0 ? bouyomi : 0;
    app::setup::TFrmSetup dialog(&window);
    dialog.DSetup = s;
    // Fills the controls from the copied setup; the Skype user and the contact rows are added
    // after this, by hand.
    dialog.SetupToControls();
    dialog.TabItem1->CbSkypeUsers->addItem(QStringLiteral("yamada.hanako"));
    dialog.TabItem1->CbSkypeUsers->setCurrentIndex(0);
    for (const char* name : {"田中 太郎", "Alice Smith", "佐藤 花子", "Bob", "鈴木 一郎"}) {
        auto* row = new QListWidgetItem(QString::fromUtf8(name), dialog.TabItem1->LbContact);
        // Every name except "Bob" is selected; string_view compares the text, not the pointers.
        row->setSelected(std::string_view(name) != "Bob");
    }
    dialog.TabItem3->EdBouyomiFile->setText(
        QStringLiteral("/home/hanako/.wine/drive_c/BouyomiChan/BouyomiChan.exe"));
    dialog.resize(dialog.minimumSize());
    dialog.show();
    bool ok = true;
    const char* names[] = {"setup-skype.png", "setup-chat-text.png", "setup-speech-device.png"};
    // Tab order matches names. processEvents lets the switched tab lay out and paint before the
    // grab.
    for (int tab = 0; tab < 3; ++tab) {
        dialog.TabControl1->setCurrentIndex(tab);
        QApplication::processEvents();
        ok &= Save(dialog.grab().toImage(), out, names[tab]);
    }
    const int voice = DeviceOfType(speech::TSpeechType::stSpeechLib);
    // Only taken when such a device is listed; the device is switched through the combo box as a
    // user would.
    if (voice >= 0) {
        dialog.TabItem3->CbSpDevice->setCurrentIndex(voice);
        QApplication::processEvents();
        ok &= Save(dialog.grab().toImage(), out, "setup-speech-device-voice.png");
    }
    const int voiceroid = DeviceOfType(speech::TSpeechType::stVOCALOIDE);
    if (voiceroid >= 0) {
        dialog.TabItem3->CbSpDevice->setCurrentIndex(voiceroid);
        dialog.TabItem3->CbAutoStart->setChecked(true);
        QApplication::processEvents();
        ok &= Save(dialog.grab().toImage(), out, "setup-speech-device-voiceroid.png");
    }
    dialog.hide();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    // Set before QApplication exists, because the platform plugin is chosen when it is
    // constructed.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // Both folders are removed when main returns: one stands in as the program folder, the other
    // as the user's data and home.
    QTemporaryDir folder;
    QTemporaryDir home;
    platform::EnvironmentGuard system;
    system->ProgramFolder = folder.path();
    system->AppDataPath = home.path();
    // Runs after the environment points at the temporary folders; UnitsDone closes it at the end.
    app::UnitsInit();
    bool ok = true;
    {
        app::TFrmMain window;
        window.show();
        QApplication::processEvents();
        ok &= Save(window.grab().toImage(), out, "main-window.png");
        // Two lines separated by CR LF, grabbed again to show the report with text in it.
        window.ShowText(
            QStringLiteral("skype> Alice: こんにちは、今日もよろしく。\r\n"
                           "skype> Bob: Good morning, everyone!"));
        ok &= Save(window.grab().toImage(), out, "main-window-report.png");
        ok &= SetupTabs(window, out, home.path());
    }
    ok &= Save(Tiles(), out, "tiles.png");
    app::UnitsDone();
    return ok ? 0 : 1;
}
