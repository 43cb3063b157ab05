// The version refresh against a local HTTP service.
#include <gtest/gtest.h>

#include <asio/use_future.hpp>
#include <atomic>
#include <future>

#include "device_test_util.hpp"
#include "upgrade_test_support.hpp"
// Last: the HTTP peer pulls in system headers that define ADD as a macro.
#include "support.hpp"

namespace tq::vkt_upgrade {
namespace {

using namespace upgrade_test;

// The version cache behind DEV_VERSION_LIST lives for the whole process, so each test empties it
// here to start with no stored answer.
rt::Task<void> clear_cache_task() { *co_await DEV_VERSION_LIST->lock() = std::nullopt; }
// An empty devVersion list still counts as present: having a value, not having rows, is what stops
// a second query.
rt::Task<bool> cache_present_task() { co_return (co_await DEV_VERSION_LIST->lock())->has_value(); }

// The future's get() rethrows whatever the refresh task threw, which is how the failure cases see
// a failed refresh.
std::future<void> start(rt::Task<void> task) {
  return asio::co_spawn(rt::Runtime::ensure().task_executor(), std::move(task), asio::use_future);
}

class Versions : public ::testing::Test {
 protected:
  // The working folder is entered once for the suite; enter_workdir's default per_delay of 0 keeps
  // the upgrade waits at zero.
  static void SetUpTestSuite() {
    rt::Runtime::ensure();
    enter_workdir();
  }
  void SetUp() override {
    rt::block_on(clear_cache_task());
    list_ = std::make_shared<UpgradeList>();
    // Id 12 appears twice so the tests can check that both rows of one device id receive the same
    // server version; row 1 (id 40) sits between them.
    for (std::int64_t id : {12, 40, 12}) list_->entries.push_back(app_row(id));
  }

  // A service answering "/getVersion" with `body`, after `delay`.
  void serve(std::string body, std::chrono::milliseconds delay = 0ms, int status = 200) {
    service_.emplace([this, body, delay, status](httplib::Server& s) {
      s.Post("/v1/getVersion", [this, body, delay, status](const httplib::Request&, httplib::Response& res) {
        // The count goes up before the sleep, so a query still in its delay is already counted
        // when a second refresh arrives.
        ++queries_;
        std::this_thread::sleep_for(delay);
        res.status = status;
        res.set_content(body, "application/json");
      });
    });
  }
  std::vector<std::int64_t> server_versions() {
    std::vector<std::int64_t> out;
    for (auto& r : app_rows(list_)) out.push_back(r.server_version);
    return out;
  }
  bool cache_present() { return rt::block_on(cache_present_task()); }

  UpgradeListPtr list_;
  std::atomic<int> queries_{0};
  std::optional<api::test::Service> service_;
};

TEST_F(Versions, TwoRefreshesAskOnceWhenTheAnswerHasData) {
  // The 300 ms delay keeps the first query in flight while the second refresh starts; "+7" is read
  // as 7, and id 40, absent from the answer, stays 0.
  serve(R"({"errCode":0,"data":{"devVersion":[{"devId":12,"version":"+7","lowestAppVersion":"1"}]}})", 300ms);
  auto a = start(refresh_versions(list_));
  auto b = start(refresh_versions(list_));
  a.get();
  b.get();
  EXPECT_EQ(queries_, 1);
  EXPECT_EQ(server_versions(), (std::vector<std::int64_t>{7, 0, 7}));
  start(refresh_versions(list_)).get();
  // A third refresh after both have finished still makes no query, because the stored answer is
  // reused.
  EXPECT_EQ(queries_, 1);  // kept for the process
}

TEST_F(Versions, TwoRefreshesAskTwiceWhenTheAnswerHasNone) {
  // A nonzero errCode stores nothing, so the overlapping refresh makes its own query instead of
  // waiting for the first one's answer.
  serve(R"({"errCode":3,"errMsg":"later"})", 300ms);
  auto a = start(refresh_versions(list_));
  auto b = start(refresh_versions(list_));
  a.get();
  b.get();
  EXPECT_EQ(queries_, 2);
  EXPECT_FALSE(cache_present());
  EXPECT_EQ(server_versions(), (std::vector<std::int64_t>{0, 0, 0}));
}

TEST_F(Versions, EmptyListIsKeptAndNotAskedAgain) {
  serve(R"({"errCode":0,"data":{"devVersion":[]}})");
  start(refresh_versions(list_)).get();
  start(refresh_versions(list_)).get();
  EXPECT_EQ(queries_, 1);
  EXPECT_TRUE(cache_present());
  EXPECT_EQ(server_versions(), (std::vector<std::int64_t>{0, 0, 0}));
}

TEST_F(Versions, FirstEntryOfADuplicateIdWins) {
  serve(R"({"errCode":0,"data":{"devVersion":[
      {"devId":40,"version":"-3","lowestAppVersion":""},
      {"devId":12,"version":"007","lowestAppVersion":""},
      {"devId":12,"version":"9","lowestAppVersion":""}]}})");
  start(refresh_versions(list_)).get();
  // "007" reads as 7 and "-3" as -3; the second entry for id 12 ("9") is ignored.
  EXPECT_EQ(server_versions(), (std::vector<std::int64_t>{7, -3, 7}));
}

