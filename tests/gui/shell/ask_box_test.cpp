// A question the core asks through the window: a window-modal box that leaves the event loop to
// the instruments while the operator thinks, and an answer for a box that goes unanswered.

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <memory>

#include "shell/qt_ui_services.h"
#include "tests/support/sync.h"
#include "tests/support/wait_until.h"

namespace {

using platform::MessageAnswer;
using platform::MessageButtons;
using platform::MessageIcon;
using testing_support::WaitUntil;

QMessageBox* OpenBox() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box != nullptr && box->isVisible()) {
            return box;
        }
    }
    return nullptr;
}

// While the box is up, timers run from the loop that was running before it, not from a loop of
// the box's own; the answer clicked is the task's result.
TEST(AskBox, TimersRunOnWhileTheBoxIsOpenAndTheClickIsTheAnswer) {
    QWidget window;
    window.show();
    window.activateWindow();
    shell::CQtUiServices ui;
    QCoro::Task<MessageAnswer> asked = ui.Ask(QStringLiteral("Go on?"), QStringLiteral("Linescope"),
                                              MessageIcon::Question, MessageButtons::YesNo);
    QMessageBox* box = OpenBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), QStringLiteral("Go on?"));
    ASSERT_EQ(ui.Shown().size(), 1U);

    int ticks = 0;
    int deepestLoop = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        deepestLoop = std::max(deepestLoop, QThread::currentThread()->loopLevel());
    });
    timer.start(5);
    ASSERT_TRUE(WaitUntil([&] { return ticks >= 3; }));
    EXPECT_EQ(deepestLoop, 0) << "no loop of the box's own runs the timers";
    ASSERT_NE(OpenBox(), nullptr) << "still asking";

    box->button(QMessageBox::No)->click();
    EXPECT_EQ(testing_support::Sync(std::move(asked)), MessageAnswer::No);
    EXPECT_TRUE(WaitUntil([] { return OpenBox() == nullptr; }));
}

// A box whose window goes before it is answered ends the question as declined, so the task that
// asked goes on instead of waiting for ever.
TEST(AskBox, ABoxThatGoesWithItsWindowIsDeclined) {
    const struct {
        MessageButtons buttons;
        MessageAnswer declined;
    } cases[] = {
        {MessageButtons::YesNo, MessageAnswer::No},
        {MessageButtons::YesNoCancel, MessageAnswer::Cancel},
        {MessageButtons::OkCancel, MessageAnswer::Cancel},
        {MessageButtons::Ok, MessageAnswer::Ok},
    };
    for (const auto& c : cases) {
        auto window = std::make_unique<QWidget>();
        window->show();
        window->activateWindow();
        ASSERT_TRUE(WaitUntil([&] { return QApplication::activeWindow() == window.get(); }));
        shell::CQtUiServices ui;
        QCoro::Task<MessageAnswer> asked =
            ui.Ask(QStringLiteral("Remove?"), QStringLiteral("Linescope"), MessageIcon::Question,
                   c.buttons);
        QMessageBox* box = OpenBox();
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->parentWidget(), window.get());
        window.reset();
        EXPECT_EQ(testing_support::Sync(std::move(asked)), c.declined);
    }
}

// The tests' script answers at once, in order, and keeps what was asked.
TEST(AskBox, TheScriptAnswersWithoutABox) {
    shell::CQtUiServices ui;
    ui.SetScripted(true);
    ui.SetNextAnswer(MessageAnswer::No);
    EXPECT_EQ(testing_support::Sync(ui.Ask(QStringLiteral("First?"), QStringLiteral("Linescope"),
                                           MessageIcon::Question, MessageButtons::YesNo)),
              MessageAnswer::No);
    EXPECT_EQ(testing_support::Sync(ui.Ask(QStringLiteral("Second?"), QStringLiteral("Linescope"),
                                           MessageIcon::Question, MessageButtons::YesNo)),
              MessageAnswer::Yes)
        << "the first button once the script is used up";
    EXPECT_EQ(OpenBox(), nullptr);
    EXPECT_TRUE(ui.WasShown(QStringLiteral("First?")));
    EXPECT_TRUE(ui.WasShown(QStringLiteral("Second?")));
}

}  // namespace
