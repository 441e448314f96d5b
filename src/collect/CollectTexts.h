#pragma once
// The collection run's fixed texts as GBK bytes (the widgets convert them).
namespace moling::collect_text {

// "正在工作中,请等待...." (a stage digit 1 to 8 follows it)
inline constexpr const char* kWorking =
    "\xD5\xFD\xD4\xDA\xB9\xA4\xD7\xF7\xD6\xD0\x2C\xC7\xEB\xB5\xC8\xB4\xFD\x2E\x2E\x2E\x2E";
// "结束"
inline constexpr const char* kEnd = "\xBD\xE1\xCA\xF8";
// "已停止": the status after "停止采集"
inline constexpr const char* kStopped = "\xD2\xD1\xCD\xA3\xD6\xB9";
// "异常1", "异常2", "异常3": failed list page, article page, upload
inline constexpr const char* kListError = "\xD2\xEC\xB3\xA3\x31";
inline constexpr const char* kArticleError = "\xD2\xEC\xB3\xA3\x32";
inline constexpr const char* kUploadError = "\xD2\xEC\xB3\xA3\x33";
// "提示"
inline constexpr const char* kNoticeTitle = "\xCC\xE1\xCA\xBE";
// "请查询网络是否畅通"
inline constexpr const char* kCheckNetwork =
    "\xC7\xEB\xB2\xE9\xD1\xAF\xCD\xF8\xC2\xE7\xCA\xC7\xB7\xF1\xB3\xA9\xCD\xA8";
// "请先设置采集规则", titled "标题"
inline constexpr const char* kRulesMissing =
    "\xC7\xEB\xCF\xC8\xC9\xE8\xD6\xC3\xB2\xC9\xBC\xAF\xB9\xE6\xD4\xF2";
inline constexpr const char* kRulesMissingTitle = "\xB1\xEA\xCC\xE2";
// "列表页上没有找到文章链接", with the list page's address below it
inline constexpr const char* kNoLinks =
    "\xC1\xD0\xB1\xED\xD2\xB3\xC9\xCF\xC3\xBB\xD3\xD0\xD5\xD2\xB5\xBD\xCE\xC4\xD5\xC2\xC1\xB4\xBD\xD3";
// "采集记录无法读写" (the history), with the engine's message below it
inline constexpr const char* kHistoryFailed = "\xB2\xC9\xBC\xAF\xBC\xC7\xC2\xBC\xCE\xDE\xB7\xA8\xB6\xC1\xD0\xB4";
// "文件保存时出错", with the text "错误"
inline constexpr const char* kSaveErrorTitle = "\xCE\xC4\xBC\xFE\xB1\xA3\xB4\xE6\xCA\xB1\xB3\xF6\xB4\xED";
inline constexpr const char* kSaveErrorText = "\xB4\xED\xCE\xF3";

}  // namespace moling::collect_text