TEST_F(Versions, ABadVersionTextAffectsOnlyItsOwnDevice) {
  // Row 0 is given 3 beforehand so the test can show that an unreadable version leaves a row's
  // earlier value untouched.
  std::get<AppDevice>(list_->entries[0]).server_version = 3;
  serve(R"({"errCode":0,"data":{"devVersion":[
      {"devId":12,"version":"1.5","lowestAppVersion":""},
      {"devId":40,"version":"9","lowestAppVersion":""}]}})");
  start(refresh_versions(list_)).get();
  // "1.5" is rejected for id 12, so rows 0 and 2 keep 3 and 0, while id 40 still gets 9.
  EXPECT_EQ(server_versions(), (std::vector<std::int64_t>{3, 9, 0}));
  start(refresh_versions(list_)).get();  // and again, from the cache
  EXPECT_EQ(server_versions(), (std::vector<std::int64_t>{3, 9, 0}));
}

struct FailureCase {
  const char* name;
  bool serving;
  int status;
  const char* body;
};

TEST_F(Versions, AFailedQueryEndsTheRefreshAndTheNextAsksAgain) {
  // Only status 200 is accepted (201 fails too), and a null devVersion counts as unreadable; none
  // of these may leave a cache behind.
  const FailureCase cases[] = {
      {"service down", false, 200, ""},
      {"status 500", true, 500, R"({"errCode":0,"data":{"devVersion":[]}})"},
      {"status 201", true, 201, R"({"errCode":0,"data":{"devVersion":[]}})"},
      {"unreadable", true, 200, R"({"errCode":0,"data":{"devVersion":null}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rt::block_on(clear_cache_task());
    service_.reset();
    if (c.serving) serve(c.body, 0ms, c.status);
    EXPECT_ANY_THROW(start(refresh_versions(list_)).get());
    EXPECT_FALSE(cache_present());
  }
  service_.reset();
  serve(R"({"errCode":0,"data":{"devVersion":[{"devId":40,"version":"2","lowestAppVersion":""}]}})");
  start(refresh_versions(list_)).get();
  // The refresh after the failures queries again and fills row 1 from the new answer.
  EXPECT_EQ(server_versions(), (std::vector<std::int64_t>{0, 2, 0}));
}

TEST_F(Versions, TheRefreshScansTheFolderFirst) {
  fs::create_directories("dev_fm");
  // The file name carries id 40 and version 2; the refresh reads it before querying, so the empty
  // server answer still leaves a local version.
  std::ofstream("dev_fm/X_40_2");
  serve(R"({"errCode":0,"data":{"devVersion":[]}})");
  start(refresh_versions(list_)).get();
  EXPECT_EQ(app_rows(list_)[1].local_version, 2);
  EXPECT_EQ(app_rows(list_)[1].path, "dev_fm/X_40_2");
  fs::remove_all("dev_fm");
}

// What the upgrade list runs after each device it adds: a background
// refresh, whose failure ends with one line naming it; the next one fills
// the versions in.
TEST_F(Versions, TheRefreshAfterADeviceRunsInTheBackgroundAndNamesItsFailure) {
  using Traits = device_list::EntryTraits<UpgradeEntry>;
  {
    // Nothing is serving yet, so the background refresh fails and writes its one line to standard
    // error.
    test::StderrToFile err;  // nobody serves yet
    Traits::after_device(list_);
    const std::string text = err.wait_lines(1);
    // An rfind at position 0 returning 0 means the text starts with the prefix.
    EXPECT_EQ(text.rfind("refresh_versions failed: ", 0), 0u) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
  }
  EXPECT_FALSE(cache_present());
  serve(R"({"errCode":0,"data":{"devVersion":[{"devId":12,"version":"9","lowestAppVersion":""}]}})");
  Traits::after_device(list_);
  // The refresh runs in the background, so the test polls for the result instead of checking right
  // away.
  EXPECT_TRUE(eventually([&] { return server_versions() == std::vector<std::int64_t>{9, 0, 9}; }));
  // The earlier failed attempt reached no service, so this is the only counted query.
  EXPECT_EQ(queries_, 1);
}

}  // namespace
}  // namespace tq::vkt_upgrade
