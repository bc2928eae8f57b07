/*
 * Drives the four-field address widget by simulated keys and pastes and compares its joined text,
 * first alone and then inside the program's instrument dialog. Keys go to whichever widget holds
 * the focus, so the tests also cover the widget's own moves between fields. The last two tests
 * carry an address through accept() to the instrument. Dialog handlers are registered before the
 * action that opens the dialog, because a modal dialog keeps its caller waiting.
 */
#include "shell/widgets/ip_address_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include "session/instrument.h"
#include "shell/frames/inst_man_mdi_frm.h"
#include "shell/views/in_use_view.h"
#include "tests/gui/shell/gui_fixture.h"

namespace {

struct Typed {
    const char* keys;
    const char* address;
};

// Types the keys one by one into whichever field has the focus, as the operator's keyboard does.
void TypeInto(QWidget& window, const QString& keys) {
    // The focus is asked for again at every key, since a key may have moved it. A failed ASSERT
    // leaves only this function, so the calling test goes on to its own checks.
    for (const QChar key : keys) {
        QWidget* target = window.focusWidget();
        ASSERT_NE(target, nullptr);
        QTest::keyClick(target, key.toLatin1());
    }
}

class IpAddressEdit : public ::testing::Test {
protected:
    void SetUp() override {
        auto* layout = new QVBoxLayout(&window_);
        // The window owns the edit as its parent, so the raw pointer needs no delete and stays
        // good as long as window_.
        edit_ = new shell::CIpAddressEdit(&window_);
        layout->addWidget(edit_);
        window_.show();
        edit_->Field(0)->setFocus();
    }

