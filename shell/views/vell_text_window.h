#pragma once

// A logging file or monitor report shown as read-only plain text in "Courier New" (the desktop's
// fixed-width font where that one is missing), in a document window of the main frame.

#include <QMdiSubWindow>
#include <QString>

class QTextEdit;

namespace shell {

class CVellTextWindow : public QMdiSubWindow {
    Q_OBJECT

public:
    static constexpr const char* kReportTitle = "Monitor Report";

    explicit CVellTextWindow(QWidget* parent = nullptr);

    // Shows the file's content; a file that cannot be read leaves the window empty (false).
    bool Load(const QString& path);
    // Shows a text that has no file (a remote GUI's console output).
    void SetText(const QString& text);
    const QString& Path() const { return path_; }
    QString Text() const;

    // "Courier New" when the desktop has it, else its fixed-width font.
    static QFont TextFont();

private:
    QTextEdit* text_;
    QString path_;
};

}  // namespace shell
