// Renders the main window and the tiles in each of their states into PNG files, for the
// documentation and for a look at the details:
//   koemori_screenshots docs
// It draws on the offscreen platform unless QT_QPA_PLATFORM says otherwise, and keeps its
// settings and dictionary in a temporary folder, so nothing of a user's setup shows.
#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>

#include "app/Application.h"
#include "app/FlatBtn.h"
#include "app/FrmMain.h"
#include "platform/Folders.h"

namespace {

using app::TFlatBtn;
using app::TFlatBtnType;

bool Save(const QImage& image, const QDir& out, const char* name) {
    const QString file = out.filePath(QString::fromLatin1(name));
    if (image.save(file, "PNG")) {
        std::printf("%s\n", qPrintable(file));
        return true;
    }
    std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
    return false;
}

void Hover(TFlatBtn& tile) {
    const QPointF centre = QRectF(tile.rect()).center();
    QEnterEvent enter(centre, centre, tile.mapToGlobal(centre));
    QApplication::sendEvent(&tile, &enter);
}

void Press(TFlatBtn& tile) {
    Hover(tile);
    const QPointF centre = QRectF(tile.rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, tile.mapToGlobal(centre), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&tile, &press);
}

QImage Tiles() {
    struct Kind {
        const char* label;
        TFlatBtnType type;
        app::TAlphaColor color;
        const char* picture;
        const char* text;
    };
    const Kind kinds[] = {
        {"blue", TFlatBtnType::mtSmallSingle, 0xFF1BA1E2, "MOUTH1", "Start"},
        {"red", TFlatBtnType::mtSmallSingle, 0xFFE51400, "MOUTH0", "Stop"},
        {"green", TFlatBtnType::mtSmallSingle, 0xFF8CBF26, "TOOL", "Tool"},
        {"white", TFlatBtnType::mtSmallSingle, 0xFFFFFFFF, "TIME", "Time"},
        {"black", TFlatBtnType::mtSmallSingle, 0xFF000000, "SKIP", "Skip"},
        {"striped", TFlatBtnType::mtSmallSingle, app::FlatBtnStriped, "TIME", "Time"},
        {"# caption", TFlatBtnType::mtSmallSingle, 0xFF1BA1E2, "SKIP", "#Skip"},
        {"double", TFlatBtnType::mtSmallDouble, 0xFF1BA1E2, "MOUTH1", "Start watching"},
        {"large", TFlatBtnType::mtSingle, 0xFF1BA1E2, "TOOLL", "Tool"},
        {"large striped", TFlatBtnType::mtDouble, app::FlatBtnStriped, "SKIPL", "Skip"},
    };
    struct State {
        const char* label;
        std::function<void(TFlatBtn&)> apply;
    };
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
    constexpr int labelWidth = 110;
    constexpr int cell = 200;
    constexpr int rowGap = 14;
    constexpr int header = 30;
    int height = header;
    for (const Kind& kind : kinds)
        height +=
            (kind.type == TFlatBtnType::mtSmallSingle || kind.type == TFlatBtnType::mtSmallDouble
                 ? 60
                 : 90) +
            rowGap;
    QImage sheet(labelWidth + cell * 6, height, QImage::Format_ARGB32_Premultiplied);
    sheet.fill(QColor(0x33, 0x33, 0x33));
    QPainter p(&sheet);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font(QStringLiteral("Segoe UI"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(13);
    p.setFont(font);
    p.setPen(QColor(0xDD, 0xDD, 0xDD));
    for (int s = 0; s < 6; ++s) {
        p.drawText(QRect(labelWidth + s * cell, 0, cell, header), Qt::AlignCenter,
                   QString::fromLatin1(states[s].label));
    }
    int y = header;
    for (const Kind& kind : kinds) {
        int rowHeight = 0;
        for (int s = 0; s < 6; ++s) {
            TFlatBtn tile;
            tile.SetFlatBtnType(kind.type);
            tile.SetColor(kind.color);
            tile.SetText(QString::fromLatin1(kind.text));
            tile.BgBitmapResSet(QString::fromLatin1(kind.picture));
            states[s].apply(tile);
            const QImage image = tile.grab().toImage();
            rowHeight = image.height();
            p.drawImage(labelWidth + s * cell + (cell - image.width()) / 2, y, image);
        }
        p.drawText(QRect(8, y, labelWidth - 8, rowHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromLatin1(kind.label));
        y += rowHeight + rowGap;
    }
    p.end();
    return sheet;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir folder;
    platform::SetProgramFolderForTest(folder.path());
    app::UnitsInit();
    bool ok = true;
    {
        app::TFrmMain window;
        window.show();
        QApplication::processEvents();
        ok &= Save(window.grab().toImage(), out, "main-window.png");
        window.ShowText(
            QStringLiteral("skype> Alice: こんにちは、今日もよろしく。\r\n"
                           "skype> Bob: Good morning, everyone!"));
        ok &= Save(window.grab().toImage(), out, "main-window-report.png");
    }
    ok &= Save(Tiles(), out, "tiles.png");
    app::UnitsDone();
    platform::SetProgramFolderForTest(std::nullopt);
    return ok ? 0 : 1;
}
