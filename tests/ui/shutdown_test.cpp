// Closing the program releases workers waiting on a hand-over.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "UiTestSupport.h"
#include "spin/DocumentPort.h"
#include "document/ui/DocumentWindow.h"
#include "runtime/Workers.h"
#include "widgets/Invoker.h"

using namespace moling;

TEST(Shutdown, WaitingWorkerIsReleasedNotDeadlocked) {
  testsupport::FakeBoxes boxes;
  DocumentWindow doc;
  auto port = doc.Port();
  std::atomic<int> calls{0};
  std::atomic<bool> released{false};
  Workers::Instance().Start([&, port] {
    try {
      for (;;) {
        port->SetTextEnabled(true);
        ++calls;
      }
    } catch (const WindowGone&) {
      released = true;
    }
  });
  ASSERT_TRUE(testsupport::WaitFor([&] { return calls > 3; }));
  // The event loop has stopped (the main window was closed): no more events
  // are processed while the program ends.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  Workers::Instance().RequestStop();
  Invoker::Instance().Shutdown();
  EXPECT_TRUE(Workers::Instance().WaitIdle(std::chrono::seconds(5)));
  EXPECT_TRUE(released);
  EXPECT_FALSE(port->Alive());
  EXPECT_THROW(port->Text(), WindowGone);
}
