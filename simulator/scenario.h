#pragma once

// Scenario files: JSON that says what each instrument is at the start and what happens to it
// over time. The format is described in simulator/README.md.

#include <QString>

#include <optional>
#include <vector>

#include "simulator/actions.h"
#include "simulator/instrument_model.h"

namespace sim {

// Which instruments an entry or event is for: "all", "3", "1-4,7", "every 4", "every 4 from 2",
// "random 0.25" (a reproducible share of the fleet, drawn from the seed).
class Selection {
public:
    static std::optional<Selection> Parse(const QString& text, QString* error);
    bool Contains(int k, quint64 seed, quint64 salt) const;

private:
    enum class Kind { kAll, kList, kEvery, kRandom };
    Kind kind_ = Kind::kAll;
    std::vector<std::pair<int, int>> ranges_;
    int every_ = 1;
    int from_ = 1;
    double share_ = 1;
};

struct ScenarioEvent {
    double at = 0;           // scenario seconds after the start
    double every = 0;        // > 0: repeats with this period
    double jitter = 0;       // each occurrence moves later by up to this, per instrument
    double probability = 1;  // each occurrence happens with this chance, per instrument
    int count = 0;           // > 0: at most this many occurrences
    double until = -1;       // >= 0: no occurrence after this time
    Selection select;
    Action action;
    quint64 serial = 0;  // the event's position in the file: salts its random draws
};

struct Scenario {
    QString description;
    std::vector<InstrumentConfig> instruments;  // one per instrument, k = 1..N
    std::vector<ScenarioEvent> events;
};

// Reads the scenario for a fleet of n instruments; an empty path gives the defaults.
std::optional<Scenario> LoadScenario(const QString& path, int n, quint64 seed, QString* error);

// A reproducible number in [0, 1) for (seed, salt, k, occurrence).
double Draw(quint64 seed, quint64 salt, int k, int occurrence);

}  // namespace sim
