/*
 * Copies one command's catalogue values by id, then extends the text in place into its wire form.
 */
#include "link/scpi_command.h"

#include "link/command_catalogue.h"

namespace scpi {

CScpiCommand::CScpiCommand(int id) : id_(id) {
    const CCommandCatalogue& catalogue = CCommandCatalogue::Instance();
    catalogue.ScpiText(id, text_);
    expectsResponse_ = catalogue.ExpectsResponse(id);
    catalogue.ResponseKind(id, responseKind_);
}

// Call once, after SetArgument and before WireBytes: text_ itself grows, so a second call appends
// again.
QString CScpiCommand::BuildText() {
    if (!argument_.isEmpty()) {
        text_ += QLatin1Char(' ') + argument_;
    }
    text_ += QLatin1Char('\n');
    return text_;
}

}  // namespace scpi
