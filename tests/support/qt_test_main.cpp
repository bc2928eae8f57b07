#include <gtest/gtest.h>

#include <QCoreApplication>

// Socket waits run a nested event loop, so every test runs inside a Qt application.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
