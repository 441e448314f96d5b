#include "cli/Cli.h"
namespace cli {
int RunCollect(const std::vector<std::string>&) { throw Failure("not yet"); }
}
