#pragma once
// What a collection run does with every article page it has fetched (cut the
// body, spin, list the title, save, upload), and the pieces of the run that
// the steps share with it: the stage texts and the request retry rule.
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace moling {

class DocumentPort;
class HttpClient;
class WordLookup;

// Thrown to leave a run at one of its end points, after whatever that end
// point shows.
struct RunEnded {};

// One run's working set; lives on the run's thread only.
class RunContext {
 public:
  RunContext(DocumentPort& doc, HttpClient& http, WordLookup& lookup,
             const std::atomic<bool>* stopping)
      : doc_(doc), http_(http), lookup_(lookup), stopping_(stopping) {}

  DocumentPort& doc() { return doc_; }
  HttpClient& http() { return http_; }
  WordLookup& lookup() { return lookup_; }

  // Throws WindowGone once the window is closed or the program is closing,
  // so that the run touches nothing more.
  void Check() const;
  // "正在工作中,请等待...." followed by the stage digit (none for stage 0).
  void ShowStage(int stage);
  // Shows "结束" and leaves the run.
  [[noreturn]] void End();

  // The request retry rule: up to 11 attempts, one error line per failure,
  // then the network box, "结束" and the end of the run.
  void Retry(const std::function<bool()>& request, const char* errorLine);

 private:
  DocumentPort& doc_;
  HttpClient& http_;
  WordLookup& lookup_;
  const std::atomic<bool>* stopping_;
};

// The bytes after the first bodyStart up to the first bodyEnd behind it.
std::string CutBody(std::string_view page, std::string_view bodyStart, std::string_view bodyEnd);

// The file name of an article, "title.txt" (GBK): the title keeps its text but
// every character that would leave the working folder or that file systems
// refuse (/ \ : * ? " < > |, bytes below 0x20 and DEL) becomes "_". Works by GBK
// characters, so the second byte of a double-byte character is never touched.
std::string SafeFileName(std::string_view title);

// Where the article file goes: the safe name in the working folder, in the
// file system's encoding (UTF-8).
std::filesystem::path ArticleFilePath(std::string_view title);

// The body as the text file holds it: up to the first zero byte, LF as CR LF.
std::string TextModeBytes(std::string_view body);

// Writes the body in text mode. An existing file is replaced through a file
// written beside it, so a failed write never leaves it emptied or
// half-written. False when the file could not be written.
bool WriteArticleFile(const std::filesystem::path& path, std::string_view body);

// The steps for one article page (already converted when the source is
// UTF-8) and its title. May end the run (RunEnded, WindowGone).
void ArticleSteps(RunContext& run, std::string_view page, std::string title);

}  // namespace moling
