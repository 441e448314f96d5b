#include "document/ui/DocumentBridge.h"

#include <QPointer>
#include <QTimer>

#include <mutex>
#include <vector>

#include <QCoreApplication>

#include "document/ui/ControlText.h"
#include "document/ui/DocumentWindow.h"
#include "document/ui/TextHistory.h"
#include "runtime/Workers.h"
#include "widgets/Boxes.h"
#include "widgets/Invoker.h"
#include "text/Gbk.h"

namespace moling {

namespace {

// The window as the spin job sees it: every control access is handed over to
// the UI thread; a window that is gone turns every hand-over into WindowGone.
class DocumentBridge : public DocumentPort {
 public:
  DocumentBridge(DocumentWindow* window, std::string keywords, std::shared_ptr<std::atomic<bool>> alive,
                 std::shared_ptr<std::atomic<bool>> insertKeywordsFlag)
      : window_(window),
        keywords_(std::move(keywords)),
        alive_(std::move(alive)),
        insertKeywordsFlag_(std::move(insertKeywordsFlag)) {}

  std::string Text() override {
    // Only the read runs on the UI thread; the conversion runs here.
    QString text;
    OnUi([&](DocumentWindow* f) { text = f->PlainText(); });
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
    OnUi([&](DocumentWindow* f) { f->SetTextEnabled(enabled); });
  }
  void ShowMessage(const std::string& title, const std::string& text) override {
    // Modal to this document window only: the others keep working meanwhile,
    // and the job waits here, off the UI thread, until it is closed.
    if (!Alive()) throw WindowGone();
    Invoker::Instance().Await([&](Invoker::Answer closed) {
      DocumentWindow* f = window_.data();
      if (!f || !alive_->load()) throw WindowGone();
      Ui().OwnedBy(f, FromGbk(title), FromGbk(text), std::move(closed));
    });
  }
  bool InsertKeywordsChecked() const override { return insertKeywordsFlag_->load(); }
  std::string Keywords() const override { return keywords_; }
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
  const std::string keywords_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::shared_ptr<std::atomic<bool>> insertKeywordsFlag_;
};

// A run's events on their way to the window. Lines and status texts are
// queued and shown together at most every kShowEveryMs, so a fast run
// neither floods the window nor waits for it. A box and the run's end show
// what is queued first, so the order stays as the run made it; only they
// make the run wait for the UI thread.
class WindowRunEvents : public CollectionEvents {
 public:
  WindowRunEvents(DocumentWindow* window, std::shared_ptr<std::atomic<bool>> alive)
      : window_(window), alive_(std::move(alive)) {
    outbox_->window = window;
  }

  void Line(const std::string& line) override {
    Queue([&](Outbox& o) { o.lines.push_back(line); });
  }
  void Status(const std::string& status) override {
    Queue([&](Outbox& o) {
      o.status = status;
      o.hasStatus = true;
    });
  }
  void Counts(const RunProgress&) override {
    Queue([](Outbox&) {});
  }
  void Box(RunBox, const std::string& title, const std::string& text) override {
    // Modal to this document window only: the others keep working meanwhile,
    // and the run waits here, off the UI thread, until it is closed (closing
    // the window closes it too).
    if (!Listening()) return;
    try {
      Invoker::Instance().Await([&](Invoker::Answer closed) {
        DocumentWindow* f = window_.data();
        if (!f || !alive_->load()) return closed();
        Show(f, *outbox_);
        Ui().OwnedBy(f, FromGbk(title), FromGbk(text), std::move(closed));
      });
    } catch (const WindowGone&) {
    }
  }
  void Ended(const std::string&) override {
    OnUi([](DocumentWindow*) {});
  }
  // The run lets go of its events only once its progress reads as ended: the
  // window then shows the end (the buttons, the summary).
  ~WindowRunEvents() override {
    Invoker::Instance().Post([outbox = outbox_] {
      if (outbox->window) outbox->window->UpdateRunControls();
    });
  }
  bool Listening() const override { return alive_->load() && !Workers::Instance().Stopping().load(); }

 private:
  static constexpr int kShowEveryMs = 40;

  struct Outbox {
    QPointer<DocumentWindow> window;  // set and read on the UI thread only
    std::mutex m;
    std::vector<std::string> lines;
    std::string status;
    bool hasStatus = false;
    bool posted = false;
  };

  template <class F>
  void Queue(F&& add) {
    if (!Listening()) return;
    bool post;
    {
      std::lock_guard lock(outbox_->m);
      add(*outbox_);
      post = !std::exchange(outbox_->posted, true);
    }
    if (!post) return;
    // Only shared pointers cross threads; the window is looked at on the UI
    // thread alone.
    Invoker::Instance().Post([outbox = outbox_, alive = alive_] {
      if (!outbox->window) return;
      QTimer::singleShot(kShowEveryMs, outbox->window.data(), [outbox, alive] {
        if (outbox->window && alive->load()) Show(outbox->window.data(), *outbox);
      });
    });
  }

  // On the UI thread.
  static void Show(DocumentWindow* f, Outbox& o) {
    std::vector<std::string> lines;
    std::string status;
    bool hasStatus;
    {
      std::lock_guard lock(o.m);
      lines.swap(o.lines);
      status.swap(o.status);
      hasStatus = std::exchange(o.hasStatus, false);
      o.posted = false;
    }
    for (const std::string& line : lines) f->AppendLineGbk(line);
    if (hasStatus) f->SetStatusText(FromGbk(status));
    f->UpdateRunControls();
  }

  // Waits for the UI thread; nothing happens once the window is gone.
  template <class F>
  void OnUi(F&& op) {
    if (!Listening()) return;
    try {
      Invoker::Instance().Call([&] {
        DocumentWindow* f = window_.data();
        if (!f || !alive_->load()) return;
        Show(f, *outbox_);
        op(f);
      });
    } catch (const WindowGone&) {
    }
  }

  QPointer<DocumentWindow> window_;
  std::shared_ptr<std::atomic<bool>> alive_;
  std::shared_ptr<Outbox> outbox_ = std::make_shared<Outbox>();
};

}  // namespace

std::shared_ptr<DocumentPort> MakeDocumentBridge(DocumentWindow* window, std::string keywords,
                                                 std::shared_ptr<std::atomic<bool>> alive,
                                                 std::shared_ptr<std::atomic<bool>> insertKeywordsFlag) {
  return std::make_shared<DocumentBridge>(window, std::move(keywords), std::move(alive),
                                          std::move(insertKeywordsFlag));
}

std::shared_ptr<CollectionEvents> MakeRunEvents(DocumentWindow* window, std::shared_ptr<std::atomic<bool>> alive) {
  return std::make_shared<WindowRunEvents>(window, std::move(alive));
}

}  // namespace moling
