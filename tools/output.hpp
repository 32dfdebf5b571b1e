// Writing the outputs, only once everything they need has been computed.
#pragma once

#include <string>

namespace kvtool {

// Writes `content` to a new file next to `path`, then renames it onto
// `path`: readers see the old file or the whole new one, never a part.
// Throws a ToolError (cannot write) and leaves no temporary file behind.
void WriteFileAtomically(const std::string& path, const std::string& content);

// Writes `content` to standard output; throws a ToolError if it fails.
void WriteStdout(const std::string& content);

}  // namespace kvtool
