#include "document/ui/DocumentBridge.h"

#include <QPointer>

#include "document/ui/ControlText.h"
#include "document/ui/DocumentWindow.h"
#include "document/ui/TextHistory.h"
#include "shell/Workers.h"
#include "shell/ui/Boxes.h"
#include "shell/ui/Invoker.h"
#include "text/Gbk.h"

namespace moling {

namespace {

// The window as a worker sees it: every control access is handed over to the
// UI thread; a window that is gone turns every hand-over into WindowGone.
class DocumentBridge : public DocumentPort {
 public:
  DocumentBridge(DocumentWindow* window, std::shared_ptr<CollectionRules> rules, std::string keywords,
                 std::shared_ptr<std::atomic<bool>> alive, std::shared_ptr<std::atomic<bool>> insertKeywordsFlag)
      : window_(window),
        rules_(std::move(rules)),
        keywords_(std::move(keywords)),
        alive_(std::move(alive)),
        insertKeywordsFlag_(std::move(insertKeywordsFlag)) {}

  std::string Text() override {
    // Only the read runs on the UI thread; the conversion runs here.
    QString text;
    OnUi([&](DocumentWindow* f) { text = f->textEdit->toPlainText(); });
    return CrLfGbk(std::move(text));
  }
  void SetText(const std::string& text) override {
    // Convert and lay out on the worker: only the swap runs on the UI thread.
    TextHistory::Look look;
    OnUi([&](DocumentWindow* f) { look = f->History().CurrentLook(); });
    std::unique_ptr<QTextDocument> doc = TextHistory::Build(LfText(text), look);
    OnUi([&](DocumentWindow* f) { f->History().Replace(std::move(doc)); });
  }
  void SetTextEnabled(bool enabled) override {
    OnUi([&](DocumentWindow* f) { f->textEdit->setEnabled(enabled); });
  }
  void AppendLine(const std::string& line) override {
    OnUi([&](DocumentWindow* f) { f->AppendLineGbk(line); });
  }
  void SetStatus(const std::string& status) override {
    OnUi([&](DocumentWindow* f) { f->statusLabel->setText(FromGbk(status)); });
  }
  std::string SelectedCategoryItem() override {
    std::string out;
    OnUi([&](DocumentWindow* f) { out = f->SelectedCategoryItem(); });
    return out;
  }
  std::string InterfaceAddress() override {
    std::string out;
    OnUi([&](DocumentWindow* f) { out = f->InterfaceAddress(); });
    return out;
  }
  void ShowMessage(const std::string& title, const std::string& text) override {
    // Modal to this document window only: the others keep working meanwhile.
    OnUi([&](DocumentWindow* f) { Ui().OwnedBy(f, FromGbk(title), FromGbk(text)); });
  }
  bool InsertKeywordsChecked() const override { return insertKeywordsFlag_->load(); }
  std::string Keywords() const override { return keywords_; }
  CollectionRules& Rules() override { return *rules_; }
  bool Alive() const override { return alive_->load() && !Workers::Instance().Stopping().load(); }

 private:
  template <class F>
  void OnUi(F&& op) {
    if (!Alive()) throw WindowGone();
    Invoker::Instance().Call([&] {
      DocumentWindow* f = window_.data();
      if (!f || !alive_->load()) throw WindowGone();
      op(f);
    });
  }

  QPointer<DocumentWindow> window_;
  std::shared_ptr<CollectionRules> rules_;
  const std::string keywords_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::shared_ptr<std::atomic<bool>> insertKeywordsFlag_;
};

}  // namespace

std::shared_ptr<DocumentPort> MakeDocumentBridge(DocumentWindow* window, std::shared_ptr<CollectionRules> rules,
                                                 std::string keywords, std::shared_ptr<std::atomic<bool>> alive,
                                                 std::shared_ptr<std::atomic<bool>> insertKeywordsFlag) {
  return std::make_shared<DocumentBridge>(window, std::move(rules), std::move(keywords), std::move(alive),
                                          std::move(insertKeywordsFlag));
}

}  // namespace moling
