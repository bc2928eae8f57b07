#pragma once

// The operator's screen for the lower layers: real message boxes, the main frame's status text,
// the wait cursor, repaints of the instrument list and the alert sound. A script of answers
// (tests, demonstrations) replaces the message boxes: each box takes the next answer, or its
// first button when none is left, and is remembered.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>

#include "platform/ui_services.h"

namespace shell {

struct ShownMessage {
    QString text;
    QString caption;
    platform::MessageIcon icon;
    platform::MessageButtons buttons;
};

// Tells the answer of a box that is awaited, also when the box went without one (its window
// was closed under it), so the question's task always ends.
class CBoxAnswer : public QObject {
    Q_OBJECT

signals:
    void Answered(int button);
};

class CQtUiServices : public platform::AUiServices {
public:
    CQtUiServices();
    ~CQtUiServices() override;
    CQtUiServices(const CQtUiServices&) = delete;
    CQtUiServices& operator=(const CQtUiServices&) = delete;

    platform::MessageAnswer MessageBox(const QString& text, const QString& caption,
                                       platform::MessageIcon icon,
                                       platform::MessageButtons buttons) override;
    // A window-modal box, shown without a loop of its own: the instruments are served on while
    // the operator thinks.
    QCoro::Task<platform::MessageAnswer> Ask(QString text, QString caption,
                                             platform::MessageIcon icon,
                                             platform::MessageButtons buttons) override;
    // The same with the default button given; a script without answers left takes it too.
    QCoro::Task<platform::MessageAnswer> AskWithDefault(
        QString text, QString caption, platform::MessageIcon icon, platform::MessageButtons buttons,
        platform::MessageAnswer defaultAnswer) override;
    void SetStatusText(const QString& text) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;
    void RequestRepaint() override;
    void AlertSound() override;

    void SetStatusSink(std::function<void(const QString&)> sink) { statusSink_ = std::move(sink); }
    void SetRepaintSink(std::function<void()> sink) { repaintSink_ = std::move(sink); }

    // Turns the script on: from now on no box is shown.
    void SetScripted(bool scripted) { scripted_ = scripted; }
    void SetNextAnswer(platform::MessageAnswer answer);
    const std::vector<ShownMessage>& Shown() const { return shown_; }
    bool WasShown(const QString& text) const;
    void ClearShown() { shown_.clear(); }
    int AlertCount() const { return alerts_; }

private:
    // The scripted answer when the script is on; nothing when a box must be shown.
    std::optional<platform::MessageAnswer> Remember(
        const QString& text, const QString& caption, platform::MessageIcon icon,
        platform::MessageButtons buttons,
        std::optional<platform::MessageAnswer> defaultAnswer = std::nullopt);
    QCoro::Task<platform::MessageAnswer> AskBox(
        QString text, QString caption, platform::MessageIcon icon, platform::MessageButtons buttons,
        std::optional<platform::MessageAnswer> defaultAnswer);

    std::function<void(const QString&)> statusSink_;
    std::function<void()> repaintSink_;
    bool scripted_ = false;
    std::deque<platform::MessageAnswer> answers_;
    std::vector<ShownMessage> shown_;
    int waitDepth_ = 0;
    int alerts_ = 0;
};

}  // namespace shell
