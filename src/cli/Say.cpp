/*
 * Puts the command line's words into Chinese unless LANG begins with "en". Help picks between a
 * command's two help pages; Say rewrites an English message phrase by phrase from kPhrases. Each
 * phrase is replaced everywhere before the next one is tried. That is why a longer phrase must
 * come before a shorter one inside it: "cannot read standard input" has to be used before "cannot
 * read" would split it.
 */
#include "cli/Say.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace cli {

namespace {

// Longer phrases first where one holds another.
const std::pair<const char*, const char*> kPhrases[] = {
    {"Try 'moling-cli --help'.", "请运行 'moling-cli --help' 查看用法."},
    {"unknown command", "未知命令"},
    {"unknown option", "未知选项"},
    {"takes no value", "不带值"},
    {"needs a value", "需要一个值"},
    {"cannot read standard input", "无法读取标准输入"},
    {"cannot write standard output", "无法写入标准输出"},
    {"cannot read", "无法读取"},
    {"cannot write", "无法写入"},
    {"cannot list", "无法列出"},
    {"cannot start", "无法启动"},
    {"cannot make folder", "无法建立文件夹"},
    {"no such file", "文件不存在"},
    {"is a folder", "是文件夹"},
    {"no input files", "没有输入文件"},
    {"several inputs need -o DIR", "多个输入需要 -o 文件夹"},
    {"standard input cannot go to -o DIR", "标准输入不能写到 -o 文件夹"},
    {"two inputs are named", "两个输入同名:"},
    {"the result would replace its input", "结果会覆盖它的输入"},
    {"choose another -o DIR", "请换一个 -o 文件夹"},
    {"missing action", "缺少动作"},
    {"unknown action", "未知动作"},
    {"belongs to", "只能用于"},
    {"give at least one RULES.ini", "请至少给出一个规则文件 RULES.ini"},
    {"takes one RULES.ini", "只接受一个规则文件"},
    {"must begin with http:// or https://", "必须以 http:// 或 https:// 开头"},
    {"unknown Category", "未知分类"},
    {"nothing imported", "未导入任何内容"},
    {"database:", "数据库:"},
    {"the file holds no word pairs", "文件里没有词对"},
    {"expected", "应为"},
    {"found no", "没有找到"},
    {"found more than one", "找到不止一个"},
    {"empty partner", "替换词为空"},
    {"empty word", "词语为空"},
    {"not UTF-8", "不是 UTF-8 文本"},
    {"not GBK text", "不是 GBK 文本"},
    {"use", "请用"},
};

}  // namespace

bool English() {
  const char* lang = std::getenv("LANG");
  // An unset LANG, or a value such as "C", gives Chinese; "en_US.UTF-8" gives English.
  return lang && std::strncmp(lang, "en", 2) == 0;
}

const char* Help(const char* english, const char* chinese) { return English() ? english : chinese; }

std::string Say(std::string message) {
  if (English()) return message;
  for (const auto& [en, zh] : kPhrases) {
    const size_t n = std::strlen(en);
    size_t at = 0;
    while ((at = message.find(en, at)) != std::string::npos) {
      // Whole words only: "use" inside "because" stays.
      const bool startOk = at == 0 || !std::isalpha(static_cast<unsigned char>(message[at - 1]));
      const bool endOk = at + n >= message.size() || !std::isalpha(static_cast<unsigned char>(message[at + n]));
      if (startOk && endOk) {
        message.replace(at, n, zh);
        // The search resumes after the inserted Chinese, so later matches in this pass never look
        // inside it.
        at += std::strlen(zh);
      } else {
        at += n;
      }
    }
  }
  return message;
}

}  // namespace cli
