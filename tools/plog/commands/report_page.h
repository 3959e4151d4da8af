// The report page, bundled at build time from its npm libraries into one
// HTML file (tools/plog/report) and compiled into plog: the data of a
// store goes in at DATA_MARKER, as JSON in a script element.
#pragma once

#include <stddef.h>

#include <string_view>

namespace plog {

inline constexpr std::string_view REPORT_DATA_MARKER = "/*PLOG_REPORT_DATA*/";

// The page's bytes; empty in a build without the page.
std::string_view report_page();

}  // namespace plog
