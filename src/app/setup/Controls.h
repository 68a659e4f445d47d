#pragma once

#include <QCheckBox>
#include <QListWidget>
#include <QWidget>
#include <vector>

class QSlider;
class QSpinBox;

namespace app::setup {

// How a list shows a stored choice that is not there now (a folder on a disk not mounted):
// it stays chosen and is stored back as it was.
inline QString NotFound(const QString& name) {
    return name + QStringLiteral(" (not found)");
}

// The nearest whole number, a half going to the even neighbour (2.5 → 2, 3.5 → 4).
int RoundHalfEven(double value);

// A numeric track-bar box: a slider with a spin box beside it, both showing one value. The
// value may hold a fraction when set from code; the dialog reads it rounded (Rounded).
class NumBox : public QWidget {
    Q_OBJECT

public:
    explicit NumBox(QWidget* parent = nullptr);

    void SetRange(int min, int max);
    int Min() const { return min_; }
    int Max() const { return max_; }
    // A value outside the range shows at the nearer end of it.
    void SetValue(double value);
    double Value() const { return value_; }
    int Rounded() const { return RoundHalfEven(value_); }

    QSlider* Slider() const { return slider_; }
    QSpinBox* SpinBox() const { return spin_; }

private:
    void ShowValue();

    QSlider* slider_ = nullptr;
    QSpinBox* spin_ = nullptr;
    int min_ = 0;
    int max_ = 100;
    double value_ = 0;
    bool showing_ = false;
};

// An on/off switch: a check box drawn as a sliding knob in a track.
class Switch : public QCheckBox {
    Q_OBJECT

public:
    explicit Switch(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

// A list whose chosen rows are the ones that count (the spoken contacts). A plain click
// toggles the row under it and leaves the others alone, so one stray click cannot unchoose
// thousands of rows; Shift and Ctrl clicks keep their usual ranges. The keys, type-ahead
// included, only move the cursor; Space toggles its row. Filling and reading the choice take
// one pass over the rows, however many there are.
class ChoiceList : public QListWidget {
    Q_OBJECT

public:
    explicit ChoiceList(QWidget* parent = nullptr);

    // Replaces the rows by these texts, each chosen where chosen says so.
    void Fill(const QStringList& texts, const std::vector<bool>& chosen);
    // Whether each row is chosen, in row order.
    std::vector<bool> Chosen() const;

protected:
    QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                         const QEvent* event) const override;
};

}  // namespace app::setup
