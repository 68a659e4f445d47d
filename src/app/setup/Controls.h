#pragma once

#include <QCheckBox>
#include <QWidget>

class QSlider;
class QSpinBox;

namespace app::setup {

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

}  // namespace app::setup
