#include "app/setup/Controls.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <algorithm>
#include <cmath>

namespace app::setup {

int RoundHalfEven(double value) {
    const double floor = std::floor(value);
    const double fraction = value - floor;
    double result = floor;
    if (fraction > 0.5) {
        result = floor + 1;
    } else if (fraction == 0.5) {
        result = std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
    }
    return static_cast<int>(result);
}

NumBox::NumBox(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    slider_ = new QSlider(Qt::Horizontal, this);
    spin_ = new QSpinBox(this);
    spin_->setMinimumWidth(64);
    spin_->setAlignment(Qt::AlignRight);
    row->addWidget(slider_, 1);
    row->addWidget(spin_);
    SetRange(0, 100);
    // Whatever the user moves becomes the value; a value set from code is only shown.
    auto take = [this](int v) {
        if (showing_) return;
        value_ = v;
        ShowValue();
    };
    connect(slider_, &QSlider::valueChanged, this, take);
    connect(spin_, &QSpinBox::valueChanged, this, take);
}

void NumBox::SetRange(int min, int max) {
    min_ = min;
    max_ = std::max(min, max);
    showing_ = true;
    slider_->setRange(min_, max_);
    spin_->setRange(min_, max_);
    showing_ = false;
    SetValue(value_);
}

void NumBox::SetValue(double value) {
    if (std::isnan(value)) value = min_;
    value_ = std::clamp(value, static_cast<double>(min_), static_cast<double>(max_));
    ShowValue();
}

void NumBox::ShowValue() {
    showing_ = true;
    slider_->setValue(Rounded());
    spin_->setValue(Rounded());
    showing_ = false;
}

Switch::Switch(QWidget* parent) : QCheckBox(parent) {
    setCursor(Qt::PointingHandCursor);
}

QSize Switch::sizeHint() const {
    return {44, 22};
}

bool Switch::hitButton(const QPoint& pos) const {
    return rect().contains(pos);
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(0, 0, 44, 22).adjusted(1, 1, -1, -1);
    const bool on = isChecked();
    QColor fill = on ? QColor(0x1B, 0xA1, 0xE2) : QColor(0xC8, 0xC8, 0xC8);
    if (!isEnabled()) fill = fill.lighter(130);
    p.setPen(hasFocus() ? QPen(QColor(0x11, 0x66, 0x99), 1.5) : Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const double d = track.height() - 4;
    const double x = on ? track.right() - 2 - d : track.left() + 2;
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(x, track.top() + 2, d, d));
}

ChoiceList::ChoiceList(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Rows of one height are laid out without measuring each one.
    setUniformItemSizes(true);
}

void ChoiceList::Fill(const QStringList& texts, const std::vector<bool>& chosen) {
    setUpdatesEnabled(false);
    // Emptied first: comparing a large old choice with the new one costs the product of both.
    clear();
    addItems(texts);
    QItemSelection selection;
    const int rows = count();
    for (int row = 0; row < rows;) {
        if (static_cast<size_t>(row) >= chosen.size() || !chosen[static_cast<size_t>(row)]) {
            ++row;
            continue;
        }
        const int first = row;
        while (row < rows && static_cast<size_t>(row) < chosen.size() &&
               chosen[static_cast<size_t>(row)]) {
            ++row;
        }
        selection.append(QItemSelectionRange(model()->index(first, 0), model()->index(row - 1, 0)));
    }
    {
        // The view would add up a region for every chosen run: it is repainted whole below.
        const QSignalBlocker block(selectionModel());
        selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
        // A selection made is only pending until the next one without Current; a Shift key
        // or Shift click (which comes with Current) would replace it whole. An empty select
        // makes it final.
        selectionModel()->select(QItemSelection(), QItemSelectionModel::Select);
    }
    setUpdatesEnabled(true);
    viewport()->update();
}

std::vector<bool> ChoiceList::Chosen() const {
    std::vector<bool> chosen(static_cast<size_t>(count()), false);
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        for (int row = range.top(); row <= range.bottom(); ++row) {
            if (row >= 0 && static_cast<size_t>(row) < chosen.size()) {
                chosen[static_cast<size_t>(row)] = true;
            }
        }
    }
    return chosen;
}

QItemSelectionModel::SelectionFlags ChoiceList::selectionCommand(const QModelIndex& index,
                                                                 const QEvent* event) const {
    // Without an event the cursor was moved from code or by typing a name to find it: the
    // default would clear the choice and choose that one row.
    if (!event) return QItemSelectionModel::NoUpdate;
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseMove: {
            const auto* mouse = static_cast<const QMouseEvent*>(event);
            if (mouse->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) break;
            // A press toggles its row; dragging, releasing and a click beside the rows change
            // nothing.
            const bool press = event->type() == QEvent::MouseButtonPress;
            return press && index.isValid() ? QItemSelectionModel::Toggle
                                            : QItemSelectionModel::NoUpdate;
        }
        case QEvent::KeyPress: {
            // Moving through the list, with Shift or Ctrl too, leaves the choice alone; Space
            // toggles the row. Ctrl+A still chooses every row (it does not come here).
            const auto* key = static_cast<const QKeyEvent*>(event);
            return key->key() == Qt::Key_Space && index.isValid() ? QItemSelectionModel::Toggle
                                                                  : QItemSelectionModel::NoUpdate;
        }
        default:
            break;
    }
    return QListWidget::selectionCommand(index, event);
}

}  // namespace app::setup
