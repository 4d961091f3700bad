#include <cstdlib>

#include <QApplication>

#include <gtest/gtest.h>

// Real widgets on Qt's offscreen platform: no display needed, nothing shown.
int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
