// The manual page, made from the text of --help, so that the two say the
// same: the build runs `kestravol --man-page` and installs what it prints.
#pragma once

#include <string>
#include <string_view>

namespace kvtool {

// `usage` (the text of --help: a "usage:" line, paragraphs, and sections
// headed by a line "name:", among them "options:", whose entries start
// with "  -" and continue indented to their text's column) as a manual
// page in roff (man macros), for `version`.
std::string ManPage(std::string_view usage, std::string_view version);

}  // namespace kvtool
