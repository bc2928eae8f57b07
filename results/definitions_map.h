#pragma once

// The measurement definitions of every instrument, by instrument name and group name; shared by
// the table catalogue (which fills it) and the recorder (which opens one writer per group).

#include <QString>
#include <map>

#include "monitoring/measurement_table_definition.h"

namespace results {

using GroupDefinitions = std::map<QString, monitoring::MeasurementTableDefinition>;
using DefinitionsMap = std::map<QString, GroupDefinitions>;

}  // namespace results
