#pragma once
// Writing a whole file so that a failure never leaves an existing file
// emptied or half-written.
#include <filesystem>
#include <string_view>

namespace moling {

// What to do when the file exists but its folder takes no new file (so no
// file can be written beside it): refuse, or overwrite the file in place.
enum class WhenFolderLocked { Fail, WriteInPlace };

// Writes bytes to path. A new file is written directly (and removed again on
// failure); an existing one is replaced by a file written beside it and
// renamed over it, keeping its permissions; a link keeps pointing at its
// file. False on failure.
bool ReplaceFile(const std::filesystem::path& path, std::string_view bytes, WhenFolderLocked locked);

}  // namespace moling
