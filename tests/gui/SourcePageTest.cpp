// The source page's edges, on the real page with real files: what Next takes after a refused or
// typed file, what Upload may overwrite, what Enter does and what the file dialog offers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/SourcePage.h"
#include "app/WizardIds.h"
#include "app/WizardWindow.h"
#include "image/UpgradeType.h"
#include "tests/ReceiverSupport.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

class SourcePageTest : public ::testing::Test {
  public:
    std::unique_ptr<WizardWindow> sheet = std::make_unique<WizardWindow>();
    std::vector<Notice> messages;
    std::vector<QString> questions;
    bool answerYes = false;
    int dialogs = 0;
    ImageDir files;
    QString chosen;

    void SetUp() override {
        sheet->showMessage = [this](const Notice& message) { messages.push_back(message); };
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
    // The page's Next: true when the wizard may go on. Called directly, so that no job starts.
    bool Next() { return sheet->Source().OnWizardNext() == 0; }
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
        EXPECT_EQ(messages.back().level, NoticeLevel::Warning);
    }
    // A good image opened for a download, then Upload chosen: the path stays in the field.
    std::string OpenImageThenUpload() {
        const std::string image = files.Write("image.bin", Release(1));
        Open(image);
        Upload();
        return image;
    }
    std::string TypedExisting() {
        Upload();
        const std::string path = files.Write("old-dump.bin", std::vector<uint8_t>(64, 0x5A));
        Type(path);
        return path;
    }
    std::string Saved(const std::string& path) {
        Upload();
        Open(path);
        return path;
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
    EXPECT_TRUE(Next());
    EXPECT_EQ(Texts().size(), 1u) << "nothing more to say";
    EXPECT_EQ(Types()->currentText(), "allcode");
    EXPECT_EQ(sheet->Run().source.filePath, good);
    EXPECT_EQ(Selected(), (std::vector<int>{0, 1, 1}));
    EXPECT_EQ(sheet->Run().wholeImage, 0);
}

TEST_F(SourcePageTest, TypedImageWithoutTheChosenTypeAsksForOne) {
    Open(files.Write("image.bin", Release(1)));
    ChooseType("A");
    const std::string typed = files.Write("other.bin", {Chunk(kBootId, "boot"), Chunk(kIdB, "B")});
    Type(typed);
    EXPECT_FALSE(Next());
    ExpectWarning(kTypeListChanged);
    EXPECT_EQ(Types()->count(), 3) << "the typed image's list";
    EXPECT_EQ(Types()->currentIndex(), -1) << "nothing chosen for the operator";
    EXPECT_EQ(Get<QLineEdit>(ids::kFilePath)->text().toStdString(), typed);
    EXPECT_FALSE(Next());
    ExpectWarning("Please select upgrade type!");
    ChooseType("B");
    EXPECT_TRUE(Next());
    EXPECT_EQ(Selected(), (std::vector<int>{0, 1}));
}

TEST_F(SourcePageTest, TypedRefusedImageStaysWithTheShownList) {
    Open(files.Write("image.bin", Release(1)));
    ChooseType("allcode");
    const std::string typed = files.Write("broken.bin", std::vector<uint8_t>(300, 0x11));
    Type(typed);
    for (int press = 0; press < 2; ++press) {
        EXPECT_FALSE(Next());
        EXPECT_EQ(messages.back().text, "File format illegal, please check it!");
        EXPECT_EQ(Types()->currentText(), "allcode");
        EXPECT_EQ(sheet->Run().wholeImage, 0);
    }
    EXPECT_EQ(messages.size(), 2u);
}

// Upload's Next and the files it may empty for the dump.
struct UploadCase {
    const char* what;
    // Puts the dump's path in front of the operator; returns it.
    std::function<std::string(SourcePageTest&)> arrange;
    bool answerYes;
    bool asked;    // the question was put at Next
    bool goesOn;   // page 2 comes, the file emptied for the dump
    bool refused;  // the image's refusal was shown
};

void PrintTo(const UploadCase& c, std::ostream* out) {
    *out << c.what;
}

class UploadNext : public SourcePageTest, public ::testing::WithParamInterface<UploadCase> {};

TEST_P(UploadNext, AsksBeforeEmptyingAFileAndNeverEmptiesTheImage) {
    const UploadCase& c = GetParam();
    answerYes = c.answerYes;
    const std::string path = c.arrange(*this);
    const bool existed = fs::exists(path);
    const std::vector<uint8_t> before = Bytes(path);
    messages.clear();
    EXPECT_EQ(Next(), c.goesOn);
    ASSERT_EQ(questions.size(), c.asked ? 1u : 0u);
    if (c.asked) {
        EXPECT_TRUE(questions[0].contains(QString::fromStdString(path)));
    }
    if (c.refused) {
        ExpectWarning(SourcePage::kDumpOverImage);
    } else {
        EXPECT_TRUE(messages.empty());
    }
    // The dump is made beside the file: the file itself is replaced only by a whole dump.
    EXPECT_EQ(fs::exists(path), existed);
    EXPECT_EQ(Bytes(path), before) << "not a byte lost";
    if (c.goesOn) {
        EXPECT_TRUE(fs::exists(path + ".part"));
        EXPECT_EQ(fs::file_size(path + ".part"), 0u);
        EXPECT_TRUE(sheet->Source().DumpTarget().Valid());
    } else {
        EXPECT_FALSE(fs::exists(path + ".part"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, UploadNext,
    ::testing::Values(
        UploadCase{"NewFile",
                   [](SourcePageTest& page) {
                       page.Upload();
                       page.Type(page.files.Path("dump.bin"));
                       return page.files.Path("dump.bin");
                   },
                   false, false, true, false},
        UploadCase{"TypedExistingNo", [](SourcePageTest& page) { return page.TypedExisting(); },
                   false, true, false, false},
        UploadCase{"TypedExistingYes", [](SourcePageTest& page) { return page.TypedExisting(); },
                   true, true, true, false},
        UploadCase{"SavedExistingAskedByTheDialog",
                   [](SourcePageTest& page) {
                       return page.Saved(
                           page.files.Write("saved.bin", std::vector<uint8_t>(64, 0x5A)));
                   },
                   false, false, true, false},
        UploadCase{"ImageStillInTheField",
                   [](SourcePageTest& page) { return page.OpenImageThenUpload(); }, true, false,
                   false, true},
        UploadCase{"ImageChosenInTheSaveDialog",
                   [](SourcePageTest& page) { return page.Saved(page.OpenImageThenUpload()); },
                   true, false, false, true},
        UploadCase{"ImageByAnotherName",
                   [](SourcePageTest& page) {
                       const std::string image = page.OpenImageThenUpload();
                       const std::string link = page.files.Path("link.bin");
                       fs::create_symlink(image, link);
                       page.Type(link);
                       return image;
                   },
                   true, false, false, true},
        UploadCase{"ImageBeforeARefusedFile",
                   [](SourcePageTest& page) {
                       const std::string image = page.files.Write("image.bin", Release(1));
                       page.Open(image);
                       page.Open(page.files.Write("broken.bin", std::vector<uint8_t>(300, 0x11)));
                       page.Upload();
                       page.Type(image);
                       return image;
                   },
                   true, false, false, true}),
    [](const auto& test) { return std::string(test.param.what); });

// Enter means Next wherever the focus is on the page, the Open button included.
TEST_F(SourcePageTest, EnterMeansNext) {
    for (int id : {ids::kFilePath, ids::kOpenButton, ids::kUpgradeTypeList, ids::kPortList,
                   ids::kDownloadRadio}) {
        SCOPED_TRACE(id);
        messages.clear();
        QTest::keyClick(sheet->Control(id), Qt::Key_Return);
        EXPECT_EQ(Texts(), std::vector<std::string>{"Please enter file!"});
        EXPECT_EQ(dialogs, 0) << "no file dialog";
    }
}

// The filter reads "CAS Key Files(*.bin)" in both dialogs, and the save dialog asks before it
// replaces a file.
TEST_F(SourcePageTest, FileDialogsShowTheFilterOnce) {
    sheet->chooseFile = nullptr;
    for (bool save : {false, true}) {
        SCOPED_TRACE(save ? "save" : "open");
        if (save) Upload();
        QFileDialog* shown = nullptr;
        QStringList filters;
        bool confirms = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            shown = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (shown == nullptr) return;
            filters = shown->nameFilters();
            confirms = !shown->testOption(QFileDialog::DontConfirmOverwrite);
            EXPECT_EQ(shown->acceptMode(),
                      save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
            shown->reject();
        });
        poll.start(10);
        Get<QPushButton>(ids::kOpenButton)->click();
        poll.stop();
        ASSERT_NE(shown, nullptr);
        EXPECT_EQ(filters, QStringList{"CAS Key Files(*.bin)"});
        EXPECT_TRUE(confirms);
        EXPECT_TRUE(Get<QLineEdit>(ids::kFilePath)->text().isEmpty()) << "cancelled: no change";
    }
}

}  // namespace
