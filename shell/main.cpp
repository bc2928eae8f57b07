// M318VLinescope: the operator's program.

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <cstdio>
#include <cstring>

#include "shell/vell_app.h"

namespace {

// "--guide-path" prints where Help Topics finds the operator's guide and exits 0 when it is
// there, 1 when not; it needs no display, so an installation can be checked from a console.
int PrintGuidePath(int argc, char** argv) {
    QCoreApplication core(argc, argv);
    const QString file = shell::CVellApp::HelpFile();
    std::printf("%s\n", qPrintable(QDir::toNativeSeparators(file)));
    if (!QFileInfo(file).isFile()) {
        std::fprintf(stderr, "M318VLinescope: the operator's guide is missing\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--guide-path") == 0) {
        return PrintGuidePath(argc, argv);
    }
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
