#pragma once

// The instrument list read again while the fleet runs: which supervised instruments stay, which
// go and which are new. An instrument stays when the list still has its name with the same way
// to reach it (address, host name, which of them is used, port); one whose line changed there
// goes and comes back as new, since its connection is to another place. An instrument that stays
// takes the list's location and periodic logging upload.

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "session/instrument.h"
#include "session/instrument_list_file.h"

namespace cli {

struct FleetReload {
    std::vector<session::CInstrument*> removed;  // supervised now, not in the new list
    std::vector<std::unique_ptr<session::CInstrument>>
        added;  // in the new list, not supervised now
    std::vector<session::CInstrument*> kept;
};

// current: the supervised instruments; listed: the instruments made from the list read again.
FleetReload PlanFleetReload(const QList<session::CInstrument*>& current,
                            std::vector<std::unique_ptr<session::CInstrument>> listed);

// The instrument list as a reload reads it. A list that is not whole would drop every instrument
// it lacks, so a reload takes one only when it reads whole; otherwise the fleet stays as it is.
struct ReloadedList {
    std::optional<QString> refusal;  // set: why the list is not taken
    std::vector<std::unique_ptr<session::CInstrument>> instruments;
    session::instrument_list::Refusals refusals;  // the lines that made no instrument
};

// Why the file's bytes are not a list written whole (empty, cut inside a line, NUL bytes);
// nothing when they are.
std::optional<QString> ListNotWhole(const QByteArray& bytes);

// Reads the list at path for a reload: refused when it cannot be read, changes while it is read,
// is not whole or makes no instrument at all.
ReloadedList ReadListForReload(const QString& path, const session::CSessionContext& context);

}  // namespace cli
