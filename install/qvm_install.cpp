#include "install/qvm_install.h"

#include <cstdio>

#include "install/database_guard.h"
#include "install/install_actions.h"
#include "install/install_plan.h"
#include "platform/service_control.h"

namespace {

void DebugLine(const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stderr);
}

// The installer learns nothing of a failure, and nothing may escape into it.
template <typename Body>
void Guarded(Body body) {
    try {
        body();
    } catch (...) {
    }
}

}  // namespace

extern "C" {

void qvm_StartMSSQLServer() {
    Guarded([] {
        platform::ServiceStartOptions options;
        options.serviceName = install::InstallSettings::Read().serviceName;
        platform::StartDatabaseService(options, DebugLine);
    });
}

void qvm_CreateDatabase() {
    Guarded([] {
        const auto plan = install::InstallPlan::ForDatabase(install::InstallSettings::Read());
        // The installer cannot be asked, so a database with recorded runs is never replaced
        // from here: qvm-install create --replace keeps a copy first.
        if (plan && !install::HoldsResults(install::InspectDatabase(*plan)) &&
            install::WriteGeneratedFiles(*plan)) {
            install::StartBatchDetached(*plan);
        }
    });
}

void qvm_SqlConfigDataSource() {
    Guarded([] {
        for (const install::DataSource& source :
             install::InstallPlan::DataSources(install::InstallSettings::Read())) {
            install::RegisterSystemDataSource(source);
        }
    });
}

void qvm_RemoveDatabase() {
    Guarded([] {
        const auto plan = install::InstallPlan::ForDatabase(install::InstallSettings::Read());
        if (plan) {
            install::StartDetached(plan->ScriptCommand(QStringLiteral("RemoveDatabase.sql")),
                                   plan->DatabaseDir());
        }
    });
}

}  // extern "C"
