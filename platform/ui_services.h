#pragma once

// What the lower layers may ask of the operator's screen, without knowing which front end runs:
// the windowed program and the console tool each install their own implementation.

#include <QCoro/QCoroTask>
#include <QString>

namespace platform {

enum class MessageIcon { None, Information, Warning, Error, Question };
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel };
enum class MessageAnswer { Ok, Cancel, Yes, No };

class AUiServices {
public:
    virtual ~AUiServices() = default;

    // Shows a message and returns the operator's answer.
    virtual MessageAnswer MessageBox(const QString& text, const QString& caption, MessageIcon icon,
                                     MessageButtons buttons) = 0;
    // Asks the operator and resumes the caller with the answer, while the event loop goes on
    // serving everything else; by default the answer of MessageBox, at once.
    virtual QCoro::Task<MessageAnswer> Ask(QString text, QString caption, MessageIcon icon,
                                           MessageButtons buttons);
    // Ask with the button a bare Enter gives named, for a question whose first button destroys
    // something; by default the answer of Ask.
    virtual QCoro::Task<MessageAnswer> AskWithDefault(QString text, QString caption,
                                                      MessageIcon icon, MessageButtons buttons,
                                                      MessageAnswer defaultAnswer);
    virtual void SetStatusText(const QString& text) = 0;
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
    virtual void RequestRepaint() = 0;
    virtual void AlertSound() = 0;
};

// The installed services; until a front end installs its own, messages go to the debug output
// and every question takes its first button.
AUiServices& Ui();
void SetUiServices(AUiServices* services);

// The answer a box gets when nobody can be asked: the first button.
MessageAnswer DefaultAnswer(MessageButtons buttons);

}  // namespace platform
