#include "platform/ui_services.h"

#include <atomic>

#include "platform/debug_output.h"

namespace platform {

namespace {

class DebugUiServices final : public AUiServices {
public:
    MessageAnswer MessageBox(const QString& text, const QString& caption, MessageIcon /*icon*/,
                             MessageButtons buttons) override {
        // Nobody is asked: the question goes to the debug output and the caller goes on with the
        // default answer at once.
        DebugOutput(caption.isEmpty() ? text : caption + QStringLiteral(": ") + text);
        return DefaultAnswer(buttons);
    }
    void SetStatusText(const QString& /*text*/) override {}
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}
    void RequestRepaint() override {}
    void AlertSound() override {}
};

DebugUiServices g_debugServices;
// Not owned: whoever sets an object must keep it alive while callers may use it, and setting null
// brings back the debug one.
std::atomic<AUiServices*> g_services{nullptr};

}  // namespace

QCoro::Task<MessageAnswer> AUiServices::Ask(QString text, QString caption, MessageIcon icon,
                                            MessageButtons buttons) {
    co_return MessageBox(text, caption, icon, buttons);
}

QCoro::Task<MessageAnswer> AUiServices::AskWithDefault(QString text, QString caption,
                                                       MessageIcon icon, MessageButtons buttons,
                                                       MessageAnswer /*defaultAnswer*/) {
    const MessageAnswer answer = co_await Ask(text, caption, icon, buttons);
    co_return answer;
}

AUiServices& Ui() {
    AUiServices* services = g_services.load();
    return services ? *services : g_debugServices;
}

void SetUiServices(AUiServices* services) {
    g_services.store(services);
}

// Picks the agreeing answer, so YesNoCancel gives Yes and OkCancel gives Ok, not Cancel.
MessageAnswer DefaultAnswer(MessageButtons buttons) {
    switch (buttons) {
        case MessageButtons::YesNo:
        case MessageButtons::YesNoCancel:
            return MessageAnswer::Yes;
        case MessageButtons::Ok:
        case MessageButtons::OkCancel:
            break;
    }
    return MessageAnswer::Ok;
}

}  // namespace platform
