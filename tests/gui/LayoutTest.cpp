// Every text the wizard's pages can show must be shown whole, with the fonts of this machine:
// a cut-off label or upgrade type is an operator misreading what he is about to load.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionComboBox>
#include <map>
#include <memory>

#include "app/BurnPage.h"
#include "app/SourcePage.h"
#include "app/TransferPage.h"
#include "app/WizardIds.h"
#include "app/WizardWindow.h"
#include "tests/ReceiverSupport.h"

namespace {

// Texts that the job puts into labels after the page has been built, beside their first ones.
const std::map<int, std::vector<QString>> kLaterTexts = {
    {ids::kDownloadLine, {"Start downloading", "Start Dumping Flash"}},
    {ids::kTransferPercent, {"100%"}},
    {ids::kBurnPercent, {"100%"}},
};

// Empty when `needed` fits into `room`, else what does not fit where.
std::string Overflow(const QWidget& control, const QString& text, QSize needed, QRect room) {
    if (needed.width() <= room.width() && needed.height() <= room.height()) return {};
    return QString("control %1 \"%2\": needs %3x%4, has %5x%6")
        .arg(control.objectName(), text)
        .arg(needed.width())
        .arg(needed.height())
        .arg(room.width())
        .arg(room.height())
        .toStdString();
}

// Empty when the label shows `text` whole; word-wrapped labels may take as many lines as their
// height holds, spaced as the font spaces them.
std::string LabelOverflow(const QLabel& label, const QString& text) {
    const QRect room = label.contentsRect();
    const int flags =
        static_cast<int>(label.alignment()) | (label.wordWrap() ? Qt::TextWordWrap : 0);
    const QSize needed = QFontMetrics(label.font())
                             .boundingRect(QRect(0, 0, room.width(), 1 << 20), flags, text)
                             .size();
    return Overflow(label, text, needed, room);
}

// The same for the text beside a radio button's mark or on a push button's face.
std::string ButtonOverflow(const QAbstractButton& button) {
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    const bool radio = qobject_cast<const QRadioButton*>(&button) != nullptr;
    const QRect room = button.style()->subElementRect(
        radio ? QStyle::SE_RadioButtonContents : QStyle::SE_PushButtonContents, &option, &button);
    const QFontMetrics metrics(button.font());
    // The mnemonic's "&" is not drawn: its letter is underlined instead.
    const QString shown = QString(button.text()).remove('&');
    const QSize needed(metrics.horizontalAdvance(shown), metrics.height());
    return Overflow(button, button.text(), needed, room);
}

// The closed drop-down shows its entry in the edit field less a pixel on either side.
std::string EntryOverflow(const QComboBox& list, const QString& entry) {
    QStyleOptionComboBox option;
    option.initFrom(&list);
    option.editable = false;
    option.frame = true;
    option.subControls = QStyle::SC_All;
    option.currentText = entry;
    const QRect room = list.style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                    QStyle::SC_ComboBoxEditField, &list);
    const QFontMetrics metrics(list.font());
    const QSize needed(metrics.horizontalAdvance(entry) + 2, metrics.height());
    return Overflow(list, entry, needed, room);
}

struct FontCase {
    const char* what;
    const char* family;  // null: the machine's own default font
    int pointSize;
};

void PrintTo(const FontCase& c, std::ostream* out) {
    *out << c.what;
}

class LayoutTest : public ::testing::TestWithParam<FontCase> {
  protected:
    void SetUp() override {
        const FontCase& c = GetParam();
        if (c.family != nullptr) {
            if (!QFontDatabase::hasFamily(c.family)) GTEST_SKIP() << c.family << " not installed";
            QFont font(c.family, c.pointSize);
            QApplication::setFont(font);
        }
        sheet = std::make_unique<WizardWindow>();
        sheet->showMessage = [](const Notice&) {};
        sheet->chooseFile = [this](bool) { return chosen; };
        sheet->show();
    }
    void TearDown() override {
        sheet.reset();
        QApplication::setFont(defaultFont);
    }

    std::vector<WizardPage*> Pages() {
        return {&sheet->Source(), &sheet->Transfer(), &sheet->Burn()};
    }

    const QFont defaultFont = QApplication::font();
    std::unique_ptr<WizardWindow> sheet;
    ImageDir files;
    QString chosen;
};

TEST_P(LayoutTest, EveryLabelShowsEachOfItsTextsWhole) {
    for (WizardPage* page : Pages()) {
        for (QLabel* label : page->findChildren<QLabel*>()) {
            std::vector<QString> texts = {label->text()};
            auto later = kLaterTexts.find(label->objectName().toInt());
            if (later != kLaterTexts.end())
                texts.insert(texts.end(), later->second.begin(), later->second.end());
            for (const QString& text : texts)
                EXPECT_EQ(LabelOverflow(*label, text), "");
        }
        for (QAbstractButton* button : page->findChildren<QAbstractButton*>())
            EXPECT_EQ(ButtonOverflow(*button), "");
    }
}

TEST_P(LayoutTest, EveryUpgradeTypeAndPortIsShownWhole) {
    chosen = QString::fromStdString(files.Write("image.bin", Release(1, true)));
    static_cast<QPushButton*>(sheet->Control(ids::kOpenButton))->click();
    auto* types = static_cast<QComboBox*>(sheet->Control(ids::kUpgradeTypeList));
    ASSERT_EQ(types->count(), 4);
    EXPECT_EQ(types->itemText(3), "allcode + bootloader");
    for (int id : {ids::kUpgradeTypeList, ids::kPortList}) {
        auto* list = static_cast<QComboBox*>(sheet->Control(id));
        for (int i = 0; i < list->count(); ++i)
            EXPECT_EQ(EntryOverflow(*list, list->itemText(i)), "");
    }
}

// Widening a control must not make it cover another one of the source page, nor reach past it;
// only the frame around the mode buttons holds controls.
TEST_P(LayoutTest, SourcePageControlsStayApartAndOnThePage) {
    WizardPage& page = sheet->Source();
    const QList<QWidget*> controls = page.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (int a = 0; a < controls.size(); ++a) {
        const QRect placed = controls[a]->geometry();
        EXPECT_TRUE(page.rect().contains(placed)) << controls[a]->objectName().toStdString();
        for (int b = a + 1; b < controls.size(); ++b) {
            const QRect other = controls[b]->geometry();
            const bool framed = (qobject_cast<QGroupBox*>(controls[a]) && placed.contains(other)) ||
                                (qobject_cast<QGroupBox*>(controls[b]) && other.contains(placed));
            EXPECT_TRUE(framed || !placed.intersects(other))
                << controls[a]->objectName().toStdString() << " and "
                << controls[b]->objectName().toStdString();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fonts, LayoutTest,
                         ::testing::Values(FontCase{"MachineDefault", nullptr, 0},
                                           FontCase{"DejaVuSans8", "DejaVu Sans", 8},
                                           FontCase{"DejaVuSans12", "DejaVu Sans", 12},
                                           FontCase{"LiberationSans9", "Liberation Sans", 9},
                                           FontCase{"LiberationSans11", "Liberation Sans", 11}),
                         [](const auto& test) { return std::string(test.param.what); });

}  // namespace
