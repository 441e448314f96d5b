#pragma once
// Temporary files that a killed run leaves behind: an article file written
// aside (".moling-new-PID-N.tmp"), the word-table cache written aside
// (".NAME.wordcache.PID.XXXXXX") and a command-line result written aside
// ("NAME.moling-PID.part"). Each carries the writer's process id, so the
// next run or spin removes them once that process is gone.
#include <filesystem>
#include <string>

namespace moling {

// The name of the article file written aside before its rename.
std::string ArticleTempFileName(unsigned serial);

// The name a result to go to path is written under until it is complete.
std::string PartFileName(const std::string& path);

// Removes, directly in folder, the temporary files above whose process no
// longer runs; returns how many went. Errors are ignored: a file left is
// only a file left.
int RemoveStaleTempFiles(const std::filesystem::path& folder);

}  // namespace moling
