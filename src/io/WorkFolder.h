#pragma once
// The working folder shared by the windowed program and moling-cli: where
// db1.mdb lives and where collected articles are saved.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace moling {

// Name of the default working folder, under the user's home.
inline constexpr const char* kWorkFolderName = "moling-work";

// The working folder: the --workdir option when given, else $MOLING_WORKDIR
// when set and not empty, else ~/moling-work. Relative paths are taken from
// the current folder. home is $HOME (or the password entry) when not given.
std::filesystem::path WorkFolder(const std::optional<std::string>& option,
                                 const std::optional<std::string>& env,
                                 const std::filesystem::path& home);
// The same with $MOLING_WORKDIR and $HOME read from the environment.
std::filesystem::path WorkFolder(const std::optional<std::string>& option);

// Folder of the running program (from /proc/self/exe).
std::filesystem::path ProgramFolder();

// The default db1.mdb shipped with the program: <programFolder>/default/db1.mdb
// in a build tree, <programFolder>/../share/moling/db1.mdb once installed.
std::optional<std::filesystem::path> ShippedDatabase(const std::filesystem::path& programFolder);
// The help page shipped with the program (the user's guide, in Chinese), in
// the build's default/ beside it or in share/doc/moling when installed.
std::optional<std::filesystem::path> ShippedHelpPage(const std::filesystem::path& programFolder);

// Makes the folder (with its parents) and copies shippedDb into it as db1.mdb
// when no db1.mdb is there; an existing one is never replaced, and an
// interrupted copy leaves no partial db1.mdb. Returns true when it copied.
// Throws std::runtime_error with a message naming the path on failure.
bool PrepareWorkFolder(const std::filesystem::path& folder,
                       const std::optional<std::filesystem::path>& shippedDb);

// The database moling-cli uses without --db: db1.mdb in the working folder
// when --workdir or $MOLING_WORKDIR names one, else db1.mdb in the current
// folder when there is one, else db1.mdb in ~/moling-work.
std::filesystem::path CliDatabase(const std::optional<std::string>& workdirOption);

// Takes "--workdir DIR" or "--workdir=DIR" out of args (from index first on,
// up to a "--"). Returns the last one given; throws std::invalid_argument
// when the value is missing or empty.
std::optional<std::string> TakeWorkdirOption(std::vector<std::string>& args, size_t first = 0);

}  // namespace moling
