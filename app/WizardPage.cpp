#include "app/WizardPage.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <cmath>

namespace {

// Dialog units in pixels of the page's font: a quarter of the average character width across,
// an eighth of the line spacing down. Laid out, each line of a text takes the line spacing,
// leading included, rounded up to whole pixels; sized by the bare character height, a label
// of several lines loses its last one with fonts that have leading.
struct DialogUnits {
    explicit DialogUnits(const QFont& font) {
        QFontMetricsF metrics(font);
        const QString sample =
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        charWidth = metrics.horizontalAdvance(sample) / 52.0;
        lineSpacing = std::ceil(metrics.lineSpacing());
    }
    int X(int units) const { return static_cast<int>(units * charWidth / 4.0 + 0.5); }
    int Y(int units) const { return static_cast<int>(std::ceil(units * lineSpacing / 8.0)); }
    double charWidth;
    double lineSpacing;
};

QWidget* MakeControl(const layouts::Control& control, QWidget* parent) {
    const QString text =
        QString::fromUtf8(control.text.data(), static_cast<int>(control.text.size()));
    switch (control.kind) {
        case layouts::Kind::Static: {
            auto* label = new QLabel(text, parent);
            label->setWordWrap(text.contains('\n') || control.height > 10);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            return label;
        }
        case layouts::Kind::Edit: return new QLineEdit(text, parent);
        case layouts::Kind::Button: {
            // Enter on a page means the wizard's Next, never a button of the page.
            auto* button = new QPushButton(text.trimmed(), parent);
            button->setAutoDefault(false);
            return button;
        }
        case layouts::Kind::Radio: return new QRadioButton(text.trimmed(), parent);
        case layouts::Kind::DropDown: return new QComboBox(parent);
        case layouts::Kind::GroupBox: return new QGroupBox(text, parent);
        case layouts::Kind::ProgressBar: {
            auto* bar = new QProgressBar(parent);
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setTextVisible(false);
            return bar;
        }
    }
    return nullptr;
}

}  // namespace

WizardPage::WizardPage(WizardWindow& wizard, const layouts::Page& layout) : wizard_(wizard) {
    DialogUnits units(font());
    // No smaller than the layout; a larger window gives the lines of text more room.
    setMinimumSize(units.X(layout.width), units.Y(layout.height));
    resize(minimumSize());
    for (const layouts::Control& control : layout.controls) {
        QWidget* widget = MakeControl(control, this);
        // A drop-down's height in the layout includes its open list; closed, it is one line.
        int height = control.kind == layouts::Kind::DropDown ? 12 : control.height;
        widget->setGeometry(units.X(control.x), units.Y(control.y), units.X(control.width),
                            units.Y(height));
        widget->setVisible(control.visible);
        if (control.kind == layouts::Kind::GroupBox) widget->lower();
        if (control.id != 0) {
            widget->setObjectName(QString::number(control.id));
            controls_[control.id] = widget;
        }
    }
}

void WizardPage::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The lines added beside the layout's own (who is awaited, how far, why it failed, what
    // to do) reach to the page's right edge, so that none is cut.
    for (auto [id, control] : controls_) {
        if (id < kFirstAddedId || !qobject_cast<QLabel*>(control)) continue;
        control->resize(std::max(control->width(), width() - control->x() - 8), control->height());
    }
}

QWidget* WizardPage::Control(int id) const {
    auto found = controls_.find(id);
    return found == controls_.end() ? nullptr : found->second;
}
