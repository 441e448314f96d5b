#include "collect/ArticleSteps.h"

#include "collect/CollectTexts.h"
#include "document/CollectionRules.h"
#include "document/DocumentPort.h"
#include "document/ReplaceFile.h"
#include "document/Upload.h"
#include "spin/SpinText.h"
#include "text/Gbk.h"
#include "text/TextPrims.h"

namespace moling {

using namespace collect_text;

void RunContext::Check() const {
  if ((stopping_ && stopping_->load()) || !doc_.Alive()) throw WindowGone();
}

void RunContext::ShowStage(int stage) {
  Check();
  std::string text = kWorking;
  if (stage > 0) text += static_cast<char>('0' + stage);
  doc_.SetStatus(text);
}

void RunContext::End() {
  Check();
  doc_.SetStatus(kEnd);
  throw RunEnded{};
}

void RunContext::Retry(const std::function<bool()>& request, const char* errorLine) {
  constexpr int kMaxAttempts = 11;
  for (int failed = 0;;) {
    Check();
    if (request()) return;
    // A request cut short by the program closing is no network failure.
    Check();
    ++failed;
    doc_.AppendLine(errorLine);
    if (failed >= kMaxAttempts) {
      doc_.ShowMessage(kNoticeTitle, kCheckNetwork);
      End();
    }
  }
}

std::string CutBody(std::string_view page, std::string_view bodyStart, std::string_view bodyEnd) {
  const long pb = TextPos(page, bodyStart);
  const long len = static_cast<long>(page.size());
  const std::string rest = TextCopy(page, pb + static_cast<long>(bodyStart.size()), len);
  const long pz = TextPos(rest, bodyEnd);
  return TextCopy(rest, 1, pz - 1);
}

namespace {

bool IsGbkLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }
bool IsGbkTrail(unsigned char c) { return c >= 0x40 && c <= 0xFE && c != 0x7F; }

bool Refused(unsigned char c) {
  switch (c) {
    case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      return c < 0x20 || c == 0x7F;
  }
}

}  // namespace

std::string SafeFileName(std::string_view title) {
  std::string out;
  out.reserve(title.size() + 4);
  for (size_t i = 0; i < title.size(); ++i) {
    const auto c = static_cast<unsigned char>(title[i]);
    if (IsGbkLead(c) && i + 1 < title.size() && IsGbkTrail(static_cast<unsigned char>(title[i + 1]))) {
      out += title[i];
      out += title[++i];
    } else {
      out += Refused(c) ? '_' : title[i];
    }
  }
  out += ".txt";
  return out;
}

std::filesystem::path ArticleFilePath(std::string_view title) {
  // A bare name: the file always lands in the working folder.
  return std::filesystem::path(GbkToUtf8(SafeFileName(title)));
}

std::string TextModeBytes(std::string_view body) {
  const size_t zero = body.find('\0');
  if (zero != std::string_view::npos) body = body.substr(0, zero);
  std::string out;
  out.reserve(body.size() + body.size() / 32);
  size_t from = 0;
  for (size_t lf; (lf = body.find('\n', from)) != std::string_view::npos; from = lf + 1) {
    out.append(body.substr(from, lf - from));
    out += "\r\n";
  }
  out.append(body.substr(from));
  return out;
}

bool WriteArticleFile(const std::filesystem::path& path, std::string_view body) {
  return ReplaceFile(path, TextModeBytes(body), WhenFolderLocked::Fail);
}

void ArticleSteps(RunContext& run, std::string_view page, std::string title) {
  DocumentPort& doc = run.doc();
  CollectionRules& rules = doc.Rules();

  std::string body = CutBody(page, rules.get(CollectionRules::BodyStart),
                             rules.get(CollectionRules::BodyEnd));

  if (rules.get(CollectionRules::SpinAfterCollect)) {
    const std::string keywords = doc.Keywords();
    const std::function<bool()> insert = [&rules] {
      return rules.get(CollectionRules::InsertKeywords);
    };
    run.Check();
    body = SpinText(body, keywords, insert, run.lookup());
    run.Check();
    title = SpinText(title, keywords, insert, run.lookup());
  }

  run.Check();
  doc.AppendLine(title);

  if (rules.get(CollectionRules::SaveAfterCollect)) {
    run.Check();
    if (!WriteArticleFile(ArticleFilePath(title), body)) {
      doc.ShowMessage(kSaveErrorTitle, kSaveErrorText);
      throw RunEnded{};
    }
  }

  run.ShowStage(7);

  if (rules.get(CollectionRules::UploadAfterCollect)) {
    run.Check();
    const std::string category = CategoryValue(doc.SelectedCategoryItem());
    const std::string form = UploadBody(title, body, category);
    // An empty or partial address fails in the client: the retry rule.
    const std::string address = doc.InterfaceAddress();
    run.Retry([&] { return SendUpload(run.http(), address, form); }, kUploadError);
  }
}

}  // namespace moling
