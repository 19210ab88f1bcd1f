// The main of the window tests: Qt's offscreen platform, no display needed, and a port directory
// of this process's own, so that no port of the machine shows and the tests' receivers can be
// linked there as COM ports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    fs::path config = fs::temp_directory_path() / ("keyupgrade-pages-" + std::to_string(getpid()));
    fs::create_directories(config / "keyupgrade" / "ports");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.string()));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((config / "data").string()));
    QApplication application(argc, argv);
    QApplication::setApplicationName("keyupgrade");
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    fs::remove_all(config);
    return result;
}
