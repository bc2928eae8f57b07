/*
 * Puts the lower layers' questions, status texts, wait cursor and alert sound on the Qt screen.
 * The blocking MessageBox() and the awaitable AskBox() both go through Remember() first, which
 * records the question and, with the script on, supplies the answer so that no box is built.
 * Otherwise small mapping functions translate buttons, icons and answers to and from QMessageBox.
 * waitDepth_ counts the wait cursors set here; both kinds of box consult it to lay an arrow cursor
 * on top while they are open.
 */
#include "shell/qt_ui_services.h"

#include <QApplication>
#include <QCoro/QCoroSignal>
#include <QCursor>
#include <QMessageBox>
#include <QPointer>
#include <memory>

namespace shell {

namespace {

QMessageBox::StandardButtons ButtonsOf(platform::MessageButtons buttons) {
    switch (buttons) {
        case platform::MessageButtons::Ok:
            return QMessageBox::Ok;
        case platform::MessageButtons::OkCancel:
            return QMessageBox::Ok | QMessageBox::Cancel;
        case platform::MessageButtons::YesNo:
            return QMessageBox::Yes | QMessageBox::No;
        case platform::MessageButtons::YesNoCancel:
            return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    }
    // Reached only by a value outside the listed ones; the box still gets one button to leave it
    // by.
    return QMessageBox::Ok;
}

QMessageBox::Icon IconOf(platform::MessageIcon icon) {
    switch (icon) {
        case platform::MessageIcon::None:
            return QMessageBox::NoIcon;
        case platform::MessageIcon::Information:
            return QMessageBox::Information;
        case platform::MessageIcon::Warning:
            return QMessageBox::Warning;
        case platform::MessageIcon::Error:
            return QMessageBox::Critical;
        case platform::MessageIcon::Question:
            return QMessageBox::Question;
    }
    return QMessageBox::NoIcon;
}

// Anything that is not Cancel, Yes or No counts as Ok, so kUnanswered must be sorted out before
// this is called.
platform::MessageAnswer AnswerOf(int button) {
    switch (button) {
        case QMessageBox::Cancel:
            return platform::MessageAnswer::Cancel;
        case QMessageBox::Yes:
            return platform::MessageAnswer::Yes;
        case QMessageBox::No:
            return platform::MessageAnswer::No;
        default:
            return platform::MessageAnswer::Ok;
    }
}

QMessageBox::StandardButton ButtonOf(platform::MessageAnswer answer) {
    switch (answer) {
        case platform::MessageAnswer::Ok:
            return QMessageBox::Ok;
        case platform::MessageAnswer::Cancel:
            return QMessageBox::Cancel;
        case platform::MessageAnswer::Yes:
            return QMessageBox::Yes;
        case platform::MessageAnswer::No:
            return QMessageBox::No;
    }
    return QMessageBox::Cancel;
}

// What a box that went without an answer counts as.
constexpr int kUnanswered = -1;

// The least committing answer the box offers: No for Yes/No, Cancel wherever there is a Cancel
// button, and Ok when that is the only choice.
platform::MessageAnswer DeclinedAnswer(platform::MessageButtons buttons) {
    switch (buttons) {
        case platform::MessageButtons::Ok:
            return platform::MessageAnswer::Ok;
        case platform::MessageButtons::YesNo:
            return platform::MessageAnswer::No;
        case platform::MessageButtons::OkCancel:
        case platform::MessageButtons::YesNoCancel:
            return platform::MessageAnswer::Cancel;
    }
    return platform::MessageAnswer::Cancel;
}

}  // namespace

CQtUiServices::CQtUiServices() = default;

CQtUiServices::~CQtUiServices() {
    // Override cursors form a stack that belongs to the application, not to this object. With
    // waitDepth_ at 2, two wait cursors would outlast it unless both are taken off here.
    while (waitDepth_ > 0) {
        EndWaitCursor();
    }
}

std::optional<platform::MessageAnswer> CQtUiServices::Remember(
    const QString& text, const QString& caption, platform::MessageIcon icon,
    platform::MessageButtons buttons, std::optional<platform::MessageAnswer> defaultAnswer) {
    // Recorded before the script is looked at, so Shown() and WasShown() also cover boxes the
    // operator really saw.
    shown_.push_back(ShownMessage{text, caption, icon, buttons});
    if (!scripted_) {
        return std::nullopt;
    }
    if (answers_.empty()) {
        // With answers Yes and No queued, the third question lands here: it takes the caller's
        // default if one was given, else the platform's default for these buttons.
        return defaultAnswer.value_or(platform::DefaultAnswer(buttons));
    }
    const platform::MessageAnswer answer = answers_.front();
    answers_.pop_front();
    return answer;
}

QCoro::Task<platform::MessageAnswer> CQtUiServices::Ask(QString text, QString caption,
                                                        platform::MessageIcon icon,
                                                        platform::MessageButtons buttons) {
    // Not a coroutine itself: it hands on AskBox()'s task. The strings are passed by value so that
    // the task owns them while it is suspended.
    return AskBox(std::move(text), std::move(caption), icon, buttons, std::nullopt);
}

QCoro::Task<platform::MessageAnswer> CQtUiServices::AskWithDefault(
    QString text, QString caption, platform::MessageIcon icon, platform::MessageButtons buttons,
    platform::MessageAnswer defaultAnswer) {
    return AskBox(std::move(text), std::move(caption), icon, buttons, defaultAnswer);
}

QCoro::Task<platform::MessageAnswer> CQtUiServices::AskBox(
    QString text, QString caption, platform::MessageIcon icon, platform::MessageButtons buttons,
    std::optional<platform::MessageAnswer> defaultAnswer) {
    if (const auto scripted = Remember(text, caption, icon, buttons, defaultAnswer)) {
        co_return *scripted;
    }
    // The active window becomes the parent and may be destroyed, box included, while the task is
    // suspended. QPointer then turns null, which is checked before the box is touched again.
    QPointer<QMessageBox> box = new QMessageBox(IconOf(icon), caption, text, ButtonsOf(buttons),
                                                QApplication::activeWindow());
    box->setWindowModality(Qt::WindowModal);
    if (defaultAnswer) {
        box->setDefaultButton(ButtonOf(*defaultAnswer));
    }
    // One signal for two endings, a button pressed or the box destroyed, so a single co_await
    // covers both. It lives in the task's frame and is the receiver of both connections.
    const auto answer = std::make_unique<CBoxAnswer>();
    QObject::connect(box, &QMessageBox::finished, answer.get(), &CBoxAnswer::Answered);
    // A box that goes with its window unanswered is declined, as by Escape.
    QObject::connect(box, &QObject::destroyed, answer.get(),
                     [raw = answer.get()] { emit raw->Answered(kUnanswered); });
    // Kept in a local because waitDepth_ can change during the co_await; the arrow cursor set here
    // must be matched by exactly one restore.
    const bool waiting = waitDepth_ > 0;
    if (waiting) {
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    box->open();
    const int button = co_await qCoro(answer.get(), &CBoxAnswer::Answered);
    if (waiting) {
        QApplication::restoreOverrideCursor();
    }
    if (box) {
        // Cut first, so that the destruction scheduled on the next line does not report a second,
        // unanswered result.
        QObject::disconnect(box, nullptr, answer.get(), nullptr);
        box->deleteLater();
    }
    co_return button == kUnanswered ? DeclinedAnswer(buttons) : AnswerOf(button);
}

// Blocks its caller in exec(), which runs a nested event loop: timers and sockets are still
// served, and other code can run before this returns.
platform::MessageAnswer CQtUiServices::MessageBox(const QString& text, const QString& caption,
                                                  platform::MessageIcon icon,
                                                  platform::MessageButtons buttons) {
    if (const auto scripted = Remember(text, caption, icon, buttons)) {
        return *scripted;
    }
    QMessageBox box(IconOf(icon), caption, text, ButtonsOf(buttons), QApplication::activeWindow());
    // A wait cursor set by a long operation must not hide the pointer over the question.
    const bool waiting = waitDepth_ > 0;
    if (waiting) {
        QApplication::setOverrideCursor(Qt::ArrowCursor);
    }
    const int button = box.exec();
    if (waiting) {
        QApplication::restoreOverrideCursor();
    }
    return AnswerOf(button);
}

void CQtUiServices::SetStatusText(const QString& text) {
    if (statusSink_) {
        statusSink_(text);
    }
}

void CQtUiServices::BeginWaitCursor() {
    ++waitDepth_;
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

// A call without a matching BeginWaitCursor() does nothing; otherwise it would take off an
// override cursor that some other code had set.
void CQtUiServices::EndWaitCursor() {
    if (waitDepth_ > 0) {
        --waitDepth_;
        QApplication::restoreOverrideCursor();
    }
}

void CQtUiServices::RequestRepaint() {
    if (repaintSink_) {
        repaintSink_();
    }
}

void CQtUiServices::AlertSound() {
    ++alerts_;
    QApplication::beep();
}

// Answers are used in the order they were added. While the script is off they stay queued, since
// Remember() returns before it reaches them.
void CQtUiServices::SetNextAnswer(platform::MessageAnswer answer) {
    answers_.push_back(answer);
}

// Compares the whole text exactly, case included, and ignores the caption. Only messages since the
// last ClearShown() count.
bool CQtUiServices::WasShown(const QString& text) const {
    for (const ShownMessage& message : shown_) {
        if (message.text == text) {
            return true;
        }
    }
    return false;
}

}  // namespace shell
