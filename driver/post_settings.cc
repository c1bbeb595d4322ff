// Defaults and cut-on-assignment for the run's settings.
#include "driver/post_settings.h"

#include "support/serial_store.h"

namespace quillon {

void assignText(std::string& field, std::string_view value, std::size_t maxLength) {
    field.assign(value.substr(0, maxLength));
}

void resetSettings(RunState& run) {
    run = RunState{};
    run.serialFile = serialFileFromEnvironment();
    // The emptiness test comes first so that a run without a serial file is not marked as using
    // the default when that is empty too.
    run.serialFileIsDefault = !run.serialFile.empty() && run.serialFile == defaultSerialFile();
}

}  // namespace quillon
