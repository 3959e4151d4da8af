// A build without the report page (no npm packages, or the device build).
#include "commands/report_page.h"

namespace plog {

std::string_view report_page() { return {}; }

}  // namespace plog
