// The run sequence (placeholder until the driver lands).
#include "driver/run.h"

namespace quillon {

int runQuillon(const std::vector<std::string>& args, const FormatRegistry& registry) { return 0; }

}  // namespace quillon
