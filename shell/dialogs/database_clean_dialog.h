#pragma once

// "Database Maintenance": the test runs to remove when the results database has grown too large.

#include <QDialog>
#include <QStringList>
#include <memory>

#include "results/database_maintenance.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace shell {

// One entry per description, none checked at opening, with Cancel the default button; the
// question above the buttons counts the checked entries. OK fills the result list with the
// number of every checked entry, in list order.
class CDatabaseCleanDialog : public QDialog {
    Q_OBJECT

public:
    CDatabaseCleanDialog(const QStringList& numbers, const QStringList& descriptions,
                         QStringList* result, QWidget* parent = nullptr);

    void accept() override;

    // "Remove 3 of 40 test runs ...?"
    static QString QuestionText(int checked, int total);

private:
    void CheckAll(bool checked);
    void UpdateQuestion();

    QStringList numbers_;
    QStringList* result_;
    QListWidget* list_;
    QLabel* question_;
    QPushButton* ok_;
};

// Shows how far the deletion has come; it cannot be closed while the runs are deleted.
class CDatabaseCleanProgress : public QDialog {
    Q_OBJECT

public:
    explicit CDatabaseCleanProgress(QWidget* parent = nullptr);

    void Show(int removed, int total);
    // "n of m test runs removed".
    static QString Text(int removed, int total);

    void reject() override {}

private:
    QLabel* text_;
    QProgressBar* bar_;
};

// The start-up size check's chooser: the dialog over the test runs of the results database, and
// the progress of their deletion.
class CDatabaseCleanChooser final : public results::ADatabaseCleanChooser {
public:
    CDatabaseCleanChooser();
    ~CDatabaseCleanChooser() override;

    bool Choose(const QStringList& numbers, const QStringList& descriptions,
                QStringList* chosen) override;
    void Removed(int removed, int total) override;

    // Waits with the windows kept alive (the pause between two batches); off the windows' thread
    // it only sleeps.
    static void Pause(int milliseconds);

private:
    std::unique_ptr<CDatabaseCleanProgress> progress_;
};

}  // namespace shell
