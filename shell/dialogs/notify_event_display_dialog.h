#pragma once

// The "Event Notifications" window: the notification texts as they arrive. Modeless; "OK" is the
// only way to close it (Esc and the close box do nothing, so no text is lost unseen); when it
// closes it tells its parent (user message 22), which forgets it. It is shown without taking the
// keyboard focus, so the operator's typing and the main window's tooltips stay where they were;
// a line above the texts counts the lines that came since the operator last activated it.

#include <QDialog>
#include <QString>
#include <QStringList>
#include <chrono>
#include <mutex>

#include "platform/timed_mutex.h"

class QLabel;
class QTextEdit;

namespace shell {

class CNotifyEventDisplayDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kClosedMessage = 22;
    static constexpr std::chrono::milliseconds kLockWait{100000};

    explicit CNotifyEventDisplayDialog(QWidget* parent);

    // Appends the text at the end and scrolls to it; a text that comes before the window is
    // shown waits in arrival order. False when the lock was not had in time (the text is lost).
    bool AddText(const QString& text);
    QString Text() const;
    // The lines that came while the window was not active, since it was last activated.
    int NewLines() const { return newLines_; }

    // Esc: nothing.
    void reject() override;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

private:
    void Show(const QString& text);
    void ShowNewLines();

    // Guards pending_.
    platform::CTimedMutex lock_;
    QStringList pending_;
    QTextEdit* events_;
    QLabel* newLinesLabel_;
    int newLines_ = 0;
    bool closed_ = false;
};

}  // namespace shell
