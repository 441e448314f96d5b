/*
 * Tests that a spin job started through NewSpinJob runs on the shared Workers pool and reports
 * exactly one ending through its finished or failed signal, or none once stopped. Ends records
 * those signals under a mutex, and each test waits for Workers to go idle before reading them.
 * SpinJobTest clears the SpinJobs slots before and after each test and builds a small word table.
 * Expected recomputes a job's output with SpinText so the job's result can be compared with it.
 * Spin jobs occupy a fixed set of slots that stay taken after the job ends.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>

#include "TestSupport.h"
#include "database/Database.h"
#include "runtime/Workers.h"
#include "spin/SpinJob.h"
#include "spin/SpinText.h"
#include "text/ControlText.h"
#include "text/Gbk.h"

using namespace moling;
using namespace testsupport;
using namespace std::chrono_literals;

namespace {

// How a job ended, as its signals said it, taken on the job's own thread.
class Ends {
 public:
  // The connections have no context object, so the lambdas run on whatever thread emits. The mutex
  // is needed because the test thread reads the vectors afterwards. Each Ends must outlive the
  // job's work, which is why every test calls WaitIdle before reading.
  explicit Ends(SpinJob& job) {
    QObject::connect(&job, &SpinJob::finished, [this](const std::string& spun) {
      std::lock_guard lock(m_);
      finished_.push_back(spun);
    });
    QObject::connect(&job, &SpinJob::failed, [this](SpinFailure kind, const QString& cause) {
      std::lock_guard lock(m_);
      failed_.push_back({kind, cause.toStdString()});
    });
  }
  // Returns a copy taken under the lock, so callers never iterate a vector that another thread is
  // appending to.
  std::vector<std::string> finished() const {
    std::lock_guard lock(m_);
    return finished_;
  }
  std::vector<std::pair<SpinFailure, std::string>> failed() const {
    std::lock_guard lock(m_);
    return failed_;
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> finished_;
  std::vector<std::pair<SpinFailure, std::string>> failed_;
};

class SpinJobTest : public ::testing::Test {
 protected:
  // ResetForTest frees every slot, so the 255-slot count in AtMost255JobsPerRun starts from zero
  // whatever ran before.
  void SetUp() override {
    SpinJobs::Instance().ResetForTest();
    db_ = dir_.file("db1.mdb");
    MakeDb(db_, {{"美丽", "漂亮"}, {"天气", "气候"}, {"开心", "快乐"}});
  }
  void TearDown() override {
    // Waits for idle workers before clearing slots, so no job still running outlives the reset.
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
  // The window's text (GBK with CR LF) as the job is given it.
  static QString ControlText(const std::string& gbk) { return LfText(gbk); }
  TempDir dir_;
  std::string db_;
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST_F(SpinJobTest, FinishesWithTheSpunText) {
  struct Case {
    const char* name;
    std::string text;
    bool insert;
  };
  const std::vector<Case> cases = {
      {"words", Repeat(G("美丽的天气,") + "\r\n", 300), false},
      {"keywords inserted", Repeat(G("美丽的天气,") + "\r\n", 300), true},
      {"another text", Repeat(G("开心的天气") + "\r\n", 50), false},
      {"empty text", "", false},
      {"ASCII only", "plain text\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag is a shared atomic, so the job can read it from its worker thread; here it never
    // changes.
    auto insert = std::make_shared<std::atomic<bool>>(c.insert);
    std::shared_ptr<SpinJob> job =
        NewSpinJob({.text = ControlText(c.text), .keywords = G("甲 乙"), .insertKeywords = insert, .dbPath = db_});
    ASSERT_TRUE(job);
    Ends ends(*job);
    job->Start();
    // The signals arrive from a worker thread, so ends is read only once the pool is idle.
    ASSERT_TRUE(Workers::Instance().WaitIdle(10s));
    EXPECT_EQ(ends.finished(), std::vector<std::string>{Expected(c.text, G("甲 乙"), c.insert)});
    EXPECT_TRUE(ends.failed().empty());
  }
  // Proves the insert switch changes the output, so the "keywords inserted" case checks something
  // the "words" case does not.
  EXPECT_NE(Expected(cases[1].text, G("甲 乙"), true), Expected(cases[1].text, G("甲 乙"), false));
}

TEST_F(SpinJobTest, UnreadableDatabaseFailsNamingTheFile) {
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
    std::shared_ptr<SpinJob> job = NewSpinJob({.text = ControlText(G("美丽的天气")), .dbPath = c.path});
    Ends ends(*job);
    job->Start();
    ASSERT_TRUE(Workers::Instance().WaitIdle(10s));
    EXPECT_TRUE(ends.finished().empty());
    ASSERT_EQ(ends.failed().size(), 1u);
    EXPECT_EQ(ends.failed()[0].first, SpinFailure::WordTable);
    const std::string shown = ends.failed()[0].second;
    // rfind at position 0 returning 0 means the message begins with the quoted path.
    EXPECT_EQ(shown.rfind("无法读取数据库文件“" + c.path + "”：", 0), 0u) << shown;
    EXPECT_NE(shown.find(c.reason), std::string::npos) << shown;
  }
  // A failed open of a missing path leaves no file behind.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("missing.mdb")));  // never created
}

// A job whose window closed (or the program) reports nothing at all.
TEST_F(SpinJobTest, StoppedJobReportsNothing) {
  for (const std::string& db : {db_, dir_.file("missing.mdb")}) {
    SCOPED_TRACE(db);
    std::shared_ptr<SpinJob> job = NewSpinJob({.text = ControlText(Repeat(G("美丽的天气") + "\r\n", 2000)), .dbPath = db});
    Ends ends(*job);
    // Stopping before Start silences both the valid database and the missing one, so a stop also
    // suppresses the failure report.
    job->RequestStop();
    job->Start();
    ASSERT_TRUE(Workers::Instance().WaitIdle(10s));
    EXPECT_TRUE(ends.finished().empty());
    EXPECT_TRUE(ends.failed().empty());
  }
}

TEST_F(SpinJobTest, AtMost255JobsPerRun) {
  for (int i = 0; i < SpinJobs::kSlots; ++i) {
    std::shared_ptr<SpinJob> job = NewSpinJob({.text = QString::number(i), .dbPath = db_});
    ASSERT_TRUE(job) << "job " << i;
    job->Start();
  }
  EXPECT_EQ(SpinJobs::Instance().Used(), 255);
  EXPECT_EQ(SpinJobs::Instance().Slot(254)->Params().text, QStringLiteral("254"));
  ASSERT_TRUE(Workers::Instance().WaitIdle(10s));

  // Finished jobs keep their slots: a further click does nothing at all.
  EXPECT_FALSE(NewSpinJob({.text = QStringLiteral("more"), .dbPath = db_}));
  EXPECT_EQ(SpinJobs::Instance().Used(), 255);
}

}  // namespace
