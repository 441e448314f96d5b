#include "database/DatabaseProblem.h"

#include <filesystem>

namespace moling {

// Builds the message from the absolute, normalised path, or from the path as given when absolute
// fails. A missing file and a folder each get their own reason and drop engineMessage. Any other
// case appends engineMessage in full-width brackets when it is not empty.
std::string DatabaseProblemText(const std::string& path, const std::string& engineMessage) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path full = fs::absolute(path, ec);
  if (ec) full = path;
  full = full.lexically_normal();
  std::string reason;
  if (!fs::exists(full, ec)) {
    reason = "文件不存在";
  } else if (fs::is_directory(full, ec)) {
    reason = "这是一个文件夹，不是数据库文件";
  } else {
    reason = "文件无法打开，或不是可用的词库数据库";
    if (!engineMessage.empty()) reason += "（" + engineMessage + "）";
  }
  return "无法读取数据库文件“" + full.string() + "”：" + reason;
}

}  // namespace moling
