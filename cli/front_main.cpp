// The console program as started: "scpi" runs here, on the instrument link alone, so that a
// script sending a few lines starts in a few milliseconds; every other command goes to the full
// program, which this process becomes (the same process, so signals and the service manager's
// notion of the main process stay as they were).

#include <unistd.h>

#include <QCoreApplication>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/scpi_tool.h"
#include "platform/local_time.h"

namespace {

// This program's file; empty when it cannot be read.
std::string Self() {
    std::string self(4096, '\0');
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) {
        return {};
    }
    self.resize(static_cast<size_t>(length));
    return self;
}

// The folder of a file, with its last "/".
std::string Folder(const std::string& file) {
    const size_t slash = file.rfind('/');
    return file.substr(0, slash == std::string::npos ? 0 : slash + 1);
}

// The full program, at its place relative to this one's folder.
std::string CommandsProgram() {
    const std::string self = Self();
    return self.empty() ? std::string() : Folder(self) + LINESCOPE_CLI_COMMANDS_FROM_PROGRAM;
}

int HandOver(char** argv) {
    const std::string program = CommandsProgram();
    if (!program.empty()) {
        // The full program finds the data files from this program's folder.
        ::setenv("LINESCOPE_CONSOLE_FOLDER", Folder(Self()).c_str(), 1);
        ::execv(program.c_str(), argv);
    }
    std::fprintf(stderr, "linescope-cli: cannot start %s: %s\n",
                 program.empty() ? "the full program" : program.c_str(), std::strerror(errno));
    return 127;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "scpi") != 0) {
        return HandOver(argv);
    }
    QCoreApplication app(argc, argv);
    platform::InitLocale();
    return cli::ScpiMain(QCoreApplication::arguments().mid(2));
}
