// Closing the program releases a run waiting for a box's answer.
#include <gtest/gtest.h>

#include <atomic>

#include "TestSupport.h"
#include "UiTestSupport.h"
#include "collect/CollectionJob.h"
#include "document/ui/DocumentWindow.h"
#include "runtime/Workers.h"
#include "text/Gbk.h"

using namespace moling;

namespace {

// Boxes nobody ever closes.
class UnansweredBoxes : public testsupport::FakeBoxes {
 public:
  void OwnedBy(QWidget*, const QString& title, const QString& text, std::function<void()>) override {
    calls.push_back({"owned", title, text});
  }
};

}  // namespace

TEST(Shutdown, WaitingRunIsReleasedNotDeadlocked) {
  UnansweredBoxes boxes;
  testsupport::TempDir work;
  DocumentWindow doc{Workplace(work.path())};
  std::shared_ptr<CollectionEvents> events = doc.RunEvents();
  std::atomic<bool> released{false};
  Workers::Instance().Start([events, &released] {
    events->Box(RunBox::kNetwork, Utf8ToGbk("提示"), Utf8ToGbk("请查询网络是否畅通"));
    released = true;
  });
  ASSERT_TRUE(testsupport::WaitFor([&] { return !boxes.Of("owned").empty(); }));
  // The event loop has stopped (the main window was closed): no more events
  // are processed while the program ends, and nobody answers.
  EXPECT_FALSE(released);
  Workers::Instance().RequestStop();
  EXPECT_TRUE(Workers::Instance().WaitIdle(std::chrono::seconds(5)));
  EXPECT_TRUE(released);
  EXPECT_FALSE(events->Listening());
}
