// The source page's edges, on the real page with real files: what Next takes after a refused or
// typed file.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <memory>

#include "app/CMyPropertyPage1.h"
#include "app/CMyPropertySheet.h"
#include "core/Ids.h"
#include "image/UpgradeType.h"
#include "tests/ReceiverSupport.h"

namespace {

class SourcePageTest : public ::testing::Test {
  public:
    std::unique_ptr<CMyPropertySheet> sheet = std::make_unique<CMyPropertySheet>();
    std::vector<MessageBoxRequest> messages;
    std::vector<QString> questions;
    bool answerYes = false;
    int dialogs = 0;
    ImageDir files;
    QString chosen;

    void SetUp() override {
        sheet->showMessage = [this](const MessageBoxRequest& message) {
            messages.push_back(message);
        };
        sheet->askYesNo = [this](const QString& question, const QString&) {
            questions.push_back(question);
            return answerYes;
        };
        sheet->chooseFile = [this](bool) {
            ++dialogs;
            return chosen;
        };
        sheet->show();
    }

    template <typename Widget>
    Widget* Get(int id) {
        return static_cast<Widget*>(sheet->Control(id));
    }
    QComboBox* Types() { return Get<QComboBox>(ids::kUpgradeTypeList); }
    void Next() { sheet->Button(ids::kNext)->click(); }
    void Open(const std::string& path) {
        chosen = QString::fromStdString(path);
        Get<QPushButton>(ids::kOpenButton)->click();
    }
    void Type(const std::string& path) {
        Get<QLineEdit>(ids::kFilePath)->setText(QString::fromStdString(path));
    }
    void ChooseType(const QString& text) {
        ASSERT_NE(Types()->findText(text), -1) << text.toStdString();
        Types()->setCurrentIndex(Types()->findText(text));
    }
    void Upload() { Get<QRadioButton>(ids::kUploadRadio)->click(); }
    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const auto& message : messages)
            texts.push_back(message.text);
        return texts;
    }
    void ExpectWarning(const std::string& text) {
        ASSERT_FALSE(messages.empty());
        EXPECT_EQ(messages.back().text, text);
        EXPECT_EQ(messages.back().caption, "Warning");
        EXPECT_EQ(messages.back().icon, MessageIcon::Exclamation);
    }
    // The block table rows that the run would load, and whether it loads the whole image.
    std::vector<int> Selected() {
        std::vector<int> flags;
        for (int i = 0; i < sheet->Run().fileBlockCount; ++i)
            flags.push_back(sheet->Run().fileBlocks[i].selected);
        return flags;
    }
};

// The operator's case: a good image, "allcode", then a refused file. Next loads "allcode" of the
// image the page still shows; before, the list silently switched to "allcode + bootloader" and a
// second Next loaded the whole image, boot block included.
TEST_F(SourcePageTest, NextAfterARefusedFileLoadsWhatThePageShows) {
    const std::string good = files.Write("image.bin", Release(1));
    Open(good);
    ChooseType("allcode");
    Open(files.Write("broken.bin", std::vector<uint8_t>(300, 0x11)));
    EXPECT_EQ(Texts(), std::vector<std::string>{"File format illegal, please check it!"});
    Next();
    EXPECT_EQ(sheet->ActivePage(), 1);
    EXPECT_EQ(Texts().size(), 1u) << "nothing more to say";
    EXPECT_EQ(Types()->currentText(), "allcode");
    EXPECT_EQ(sheet->Run().page1.filePath, good);
    EXPECT_EQ(Selected(), (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(sheet->Run().wholeImage, 0);
}

TEST_F(SourcePageTest, TypedImageWithoutTheChosenTypeAsksForOne) {
    Open(files.Write("image.bin", Release(1)));
    ChooseType("A");
    const std::string typed = files.Write("other.bin", {Chunk(kBootId, "boot"), Chunk(kIdB, "B")});
    Type(typed);
    Next();
    EXPECT_EQ(sheet->ActivePage(), 0);
    ExpectWarning(kTypeListChanged);
    EXPECT_EQ(Types()->count(), 3) << "the typed image's list";
    EXPECT_EQ(Types()->currentIndex(), -1) << "nothing chosen for the operator";
    EXPECT_EQ(Get<QLineEdit>(ids::kFilePath)->text().toStdString(), typed);
    Next();
    EXPECT_EQ(sheet->ActivePage(), 0);
    ExpectWarning("Please select upgrade type!");
    ChooseType("B");
    Next();
    EXPECT_EQ(sheet->ActivePage(), 1);
    EXPECT_EQ(Selected(), (std::vector<int>{0, 1}));
}

TEST_F(SourcePageTest, TypedRefusedImageStaysWithTheShownList) {
    Open(files.Write("image.bin", Release(1)));
    ChooseType("allcode");
    const std::string typed = files.Write("broken.bin", std::vector<uint8_t>(300, 0x11));
    Type(typed);
    for (int press = 0; press < 2; ++press) {
        Next();
        EXPECT_EQ(sheet->ActivePage(), 0);
        EXPECT_EQ(messages.back().text, "File format illegal, please check it!");
        EXPECT_EQ(Types()->currentText(), "allcode");
        EXPECT_EQ(sheet->Run().wholeImage, 0);
    }
    EXPECT_EQ(messages.size(), 2u);
}

}  // namespace
