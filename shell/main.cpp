// M318VLinescope: the operator's program.

#include <QApplication>

#include "shell/vell_app.h"

int main(int argc, char** argv) {
    QApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("M318VLinescope"));
    QApplication::setQuitOnLastWindowClosed(false);
    int exitCode = 0;
    {
        shell::CVellApp app;
        if (!app.InitInstance()) {
            return 0;
        }
        exitCode = app.ExitInstance(QApplication::exec());
    }
    return exitCode;
}
