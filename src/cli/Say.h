#pragma once
// The command line's language: Chinese, as the program's; English when LANG
// starts with "en". Help pages come in both; error messages are written in
// English where they arise and said in Chinese here, so each command keeps
// one text per message.
#include <string>

namespace cli {

bool English();
// The help page in the user's language.
const char* Help(const char* english, const char* chinese);
// An error message in the user's language: the English phrases this
// program's messages are made of, in Chinese; names, paths and values kept.
std::string Say(std::string message);

// The Chinese help pages of the commands.
extern const char* const kUsageZh;
extern const char* const kSpinHelpZh;
extern const char* const kFormatHelpZh;
extern const char* const kUploadHelpZh;
extern const char* const kCollectHelpZh;
extern const char* const kExtractHelpZh;
extern const char* const kWordsHelpZh;
extern const char* const kHistoryHelpZh;

}  // namespace cli
