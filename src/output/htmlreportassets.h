// The HTML report's page assets, compiled in from src/output/report (see
// report/embed.cmake): the style sheet, the page script and the vendored
// graph layout library (report/vendor, with its licence); and the batch
// overview's style sheet and script.
#pragma once

#include <string_view>

std::string_view reportStyle();
std::string_view reportScript();
std::string_view layoutScript();
std::string_view overviewStyle();
std::string_view overviewScript();
