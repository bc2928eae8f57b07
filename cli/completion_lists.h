#pragma once

// What the shell's completion offers of the instrument list, printed by a hidden option so that it
// comes from the program itself.

#include <QStringList>

namespace cli {

// One instrument name per line from the instrument list the supervisor would read, found through
// the --install-dir and --settings among words ("supervise --list-instruments"); nothing when
// there is no list.
int PrintInstrumentNames(const QStringList& words);

}  // namespace cli
