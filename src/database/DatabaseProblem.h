#pragma once
// A database file that cannot be used, told to the user in Chinese with the
// file's full path.
#include <string>

namespace moling {

// UTF-8, e.g. 无法读取数据库文件“/home/u/db1.mdb”：文件不存在
std::string DatabaseProblemText(const std::string& path, const std::string& engineMessage);

}  // namespace moling
