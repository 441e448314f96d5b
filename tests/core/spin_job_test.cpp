#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "TestSupport.h"
#include "database/Database.h"
#include "runtime/Workers.h"
#include "spin/SpinJob.h"
#include "text/Gbk.h"
#include "spin/SpinText.h"
#include "text/Gbk.h"

using namespace moling;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// A document window as the job sees it. Every hand-over is logged; once the
// window is closed a hand-over throws WindowGone, as the real one does, and
// is logged as a touch after closing.
class FakeWindow : public DocumentPort {
 public:
  explicit FakeWindow(std::string text, std::string keywords = "")
      : text_(std::move(text)), keywords_(std::move(keywords)) {}

  std::string Text() override {
    std::unique_lock lock(m_);
    Log(lock, "Text");
    ++reads_;
    cv_.notify_all();
    std::string t = text_;
    if (holdRead_ == reads_) {
      // Wait here until the test lets this read finish (or closes the window).
      cv_.wait(lock, [this] { return !holdRead_ || !alive_; });
      if (!alive_) throw WindowGone();
    }
    if (closeAfterRead_) alive_ = false;
    return t;
  }
  void SetText(const std::string& text) override {
    std::unique_lock lock(m_);
    Log(lock, "SetText");
    text_ = text;
    setTexts_.push_back(text);
    cv_.notify_all();
  }
  void SetTextEnabled(bool enabled) override {
    std::unique_lock lock(m_);
    Log(lock, enabled ? "Enable" : "Disable");
    enabled_ = enabled;
  }
  void ShowMessage(const std::string& title, const std::string& text) override {
    std::unique_lock lock(m_);
    Log(lock, "ShowMessage");
    messages_.push_back(title + "|" + text);
  }

  bool InsertKeywordsChecked() const override {
    ++switchReads_;
    return insert_.load();
  }
  std::string Keywords() const override { return keywords_; }
  bool Alive() const override {
    std::lock_guard lock(m_);
    return alive_;
  }

  // --- test side ---
  void SetInsert(bool on) { insert_ = on; }
  void HoldRead(int n) {
    std::lock_guard lock(m_);
    holdRead_ = n;
  }
  void ReleaseRead() {
    std::lock_guard lock(m_);
    holdRead_ = 0;
    cv_.notify_all();
  }
  void Close() {
    std::lock_guard lock(m_);
    alive_ = false;
    cv_.notify_all();
  }
  void CloseAfterRead() {
    std::lock_guard lock(m_);
    closeAfterRead_ = true;
  }
  void FailReads() {
    std::lock_guard lock(m_);
    failReads_ = true;
  }
  void Replace(std::string text) {
    std::lock_guard lock(m_);
    text_ = std::move(text);
  }
  bool WaitReads(int n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 10s, [&] { return reads_ >= n; });
  }
  bool WaitSets(size_t n) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, 10s, [&] { return setTexts_.size() >= n; });
  }
  std::string text() const {
    std::lock_guard lock(m_);
    return text_;
  }
  bool enabled() const {
    std::lock_guard lock(m_);
    return enabled_;
  }
  std::vector<std::string> log() const {
    std::lock_guard lock(m_);
    return log_;
  }
  std::vector<std::string> setTexts() const {
    std::lock_guard lock(m_);
    return setTexts_;
  }
  int touchedAfterClose() const {
    std::lock_guard lock(m_);
    return touchedAfterClose_;
  }
  int switchReads() const { return switchReads_.load(); }
  std::vector<std::string> messages() const {
    std::lock_guard lock(m_);
    return messages_;
  }

 private:
  void Log(std::unique_lock<std::mutex>&, const char* what) {
    if (!alive_) {
      ++touchedAfterClose_;
      throw WindowGone();
    }
    if (failReads_ && std::string(what) == "Text") throw std::runtime_error("read failed");
    log_.push_back(what);
  }

  mutable std::mutex m_;
  std::condition_variable cv_;
  std::string text_;
  const std::string keywords_;
  bool enabled_ = true;
  bool alive_ = true;
  bool closeAfterRead_ = false;
  bool failReads_ = false;
  int holdRead_ = 0;
  int reads_ = 0;
  std::vector<std::string> messages_;
  int touchedAfterClose_ = 0;
  std::vector<std::string> log_;
  std::vector<std::string> setTexts_;
  std::atomic<bool> insert_{false};
  mutable std::atomic<int> switchReads_{0};
};

class SpinJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SpinJobs::Instance().ResetForTest();
    db_ = dir_.file("db1.mdb");
    MakeDb(db_, {{"美丽", "漂亮"}, {"天气", "气候"}, {"开心", "快乐"}});
  }
  void TearDown() override {
    EXPECT_TRUE(Workers::Instance().WaitIdle(10s));
    SpinJobs::Instance().ResetForTest();
  }
  // What a job makes of text: the reference path from a fresh random state.
  std::string Expected(const std::string& text, const std::string& keywords, bool insert) {
    DbConnection q(db_);
    DbLookup lookup(q);
    ResetSpinRandom();
    return SpinText(text, keywords, [insert] { return insert; }, lookup);
  }
  TempDir dir_;
  std::string db_;
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(SpinJobTest, ReplacesTheTextAndEnablesItAgain) {
  struct Case {
    const char* name;
    std::string text;
    bool insert;
    int found;  // words found, each one a read of the check box
  };
  const std::vector<Case> cases = {
      {"words", Repeat(G("美丽的天气,") + "\r\n", 300), false, 600},
      {"keywords inserted", Repeat(G("美丽的天气,") + "\r\n", 300), true, 600},
      {"empty text", "", false, 0},
      {"ASCII only", "plain text\r\n", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = std::make_shared<FakeWindow>(c.text, G("甲 乙"));
    w->SetInsert(c.insert);
    ASSERT_TRUE(StartSpinJob(w, db_));
    ASSERT_TRUE(Workers::Instance().WaitIdle(10s));
    EXPECT_EQ(w->text(), Expected(c.text, G("甲 乙"), c.insert));
    EXPECT_TRUE(w->enabled());
    EXPECT_EQ(w->log(), (std::vector<std::string>{"Disable", "Text", "SetText", "Enable"}));
    EXPECT_EQ(w->switchReads(), c.found);
  }
  EXPECT_NE(Expected(cases[1].text, G("甲 乙"), true), Expected(cases[1].text, G("甲 乙"), false));
}

TEST_F(SpinJobTest, UnreadableDatabaseIsShownAndLeavesTheTextAsItWas) {
  const std::string text = G("美丽的天气");
  const std::string folder = dir_.file("folder.mdb");
  std::filesystem::create_directory(folder);
  const std::string junk = dir_.file("junk.mdb");
  WriteFile(junk, std::string(4096, 'x'));
  // A table that cannot be read whole would spin nothing and look like success.
  const std::string damaged = dir_.file("damaged.mdb");
  MakeDamagedWordTable(damaged);
  struct Case {
    std::string path;
    std::string reason;  // UTF-8
  };
  const std::vector<Case> cases = {
      {dir_.file("missing.mdb"), "文件不存在"},
      {folder, "不是数据库文件"},
      {junk, "文件无法打开，或不是可用的词库数据库"},
      {damaged, "malformed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto w = std::make_shared<FakeWindow>(text);
    ASSERT_TRUE(StartSpinJob(w, c.path));
    ASSERT_TRUE(Workers::Instance().WaitIdle(10s));
    EXPECT_EQ(w->text(), text);
    EXPECT_TRUE(w->enabled());
    EXPECT_EQ(w->log(), std::vector<std::string>{"ShowMessage"});  // the text is never touched
    ASSERT_EQ(w->messages().size(), 1u);
    const std::string shown = GbkToUtf8(w->messages()[0]);
    EXPECT_EQ(shown.rfind("错误|无法读取数据库文件“" + c.path + "”：", 0), 0u) << shown;
    EXPECT_NE(shown.find(c.reason), std::string::npos) << shown;
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.file("missing.mdb")));  // never created
}

TEST_F(SpinJobTest, OtherFailureKeepsTheTextAndEnablesIt) {
  auto w = std::make_shared<FakeWindow>(G("美丽"));
  w->FailReads();
  ASSERT_TRUE(StartSpinJob(w, db_));
  ASSERT_TRUE(Workers::Instance().WaitIdle(10s));
  EXPECT_EQ(w->text(), G("美丽"));
  EXPECT_TRUE(w->enabled());
  EXPECT_EQ(w->log(), (std::vector<std::string>{"Disable", "Enable"}));
}

// Two jobs on one window each replace the whole text with what they made of
// the text they read; the one that finishes last decides.
TEST_F(SpinJobTest, TwoJobsOnOneWindowLastOneWins) {
  const std::string first = Repeat(G("美丽"), 50), second = Repeat(G("天气"), 50);
  auto w = std::make_shared<FakeWindow>(first);
  w->HoldRead(1);
  ASSERT_TRUE(StartSpinJob(w, db_));
  ASSERT_TRUE(w->WaitReads(1));  // the first job has read and waits
  w->Replace(second);
  ASSERT_TRUE(StartSpinJob(w, db_));
  ASSERT_TRUE(w->WaitSets(1));  // the second job finished first
  EXPECT_EQ(w->text(), Expected(second, "", false));
  w->ReleaseRead();
  ASSERT_TRUE(Workers::Instance().WaitIdle(10s));
  EXPECT_EQ(w->setTexts(), (std::vector<std::string>{Expected(second, "", false), Expected(first, "", false)}));
  EXPECT_EQ(w->text(), Expected(first, "", false));
  EXPECT_TRUE(w->enabled());
}

TEST_F(SpinJobTest, WindowClosedMidJobTouchesNothingMore) {
  const std::string text = Repeat(G("美丽的天气") + "\r\n", 2000);
  {
    SCOPED_TRACE("closed while the text is read");
    auto w = std::make_shared<FakeWindow>(text);
    w->HoldRead(1);
    ASSERT_TRUE(StartSpinJob(w, db_));
    ASSERT_TRUE(w->WaitReads(1));
    w->Close();
    ASSERT_TRUE(Workers::Instance().WaitIdle(10s));
    EXPECT_EQ(w->touchedAfterClose(), 0);
    EXPECT_EQ(w->text(), text);
    EXPECT_EQ(w->log(), (std::vector<std::string>{"Disable", "Text"}));
  }
  {
    SCOPED_TRACE("closed while spinning");
    auto w = std::make_shared<FakeWindow>(text);
    w->CloseAfterRead();
    ASSERT_TRUE(StartSpinJob(w, db_));
    ASSERT_TRUE(Workers::Instance().WaitIdle(10s));
    EXPECT_EQ(w->touchedAfterClose(), 0);
    EXPECT_EQ(w->text(), text);
    EXPECT_EQ(w->log(), (std::vector<std::string>{"Disable", "Text"}));
  }
  {
    SCOPED_TRACE("closed before the job ran");
    auto w = std::make_shared<FakeWindow>(text);
    w->Close();
    ASSERT_TRUE(StartSpinJob(w, db_));
    ASSERT_TRUE(Workers::Instance().WaitIdle(10s));
    EXPECT_EQ(w->touchedAfterClose(), 0);
    EXPECT_TRUE(w->log().empty());
  }
}

TEST_F(SpinJobTest, AtMost255JobsPerRun) {
  std::vector<std::shared_ptr<FakeWindow>> windows;
  for (int i = 0; i < SpinJobs::kSlots; ++i) {
    windows.push_back(std::make_shared<FakeWindow>(""));
    ASSERT_TRUE(StartSpinJob(windows.back(), db_)) << "job " << i;
  }
  EXPECT_EQ(SpinJobs::Instance().Used(), 255);
  EXPECT_EQ(SpinJobs::Instance().Slot(254)->OwnerDocument, windows.back());
  ASSERT_TRUE(Workers::Instance().WaitIdle(10s));
  EXPECT_EQ(windows.back()->log().size(), 4u);  // the 255th job ran

  // Finished jobs keep their slots: a further click does nothing at all.
  auto extra = std::make_shared<FakeWindow>(G("美丽"));
  EXPECT_FALSE(StartSpinJob(extra, db_));
  ASSERT_TRUE(Workers::Instance().WaitIdle(10s));
  EXPECT_TRUE(extra->log().empty());
  EXPECT_EQ(extra.use_count(), 1);  // no job holds the window
}

}  // namespace
