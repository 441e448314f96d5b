#pragma once
// Inputs that must be regular files. A FIFO waits for a writer, a device
// such as /dev/zero never ends: read as a file, either hangs the program.
#include <string>

namespace moling {

// The whole file; false with error (the reason, without the path) when it
// cannot be read or is not a regular file. Never blocks on a FIFO.
bool ReadRegularFile(const std::string& path, std::string& out, std::string& error);

}  // namespace moling
