// The records window on the offscreen platform, over a records file that programs write to
// while it is open: its order, its filters, its export and what it says of a file it cannot
// read.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "app/RecordsModel.h"
#include "app/RecordsWindow.h"
#include "tests/RecordSupport.h"
#include "tests/gui/GuiSupport.h"
#include "tests/image/ImageFiles.h"

namespace {

int Column(std::string_view name) {
    for (size_t i = 0; i < kRecordFieldCount; ++i) {
        if (kRecordFields[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

// What keyupgrade-cli writes to standard output given `arguments`.
std::string CliOutput(const std::string& arguments) {
    std::string text;
    std::FILE* pipe = popen((std::string(KEYUPGRADE_CLI) + " " + arguments).c_str(), "r");
    if (pipe == nullptr) return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, n);
    pclose(pipe);
    return text;
}

class RecordsWindowTest : public ::testing::Test {
  protected:
    ImageDir files;
    std::string path = files.Path("records.sqlite");
    std::vector<ReceiverRecord> written = SampleRecords();

    void SetUp() override {
        RecordStore store(path);
        ASSERT_EQ(store.Open(), RecordStore::Status::Ready) << store.Problem();
        for (const ReceiverRecord& record : written)
            ASSERT_EQ(store.Write(record), "");
    }

    // The window's rows once its page has been read, each as the number of the sample record it
    // shows (1 for the first written), 0 for another.
    static std::vector<int> Shown(const RecordsWindow& window) {
        EXPECT_TRUE(WaitFor([&] { return !window.Model().Reading(); }));
        std::vector<int> shown;
        const std::vector<ReceiverRecord> samples = SampleRecords();
        QAbstractItemModel* model = window.Table()->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const RecordsModel& records = window.Model();
            const auto at = std::find(samples.begin(), samples.end(), records.Record(row));
            shown.push_back(at == samples.end() ? 0 : static_cast<int>(at - samples.begin()) + 1);
            // The view's text is the record's.
            EXPECT_EQ(model->index(row, 0).data().toString().toStdString(),
                      records.Record(row).started);
        }
        return shown;
    }
};

TEST_F(RecordsWindowTest, NewestFirstAndSortedByAnyColumn) {
    RecordsWindow window(path);
    window.show();
    EXPECT_EQ(Shown(window), (std::vector{6, 5, 4, 1, 3, 2})) << "the newest start first";
    EXPECT_TRUE(window.ProblemText()->isHidden());
    EXPECT_EQ(window.Status()->text(), "6 records");

    struct Case {
        const char* field;
        Qt::SortOrder order;
        std::vector<int> shown;  // within a field's value, by start
    } cases[] = {
        {"port", Qt::AscendingOrder, {4, 1, 6, 5, 2, 3}},
        {"port", Qt::DescendingOrder, {3, 2, 5, 6, 1, 4}},
        {"flash_type", Qt::AscendingOrder, {2, 5, 3, 1, 4, 6}},  // none first
        {"seconds", Qt::DescendingOrder, {5, 2, 6, 1, 3, 4}},
        {"started", Qt::AscendingOrder, {2, 3, 1, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + (c.order == Qt::AscendingOrder ? " up" : " down"));
        window.Table()->sortByColumn(Column(c.field), c.order);
        EXPECT_EQ(Shown(window), c.shown);
    }
}

TEST_F(RecordsWindowTest, FiltersAndTheSearchBoxSelectInSql) {
    RecordsWindow window(path);
    window.show();
    struct Case {
        const char* what;
        QString port;
        QString result;
        QString search;
        QString from, to;  // "" for none
        std::vector<int> shown;
    } cases[] = {
        {"port and result", "COM2", "failed", "", "", "", {3}},
        {"a device as port", "/dev/ttyUSB0", "", "", "", "", {6, 1}},
        {"result", "", "loaded", "", "", "", {6, 1}},
        {"search, either case", "", "", "ARE YOU", "", "", {5}},
        {"search and port", "COM1", "", "bench-4", "", "", {6}},
        {"search, nothing", "", "", "no such text", "", "", {}},
        {"one day", "", "", "", "2024-05-02", "2024-05-02", {1, 3}},
        {"from a day", "", "failed", "", "2024-05-03", "", {5}},
        {"to a day", "", "", "", "", "2024-05-01", {2}},
        {"none", "", "", "", "", "", {6, 5, 4, 1, 3, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        window.PortList()->setEditText(c.port);
        window.ResultList()->setCurrentIndex(
            c.result.isEmpty() ? 0 : window.ResultList()->findText(c.result));
        window.SearchField()->setText(c.search);
        window.FromBox()->setChecked(!c.from.isEmpty());
        if (!c.from.isEmpty()) window.FromDate()->setDate(QDate::fromString(c.from, Qt::ISODate));
        window.ToBox()->setChecked(!c.to.isEmpty());
        if (!c.to.isEmpty()) window.ToDate()->setDate(QDate::fromString(c.to, Qt::ISODate));
        // A typed filter is applied once the typing pauses.
        EXPECT_TRUE(WaitFor([&] {
            const RecordQuery& query = window.Model().Query();
            return query.filter.port == c.port.toStdString() &&
                   query.text == c.search.toStdString() && !window.Model().Reading();
        }));
        EXPECT_EQ(Shown(window), c.shown);
    }
    EXPECT_GE(window.PortList()->findText("COM10"), 0) << "the file's ports to choose from";
}

// The export writes what the window shows, in its order, as the command line writes its CSV.
TEST_F(RecordsWindowTest, ExportIsTheCommandLinesCsv) {
    RecordsWindow window(path);
    window.show();
    const std::string file = files.Path("export.csv");
    window.chooseFile = [&] { return QString::fromStdString(file); };
    const auto exported = [&] {
        window.ExportButton()->click();
        EXPECT_TRUE(WaitFor([&] { return !window.Exporting(); }));
        return FileText(file);
    };

    window.Table()->sortByColumn(Column("started"), Qt::AscendingOrder);
    EXPECT_EQ(exported(), CliOutput("records --csv --records " + path));
    EXPECT_EQ(window.Status()->text().toStdString(), "6 records exported to " + file + ".");

    window.PortList()->setEditText("COM2");
    window.ResultList()->setCurrentIndex(window.ResultList()->findText("failed"));
    ASSERT_TRUE(WaitFor([&] { return window.Model().Query().filter.port == "COM2"; }));
    const std::string filtered = exported();
    EXPECT_EQ(filtered, CliOutput("records --csv --port COM2 --result failed --records " + path));
    EXPECT_NE(filtered.find("Burn Flash error"), std::string::npos);

    window.chooseFile = [&] { return QString::fromStdString(files.Path("none/export.csv")); };
    window.ExportButton()->click();
    EXPECT_TRUE(WaitFor([&] { return !window.Exporting(); }));
    EXPECT_NE(window.Status()->text().toStdString().find(files.Path("none/export.csv")),
              std::string::npos)
        << "a file that cannot be made is named";
}

// Records written while the window is open come into their places: the newest at the top, one
// of an older start (a receiver that took long) further down.
TEST_F(RecordsWindowTest, RecordsWrittenMeanwhileAppear) {
    RecordsWindow window(path);
    window.show();
    ASSERT_TRUE(WaitFor([&] { return window.Model().rowCount() == 6; }));
    ReceiverRecord newest = written[0];
    newest.started = "2024-06-01T00:00:00.000Z";
    newest.port = "COM7";
    ReceiverRecord older = written[0];
    older.started = "2024-05-02T07:00:00.000Z";
    older.port = "COM8";
    RecordStore store(path);
    ASSERT_EQ(store.Write(newest), "");
    ASSERT_TRUE(WaitFor([&] { return window.Model().rowCount() == 7; }));
    EXPECT_EQ(window.Model().Record(0), newest);
    EXPECT_EQ(window.Status()->text(), "7 records");
    EXPECT_TRUE(WaitFor([&] { return window.PortList()->findText("COM7") >= 0; }));

    window.ResultList()->setCurrentIndex(window.ResultList()->findText("loaded"));
    ASSERT_TRUE(WaitFor([&] { return window.Model().rowCount() == 3; }));
    ReceiverRecord failed = older;
    failed.result = "failed";
    ASSERT_EQ(store.Write(failed), "");
    ASSERT_EQ(store.Write(older), "");
    ASSERT_TRUE(WaitFor([&] { return window.Model().rowCount() == 4; }));
    EXPECT_EQ(window.Model().Record(3), older) << "after its newer starts, and nothing filtered";
}

// A file that cannot be read says why, in the words the command line and the wizard use; a file
// not made yet holds no records until the first is written.
TEST_F(RecordsWindowTest, AFileThatCannotBeReadSaysWhy) {
    for (const RefusedFile& refused : RefusedFiles()) {
        SCOPED_TRACE(refused.what);
        std::filesystem::remove(path);
        std::filesystem::remove(path + "-wal");
        std::filesystem::remove(path + "-shm");
        refused.make(path);
        RecordStore store(path);
        ASSERT_EQ(store.Open(), RecordStore::Status::Refused);
        RecordsWindow window(path);
        window.show();
        // A damaged file is found by a check of every page, which the window does not wait for.
        ASSERT_TRUE(WaitFor([&] { return window.ProblemText()->isVisible(); }));
        EXPECT_EQ(window.ProblemText()->text().toStdString(), store.Problem());
        EXPECT_EQ(window.Model().rowCount(), 0);
        EXPECT_FALSE(window.ExportButton()->isEnabled());
    }

    const std::string later = files.Path("later.sqlite");
    RecordsWindow window(later);
    window.show();
    EXPECT_TRUE(window.ProblemText()->isHidden());
    EXPECT_EQ(window.Model().rowCount(), 0);
    RecordStore store(later);
    ASSERT_EQ(store.Write(written[0]), "");
    ASSERT_TRUE(WaitFor([&] { return window.Model().rowCount() == 1; }));
    EXPECT_EQ(window.Model().Record(0), written[0]);
}

// The keyboard reaches every control in the order they are laid out, each with its letter.
TEST_F(RecordsWindowTest, TabOrderFollowsTheLayoutAndEveryControlHasAMnemonic) {
    RecordsWindow window(path);
    window.show();
    window.FromBox()->setChecked(true);
    window.ToBox()->setChecked(true);
    const std::vector<QWidget*> expected = {
        window.FromBox(),      window.FromDate(),   window.ToBox(),       window.ToDate(),
        window.PortList(),     window.ResultList(), window.SearchField(), window.Table(),
        window.ExportButton(), window.CloseButton()};
    std::vector<QWidget*> reached;
    QWidget* at = expected.front();
    for (size_t i = 0; i < expected.size(); ++i) {
        reached.push_back(at);
        // The next control that takes the Tab key, past the parts of a compound one.
        do {
            at = at->nextInFocusChain();
        } while (std::find(expected.begin(), expected.end(), at) == expected.end() &&
                 !(at->focusPolicy() & Qt::TabFocus && at->focusProxy() == nullptr &&
                   std::none_of(expected.begin(), expected.end(),
                                [&](QWidget* control) { return control->isAncestorOf(at); })));
    }
    EXPECT_EQ(reached, expected);
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(window.FromBox()),
                                    static_cast<QAbstractButton*>(window.ToBox()),
                                    static_cast<QAbstractButton*>(window.ExportButton()),
                                    static_cast<QAbstractButton*>(window.CloseButton())}) {
        EXPECT_TRUE(button->text().contains('&')) << button->text().toStdString();
    }
}

// The wizard's and the station's button: one window of the default file over theirs, brought to
// the front when asked again, gone when closed.
TEST(OpenRecordsWindow, OneWindowOfTheDefaultFileOverItsParent) {
    QWidget station;
    station.show();
    const auto open = [&] {
        std::vector<RecordsWindow*> windows;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* window = qobject_cast<RecordsWindow*>(widget); window && window->isVisible())
                windows.push_back(window);
        }
        return windows;
    };
    OpenRecordsWindow(&station);
    OpenRecordsWindow(&station);
    ASSERT_EQ(open().size(), 1u);
    RecordsWindow* window = open().front();
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->parentWidget(), &station) << "closed with it";
    EXPECT_FALSE(window->isModal());
    EXPECT_EQ(window->Model().Path(), DefaultRecordsPath());
    QPointer<RecordsWindow> closed = window;
    window->CloseButton()->click();
    EXPECT_TRUE(WaitFor([&] { return closed.isNull(); }));
}

}  // namespace
