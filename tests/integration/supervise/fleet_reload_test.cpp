// Which instruments a list read again keeps, drops and adds, over instruments made from list
// lines as the supervisor makes them.

#include "cli/fleet_reload.h"

#include <gtest/gtest.h>

#include "session/instrument_list_file.h"

using cli::FleetReload;

using session::CInstrument;
namespace instrument_list = session::instrument_list;

namespace {

// Checks how a list read again is split into instruments that stay, go and come. Each case parses
// a before and an after text with ReadText, passes the first as the supervised instruments to
// PlanFleetReload and compares the three groups by name. A changed connection target appears as
// the same name in both removed and added. The second test checks which fields a kept instrument
// takes over.
struct ReloadCase {
    const char* name;
    const char* before;
    const char* after;
    QStringList kept;
    QStringList removed;
    QStringList added;
};

// Keeps the order of the instruments, so the comparisons check order as well as names.
QStringList NamesOf(const std::vector<CInstrument*>& instruments) {
    QStringList names;
    for (const CInstrument* instrument : instruments) {
        names << instrument->Name();
    }
    return names;
}

TEST(FleetReload, KeepsWhatStillLeadsToTheSamePlace) {
    const QString a = QStringLiteral("A");
    const QString b = QStringLiteral("B");
    // The kept group holds the existing object: after a change from A to a the name expected is
    // still A. With Addr changed from 1 to 0 the host is used instead of the address, so the
    // instrument counts as another one although both texts are the same.
    const ReloadCase cases[] = {
        {"unchanged", "IP=10.0.0.1,Addr=1,Name=A\n", "IP=10.0.0.1,Addr=1,Name=A\n", {a}, {}, {}},
        {"name in other case",
         "IP=10.0.0.1,Addr=1,Name=A\n",
         "IP=10.0.0.1,Addr=1,Name=a\n",
         {a},
         {},
         {}},
        {"learned fields differ",
         "IP=10.0.0.1,Addr=1,Name=A,Last=Never,Version=A.05.02\n",
         "IP=10.0.0.1,Addr=1,Name=A,Last=12:00,Version=A.03.11\n",
         {a},
         {},
         {}},
        {"address changed",
         "IP=10.0.0.1,Addr=1,Name=A\n",
         "IP=10.0.0.9,Addr=1,Name=A\n",
         {},
         {a},
         {a}},
        {"host used instead of address",
         "IP=10.0.0.1,Host=lab1,Addr=1,Name=A\n",
         "IP=10.0.0.1,Host=lab1,Addr=0,Name=A\n",
         {},
         {a},
         {a}},
        {"one gone, one new",
         "IP=10.0.0.1,Addr=1,Name=A\n",
         "IP=10.0.0.2,Addr=1,Name=B\n",
         {},
         {a},
         {b}},
        {"emptied", "IP=10.0.0.1,Addr=1,Name=A\nIP=10.0.0.2,Addr=1,Name=B\n", "", {}, {a, b}, {}},
    };
    const session::CSessionContext context;
    for (const ReloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto current = instrument_list::ReadText(c.before, context);
        // These pointers are borrowed from current, which must live until the plan has been
        // checked.
        QList<CInstrument*> supervised;
        for (auto& instrument : current) {
            supervised.append(instrument.get());
        }
        FleetReload plan =
            cli::PlanFleetReload(supervised, instrument_list::ReadText(c.after, context));
        EXPECT_EQ(NamesOf(plan.kept), c.kept);
        EXPECT_EQ(NamesOf(plan.removed), c.removed);
        QStringList added;
        for (const auto& instrument : plan.added) {
            added << instrument->Name();
        }
        EXPECT_EQ(added, c.added);
    }
}

TEST(FleetReload, InstrumentThatStaysTakesTheOperatorsSettingsOnly) {
    const session::CSessionContext context;
    auto current = instrument_list::ReadText(
        "IP=10.0.0.1,Addr=1,Name=A,Location=Rack 1,Version=A.05.02\n", context);
    const FleetReload plan = cli::PlanFleetReload(
        {current.front().get()},
        instrument_list::ReadText(
            "IP=10.0.0.1,Addr=1,Name=A,Location=Rack 7,LogUpload=y,LogPeriod=30,Version=X\n",
            context));
    ASSERT_EQ(plan.kept.size(), 1U);
    // Refers to the instrument made from the old line, so the new values below were copied into
    // it.
    const CInstrument& kept = *plan.kept.front();
    EXPECT_EQ(kept.Location(), QStringLiteral("Rack 7"));
    EXPECT_TRUE(kept.LogUpload());
    EXPECT_EQ(kept.LogPeriodMinutes(), 30);
    EXPECT_EQ(kept.Version(), QStringLiteral("A.05.02")) << "learned from the instrument";
}

}  // namespace
