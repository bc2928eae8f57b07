/*
 * Checks how the two polling periods of CFleetTimers follow from the LEDFreq and MRSFreq settings,
 * using a table without instruments.
 */
#include "session/fleet_timers.h"

#include <gtest/gtest.h>

#include "tests/support/temp_settings.h"

namespace {

// The timers need a table to be constructed; an empty one is enough, as only the periods are read.
class EmptyTable : public session::AInstrumentTable {
public:
    int InstrumentCount() const override { return 0; }
    session::CInstrument* InstrumentAt(int) const override { return nullptr; }
};

TEST(FleetTimers, PeriodsFromSettings) {
    struct Case {
        const char* led;  // nullptr: absent
        const char* mrs;
        int status;
        int measurement;
    };
    // The status period is at least 5 and the measurement period at least 1, so "2" gives 5 and
    // "0" gives 1. Leading zeros stay decimal: "010" is 10.
    const Case cases[] = {
        {nullptr, nullptr, 5, 10},
        {"2", "0", 5, 1},
        {"7", "3", 7, 3},
        {"010", "08", 10, 8},
        {"-4", "-4", 5, 1},
        // Not a decimal number, or beyond a day: the setting is replaced by its default.
        {"", "", 5, 10},
        {"9s", "x", 5, 10},
        {"86401", "-99999", 5, 10},
    };
    for (const Case& c : cases) {
        // A fresh store for each row, so an absent setting is not filled by the row before.
        testing_support::TempSettings settings;
        if (c.led != nullptr) {
            settings.Store().WriteText(QStringLiteral("LEDFreq"), QString::fromLatin1(c.led));
        }
        if (c.mrs != nullptr) {
            settings.Store().WriteText(QStringLiteral("MRSFreq"), QString::fromLatin1(c.mrs));
        }
        EmptyTable table;
        session::CFleetTimers timers(table);
        EXPECT_EQ(timers.StatusPeriodSeconds(), c.status) << (c.led ? c.led : "absent");
        EXPECT_EQ(timers.MeasurementPeriodSeconds(), c.measurement) << (c.mrs ? c.mrs : "absent");
    }
}

}  // namespace
