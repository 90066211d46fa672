// The external requests on a private bus of the test's own (never the
// session's), through the command another program would use, and the socket
// fallback when there is no bus.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <string>

#include <gtest/gtest.h>

#include "shell/external_requests.h"
#include "shell/single_instance.h"
#include "support/private_bus.h"
#include "support/test_home.h"

namespace {
using zorcam::testing::PrivateBus;
using zorcam::testing::MakeTempDir;

// A fresh fixture is built for each test, so each test has its own PrivateBus and a name owned in
// one test never carries over to the next. SetUp stops a test at once when that daemon is not
// ready.
class ExternalRequestsTest : public ::testing::Test {
 protected:
  using ExternalHandlers = shell::ExternalHandlers;

  // processEvents needs a QCoreApplication. One is made once for the whole suite and never
  // deleted. argc and argv are static because the application keeps referring to them for as long
  // as it lives.
  static void SetUpTestSuite() {
    if (!QCoreApplication::instance()) {
      static int argc = 1;
      static char name[] = "external_requests_test";
      static char* argv[] = {name, nullptr};
      new QCoreApplication(argc, argv);
    }
  }
  void SetUp() override { ASSERT_TRUE(bus_.ready()) << "dbus-daemon did not start"; }

  // The first lambda counts show requests and the second counts stop requests, as the expectations
  // on shows_ and stops_ in the tests confirm.
  ExternalHandlers Counting() {
    return {[this] { ++shows_; }, [this] { ++stops_; }};
  }
  // Runs `work` on another thread while this thread serves Qt's events, until
  // it ends (or 10 s pass).
  template <typename T>
  T WhileServing(std::function<T()> work) {
    // work runs on its own thread because dbus-send and SendExternalRequest block until a reply
    // comes. The service only answers while this thread processes Qt events, so blocking here
    // would wait out the reply timeout.
    auto result = std::async(std::launch::async, std::move(work));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each round checks the future without waiting, then serves events for up to 20 ms. A reply
    // therefore reaches the worker within about one round.
    while (result.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    // Once the 10 s deadline has passed, get() still blocks until work ends, but no events are
    // served any more.
    return result.get();
  }
  // dbus-send exits with 0 only on a method reply. An error reply or a timeout makes std::system
  // return non-zero, which is how the tests detect refused or unowned methods.
  int SendCommand(const std::string& method) {
    std::string command = "dbus-send --bus=" + bus_.address() +
                          " --print-reply --reply-timeout=5000 --dest=com.corvane.Zorcam /com/corvane/Zorcam "
                          "com.corvane.Zorcam.ToolBar." + method + " > /dev/null 2>&1";
    // command is captured by value so the worker thread has its own copy.
    return WhileServing<int>([command] { return std::system(command.c_str()); });
  }

  PrivateBus bus_;
  std::atomic<int> shows_{0};
  std::atomic<int> stops_{0};
};

TEST_F(ExternalRequestsTest, OtherProgramsShowAndStopThroughTheBus) {
  shell::ExternalRequests requests;
  ASSERT_TRUE(requests.Start(Counting(), bus_.address())) << requests.Error();
  // The counters are read as soon as the command returns, so the test relies on the handler having
  // run on this thread before the reply let dbus-send exit.
  EXPECT_EQ(SendCommand("StopRecording"), 0);
  EXPECT_EQ(stops_, 1);
  EXPECT_EQ(shows_, 0);
  EXPECT_EQ(SendCommand("Show"), 0);
  EXPECT_EQ(shows_, 1);
  // Our own sender takes the same road.
  std::string address = bus_.address();
  // address is copied into the lambda, which runs on the worker thread.
  EXPECT_TRUE(WhileServing<bool>([address] { return shell::SendExternalRequest("StopRecording", address); }));
  EXPECT_EQ(stops_, 2);
}

TEST_F(ExternalRequestsTest, UnknownMethodsAndASecondOwnerAreRefused) {
  shell::ExternalRequests requests;
  ASSERT_TRUE(requests.Start(Counting(), bus_.address())) << requests.Error();
  // An unknown method gets an error reply, so dbus-send fails and no handler is called.
  EXPECT_NE(SendCommand("Quit"), 0);
  EXPECT_EQ(shows_ + stops_, 0);

  shell::ExternalRequests second;
  // While the first service holds the bus name, a second Start on the same bus returns false and
  // gives the reason in Error().
  EXPECT_FALSE(second.Start(Counting(), bus_.address()));
  EXPECT_NE(second.Error().find("owned by another process"), std::string::npos) << second.Error();
  // The first still answers.
  EXPECT_EQ(SendCommand("Show"), 0);
  EXPECT_EQ(shows_, 1);
}

TEST_F(ExternalRequestsTest, StoppedServiceFreesTheName) {
  {
    shell::ExternalRequests requests;
    ASSERT_TRUE(requests.Start(Counting(), bus_.address())) << requests.Error();
  }
  // requests is destroyed at the end of the block, after which Show finds no owner. The next Start
  // can take the name again.
  EXPECT_NE(SendCommand("Show"), 0);
  shell::ExternalRequests next;
  EXPECT_TRUE(next.Start(Counting(), bus_.address())) << next.Error();
}

TEST_F(ExternalRequestsTest, WithoutABusTheSocketCarriesTheRequest) {
  std::string folder = MakeTempDir("run").string();
  // This path is inside a fresh, empty folder, so no bus can be reached there. SendExternalRequest
  // then tries the SingleInstance socket in that same folder.
  std::string noBus = "unix:path=" + folder + "/no-such-bus";
  shell::ExternalRequests requests;
  EXPECT_FALSE(requests.Start(Counting(), noBus));
  EXPECT_NE(requests.Error().find("no session bus"), std::string::npos) << requests.Error();

  shell::SingleInstance instance(folder);
  ASSERT_TRUE(instance.Acquire());
  ASSERT_TRUE(instance.Listen({{shell::kStopRecordingRequest, [this] { ++stops_; }}}));
  std::string error;
  EXPECT_TRUE(shell::SendExternalRequest("StopRecording", noBus, folder, &error)) << error;
  EXPECT_EQ(stops_, 1);
  // Nobody handles "show" here: reported, not taken for success.
  EXPECT_FALSE(shell::SendExternalRequest("Show", noBus, folder, &error));
  EXPECT_NE(error.find("unknown"), std::string::npos) << error;
  // A method with no matching request fails on the socket route too.
  EXPECT_FALSE(shell::SendExternalRequest("Reboot", noBus, folder, &error));
}

TEST_F(ExternalRequestsTest, AToolBarOffTheBusIsReachedThroughItsSocket) {
  // The bus runs but nobody owns the name: the socket is tried next.
  std::string folder = MakeTempDir("run").string();
  shell::SingleInstance instance(folder);
  ASSERT_TRUE(instance.Acquire());
  ASSERT_TRUE(instance.Listen({{shell::kShowRequest, [this] { ++shows_; }}}));
  std::string address = bus_.address();
  std::string error;
  EXPECT_TRUE(WhileServing<bool>([&] { return shell::SendExternalRequest("Show", address, folder, &error); })) << error;
  EXPECT_EQ(shows_, 1);
  instance.Release();
  // After Release the socket no longer answers either, so both routes fail and the error says so.
  EXPECT_FALSE(WhileServing<bool>([&] { return shell::SendExternalRequest("Show", address, folder, &error); }));
  EXPECT_NE(error.find("no instance answers"), std::string::npos) << error;
}

}  // namespace
