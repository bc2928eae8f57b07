#pragma once

// What the shell's completion offers, printed by hidden options so that it comes from the program
// itself: the catalogue's commands and the instrument list's names.

#include <QStringList>

namespace cli {

// "ID<TAB>NAME" per line, for every catalogue command that can be sent ("scpi --list-commands").
int PrintCommandList();

// One instrument name per line from the instrument list the supervisor would read, found through
// the --install-dir and --settings among words ("supervise --list-instruments"); nothing when
// there is no list.
int PrintInstrumentNames(const QStringList& words);

}  // namespace cli
