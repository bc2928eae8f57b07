#pragma once

// "Database Maintenance": the test runs to remove when the results database has grown too large.

#include <QStringList>

#include "results/database_maintenance.h"

namespace shell {

// The start-up size check's chooser: the dialog over the test runs of the results database.
class CDatabaseCleanChooser final : public results::ADatabaseCleanChooser {
public:
    bool Choose(const QStringList& numbers, const QStringList& descriptions,
                QStringList* chosen) override;
};

}  // namespace shell
