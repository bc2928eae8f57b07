#include "app/instrument_collection.h"

#include <gtest/gtest.h>

#include <QFile>

#include "tests/support/temp_settings.h"

namespace {

TEST(InstrumentCollection, FindsByNameAndAddressIgnoringCase) {
    testing_support::TempSettings settings;
    CSessionContext context;
    CInstrumentCollection instruments(context);
    CInstrument& a = instruments.AddNew();
    a.SetName(QStringLiteral("Lab 1"));
    a.SetIpAddress(QStringLiteral("10.0.0.1"));
    CInstrument& b = instruments.AddNew();
    b.SetName(QStringLiteral("Core"));
    b.SetHost(QStringLiteral("Scope1"));
    b.SetUseIpAddress(0);
    EXPECT_EQ(instruments.FindByName(QStringLiteral("lab 1")), &a);
    EXPECT_EQ(instruments.FindByName(QStringLiteral("CORE")), &b);
    EXPECT_EQ(instruments.FindByName(QStringLiteral("nope")), nullptr);
    EXPECT_EQ(instruments.FindByAddress(QStringLiteral("10.0.0.1")), &a);
    EXPECT_EQ(instruments.FindByAddress(QStringLiteral("scope1")), &b);
    EXPECT_EQ(instruments.FindByAddress(QString()), nullptr);
    EXPECT_TRUE(instruments.Remove(&a));
    EXPECT_FALSE(instruments.Remove(&a));
    EXPECT_EQ(instruments.InstrumentCount(), 1);
    EXPECT_EQ(instruments.InstrumentAt(0), &b);
    EXPECT_EQ(instruments.InstrumentAt(1), nullptr);
}

TEST(InstrumentCollection, ListFileInTheInstallationFolder) {
    testing_support::TempSettings settings;
    CSessionContext context;
    context.installDir = settings.Dir();
    {
        CInstrumentCollection instruments(context);
        EXPECT_EQ(instruments.LoadList(), 0);
        instruments.AddNew().SetName(QStringLiteral("one"));
        instruments.AddNew().SetName(QStringLiteral("two"));
        ASSERT_TRUE(instruments.SaveList());
    }
    EXPECT_TRUE(QFile::exists(settings.Dir() + QStringLiteral("/M318V_QVM_history.txt")));
    CInstrumentCollection again(context);
    EXPECT_EQ(again.LoadList(), 2);
    EXPECT_EQ(again.InstrumentAt(1)->Name(), QStringLiteral("two"));
}

}  // namespace
