#include "shell/database_clean_dialog.h"

namespace shell {

bool CDatabaseCleanChooser::Choose(const QStringList& /*numbers*/,
                                   const QStringList& /*descriptions*/, QStringList* /*chosen*/) {
    return false;
}

}  // namespace shell