    QDialog window_;
    shell::CIpAddressEdit* edit_ = nullptr;
};

TEST_F(IpAddressEdit, TypedAddressesFillTheirFields) {
    const Typed cases[] = {
        {"127.0.15.3", "127.0.15.3"},  // the dot after a full field does not skip one
        {"10.1.1.200", "10.1.1.200"},
        {"192168", "192.168.0.0"},  // a third digit moves on by itself
        {"300.0.0.9", "30.0.0.9"},  // 300 cannot be typed
        {"1..2", "1.2.0.0"},        // a dot in an empty field does nothing
        {"1.2.3.4.5", "1.2.3.45"},  // no field after the last one
        {"a1b.2", "1.2.0.0"},       // letters are refused
    };
    for (const Typed& c : cases) {
        SCOPED_TRACE(c.keys);
        // One widget serves every case, so the fields are emptied and the focus is put back;
        // leftover digits would join the next address.
        for (int i = 0; i < 4; ++i) {
            edit_->Field(i)->clear();
        }
        edit_->Field(0)->setFocus();
        TypeInto(window_, QString::fromLatin1(c.keys));
        EXPECT_EQ(edit_->Text(), QString::fromLatin1(c.address));
    }
}

TEST_F(IpAddressEdit, BackspaceInAnEmptyFieldGoesBack) {
    TypeInto(window_, QStringLiteral("10.20."));
    ASSERT_EQ(window_.focusWidget(), edit_->Field(2));
    QTest::keyClick(window_.focusWidget(), Qt::Key_Backspace);
    EXPECT_EQ(window_.focusWidget(), edit_->Field(1));
    // The first Backspace moved the focus and deleted nothing; this one cuts 20 to 2, and the 5
    // then makes 25.
    QTest::keyClick(window_.focusWidget(), Qt::Key_Backspace);
    TypeInto(window_, QStringLiteral("5"));
    EXPECT_EQ(edit_->Text(), QStringLiteral("10.25.0.0"));
}

TEST_F(IpAddressEdit, DottedAddressPastesWholeAndABadOneChangesNothing) {
    // Pasted into the second field, the address still fills from the first, and the blanks around
    // it are dropped.
    QApplication::clipboard()->setText(QStringLiteral(" 10.20.30.40 "));
    QTest::keyClick(edit_->Field(1), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit_->Text(), QStringLiteral("10.20.30.40"));
    for (const char* bad : {"10.20.300.40", "1.2.3", "1.2.3.4.5", "a.b.c.d", "1.2..4"}) {
        SCOPED_TRACE(bad);
        QApplication::clipboard()->setText(QString::fromLatin1(bad));
        QTest::keyClick(edit_->Field(0), Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(edit_->Text(), QStringLiteral("10.20.30.40"));
    }
    gui_test::Screenshot(&window_, QStringLiteral("ip-address-edit"));
}

TEST(IpAddressText, OnlyFourNumbersUpTo255AreShown) {
    shell::CIpAddressEdit edit;
    EXPECT_TRUE(edit.SetText(QStringLiteral("127.0.15.3")));
    EXPECT_EQ(edit.Text(), QStringLiteral("127.0.15.3"));
    for (const char* bad : {"300.0.0.9", "1.2.3", "", "1.2.3.-4", "1.2.3.4x", "1234.1.1.1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(edit.SetText(QString::fromLatin1(bad)));
        EXPECT_EQ(edit.Text(), QStringLiteral("127.0.15.3"));
    }
    EXPECT_TRUE(edit.SetText(QStringLiteral("0.0.0.255")));
    EXPECT_EQ(edit.Text(), QStringLiteral("0.0.0.255"));
}

}  // namespace

namespace {

TEST(IpAddressDialog, TypedAddressIsTheOneSavedInTheList) {
    gui_test::Program program;
    // A dialog that comes up during Start() is rejected, which leaves the list empty, so the one
    // row counted below is the typed instrument.
    gui_test::WhenModal<shell::CInstrumentDialog>([](shell::CInstrumentDialog* d) { d->reject(); });
    ASSERT_TRUE(program.Start());
    bool shown = false;
    gui_test::WhenModal<shell::CInstrumentDialog>([&shown](shell::CInstrumentDialog* dialog) {
        shown = true;
        auto* edit = dialog->findChild<shell::CIpAddressEdit*>();
        edit->Field(0)->setFocus();
        TypeInto(*dialog, QStringLiteral("127.0.15.3"));
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("nameEdit"));
        name->setText(QStringLiteral("Typed"));
        // setText() does not emit textEdited, which QLineEdit keeps for changes by the user, so
        // the signal is sent by hand.
        emit name->textEdited(name->text());
        gui_test::Screenshot(dialog, QStringLiteral("new-instrument-typed-address"));
        dialog->accept();
    });
    gui_test::Trigger(program.Frame().ActionByText(QStringLiteral("&New Instrument...")));
    ASSERT_TRUE(shown);
    shell::CInUseView* view = program.App().InstrumentManager()->View();
    ASSERT_EQ(view->Model().rowCount(), 1);
    EXPECT_EQ(view->Model().InstrumentAt(0)->IpAddress(), QStringLiteral("127.0.15.3"));
    QFile list(program.InstallDir() + QStringLiteral("/M318V_QVM_history.txt"));
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    EXPECT_TRUE(list.readAll().contains("IP=127.0.15.3,"));
}

}  // namespace

namespace {

TEST(IpAddressDialog, AStoredAddressTheFieldsCannotShowIsKeptUnlessRetyped) {
    gui_test::Program program;
    QFile list(program.InstallDir() + QStringLiteral("/M318V_QVM_history.txt"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write(
        "IP=300.0.0.9,Addr=1,Name=Old,Last=Never,Location=Lab,Version=,Serial=,Product=,"
        "Options=,LogPeriod=60\n");
    list.close();
    ASSERT_TRUE(program.Start());
    shell::CInUseView* view = program.App().InstrumentManager()->View();
    ASSERT_EQ(view->Model().rowCount(), 1);
    view->SelectRow(0);
    session::CInstrument* instrument = view->Model().InstrumentAt(0);
    const auto edit = [&](const QString& typed) {
        gui_test::WhenModal<shell::CInstrumentDialog>([typed](shell::CInstrumentDialog* dialog) {
            auto* address = dialog->findChild<shell::CIpAddressEdit*>();
            EXPECT_TRUE(address->IsEmpty());  // 300 is no number of an address
            address->Field(0)->setFocus();
            TypeInto(*dialog, typed);
            dialog->findChild<QLineEdit*>(QStringLiteral("locationEdit"))
                ->setText(QStringLiteral("Rack 2"));
            dialog->accept();
        });
        program.Frame().UpdateCommandUi();
        gui_test::Trigger(program.Frame().ActionByText(QStringLiteral("&Properties...")));
    };
    edit(QString());  // only the location changes
    EXPECT_EQ(instrument->Location(), QStringLiteral("Rack 2"));
    EXPECT_EQ(instrument->IpAddress(), QStringLiteral("300.0.0.9"));
    // Puts the address back even if the check above failed, so the second round starts from the
    // same state.
    instrument->SetIpAddress(QStringLiteral("300.0.0.9"));
    edit(QStringLiteral("10.0.0.9"));
    EXPECT_EQ(instrument->IpAddress(), QStringLiteral("10.0.0.9"));
}

}  // namespace
