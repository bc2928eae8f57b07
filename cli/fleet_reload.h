#pragma once

// The instrument list read again while the fleet runs: which supervised instruments stay, which
// go and which are new. An instrument stays when the list still has its name with the same way
// to reach it (address, host name, which of them is used, port); one whose line changed there
// goes and comes back as new, since its connection is to another place. An instrument that stays
// takes the list's location and periodic logging upload.

#include <QList>
#include <memory>
#include <vector>

#include "session/instrument.h"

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

}  // namespace cli
