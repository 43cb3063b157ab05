/*
 * Runs the API client's calls against a local test service built from httplib handlers, or against
 * a raw peer for byte-exact answers, and checks what goes over the wire: paths, bodies, headers,
 * errors and the cookie rule. Before each test the fixture makes sure the runtime exists and
 * empties the stored cookie, so every test starts logged out. Calls are awaited with rt::block_on.
 * The cookie cases show the rule under test: a Set-Cookie is stored only from a status-200 answer
 * whose body reads with errCode 0. A failing call leaves the earlier cookie in place.
 */
#include "api/api.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <thread>
#include <mutex>
#include <vector>

#include "runtime/runtime.hpp"
#include "support.hpp"

namespace tq::api {
namespace {

using test::Service;

// Requests as the service saw them.
struct Seen {
  // Handlers run on the server's threads, so every access takes the mutex. last() needs at least
  // one recorded request.
  std::mutex mu;
  std::vector<httplib::Request> requests;
  void add(const httplib::Request& r) {
    std::lock_guard lk(mu);
    requests.push_back(r);
  }
  httplib::Request last() {
    std::lock_guard lk(mu);
    return requests.back();
  }
  std::size_t count() {
    std::lock_guard lk(mu);
    return requests.size();
  }
};

class ApiClient : public ::testing::Test {
 protected:
  void SetUp() override {
    rt::Runtime::ensure();
    // Empties the cookie an earlier test left, which CookieIsSentVerbatimAndOnlyWhenSet relies on
    // when it expects to start logged out.
    COOKIE.take();
  }
};

// The test service may be stopped the moment it is made: its teardown must
// not wait for a server that never started listening.
TEST(ApiTestService, StopsRightAfterStarting) {
  // The promise is shared with the detached thread, so it outlives this test if the thread hangs.
  // Twenty services are made and destroyed back to back.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([done] {
    for (int i = 0; i < 20; ++i) Service svc([](httplib::Server&) {});
    done->set_value();
  }).detach();  // a hang must fail the test, not block it
  // Waits at most 60 seconds. A teardown that hangs leaves the future unready and fails here.
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST_F(ApiClient, BaseAddressIsPlainHttpOnPort3000) {
  EXPECT_EQ(BASE_URL(), "http://" + test::host() + ":3000/v1");
}

// Every status but 200 must throw an Error and keep the old cookie, even though the body itself
// carries errCode 0 and a Set-Cookie.
TEST_F(ApiClient, OnlyStatus200IsAnAnswer) {
  struct Case {
    int status;
    bool ok;
  } cases[] = {{200, true}, {201, false}, {204, false}, {404, false}, {500, false}};
  for (auto c : cases) {
    SCOPED_TRACE(c.status);
    COOKIE.set("sid=old");
    // A fresh service is made for each case. Its handler reads c by reference, which stays valid
    // while svc lives in this iteration.
    Service svc([&](httplib::Server& s) {
      s.Post("/v1/admin_login", [&](const httplib::Request&, httplib::Response& res) {
        res.status = c.status;
        res.set_header("Set-Cookie", "sid=new");
        res.set_content(R"({"errCode":0})", "application/json");
      });
    });
    if (c.ok) {
      EXPECT_EQ(rt::block_on(admin_login("acme", "pw")).err_code, 0);
      EXPECT_EQ(get_cookie(), std::optional<std::string>("sid=new"));
    } else {
      try {
        rt::block_on(admin_login("acme", "pw"));
        ADD_FAILURE() << "no failure";
      } catch (const Error& e) {
        // The error describes the answer.
        EXPECT_NE(std::string(e.what()).find("status: " + std::to_string(c.status)), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("/v1/admin_login"), std::string::npos) << e.what();
        // The refused answer's cookie is not repeated in the diagnostic.
        EXPECT_EQ(std::string(e.what()).find("sid=new"), std::string::npos) << e.what();
      }
      EXPECT_EQ(get_cookie(), std::optional<std::string>("sid=old"));
    }
  }
}

struct CookieCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> headers;  // answer headers
  std::string body;
  // Whether get_version must throw.
  bool call_fails;
  std::optional<std::string> cookie_after;  // starting from "before"
};

class ApiCookieRule : public ApiClient, public ::testing::WithParamInterface<CookieCase> {};

TEST_P(ApiCookieRule, AppliesOnlyToReadableSuccess) {
  const auto& c = GetParam();
  COOKIE.set("before");
  Service svc([&](httplib::Server& s) {
    s.Post("/v1/getVersion", [&](const httplib::Request&, httplib::Response& res) {
      for (auto& [k, v] : c.headers) res.headers.emplace(k, v);
      res.set_content(c.body, "application/json");
    });
  });
  if (c.call_fails) {
    EXPECT_ANY_THROW(rt::block_on(get_version()));
  } else {
    EXPECT_NO_THROW(rt::block_on(get_version()));
  }
  EXPECT_EQ(get_cookie(), c.cookie_after);
  // Still logged in in every case, because "before" is kept whenever the call fails or sends no
  // cookie.
  EXPECT_TRUE(is_logged_in());
}

// The case names become the test names through the last lambda. The cases show that: the header
// name matches in any letter case; of two Set-Cookie headers the first is kept; a tab in the value
// is accepted; a byte above 0x7E or a control byte like 0x01 fails the call; an unreadable body or
// a data value of the wrong shape fails it too.
INSTANTIATE_TEST_SUITE_P(
    Api, ApiCookieRule,
    ::testing::Values(
        CookieCase{"NoSetCookieKeeps", {}, R"({"errCode":0})", false, "before"},
        CookieCase{"SuccessReplaces", {{"Set-Cookie", "sid=1; Path=/"}}, R"({"errCode":0})", false, "sid=1; Path=/"},
        CookieCase{"HeaderNameAnyCase", {{"SET-cookie", "sid=2"}}, R"({"errCode":0,"data":null})", false, "sid=2"},
        CookieCase{"ErrCodeOneKeeps", {{"Set-Cookie", "sid=3"}}, R"({"errCode":1,"errMsg":"no"})", false, "before"},
        CookieCase{"FirstOfTwoWins", {{"Set-Cookie", "a=1"}, {"Set-Cookie", "b=2"}}, R"({"errCode":0})", false,
                   "a=1"},
        CookieCase{"TabAllowed", {{"Set-Cookie", "a=1;\tPath=/"}}, R"({"errCode":0})", false, "a=1;\tPath=/"},
        CookieCase{"UnreadableBodyKeeps", {{"Set-Cookie", "sid=4"}}, R"({"errCode":0)", true, "before"},
        CookieCase{"WrongPayloadKeeps", {{"Set-Cookie", "sid=5"}}, R"({"errCode":0,"data":{}})", true, "before"},
        CookieCase{"ByteAbove7EEndsTask", {{"Set-Cookie", "sid=\x80"}}, R"({"errCode":0})", true, "before"},
        CookieCase{"ControlByteEndsTask", {{"Set-Cookie", "sid=\x01"}}, R"({"errCode":0})", true, "before"},
        CookieCase{"VersionAnswerWithData",
                   {{"Set-Cookie", "v=1"}},
                   R"({"errCode":0,"data":{"devVersion":[{"devId":1,"version":"2","lowestAppVersion":"0"}]}})",
                   false,
                   "v=1"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ApiClient, CookieIsSentVerbatimAndOnlyWhenSet) {
  Seen seen;
  Service svc([&](httplib::Server& s) {
    s.Post("/v1/admin_login", [&](const httplib::Request& req, httplib::Response& res) {
      seen.add(req);
      res.set_header("Set-Cookie", "sid=1; Path=/");
      res.set_content(R"({"errCode":0})", "application/json");
    });
    s.Post("/v1/admin_get_devices", [&](const httplib::Request& req, httplib::Response& res) {
      seen.add(req);
      res.set_content(R"({"errCode":0,"data":{"devices":[]}})", "application/json");
    });
  });
  EXPECT_FALSE(is_logged_in());
  rt::block_on(admin_login("acme", "pw"));
  // No cookie is stored yet, so the login request carries no Cookie header at all.
  EXPECT_FALSE(seen.last().has_header("Cookie"));
  EXPECT_TRUE(is_logged_in());

  auto r = rt::block_on(admin_get_devices());
  ASSERT_TRUE(r.data);
  EXPECT_TRUE(r.data->devices.empty());
  // The next call sends the stored value once and unchanged, including the Path attribute that
  // came with it.
  EXPECT_EQ(seen.last().get_header_value_count("Cookie"), 1u);
  EXPECT_EQ(seen.last().get_header_value("Cookie"), "sid=1; Path=/");
}

// A stored cookie that is empty is still a cookie: it goes out as an empty
// "Cookie" header, on the JSON calls and on the upload.
TEST_F(ApiClient, EmptyCookieIsSentAsAnEmptyHeader) {
  // A bare peer: the test service's own parser drops empty header lines.
  test::RawService svc("HTTP/1.1 200 OK\r\nContent-Length: 13\r\nConnection: close\r\n\r\n{\"errCode\":0}");
  // The raw peer records each request as text, so the exact header line with nothing after
  // "Cookie:" can be searched for.
  COOKIE.set("");
  rt::block_on(get_version());
  auto seen = svc.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].find("\r\nCookie:\r\n"), std::string::npos) << seen[0];
  COOKIE.set("a=1");
  rt::block_on(get_version());
  seen = svc.requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_NE(seen[1].find("\r\nCookie: a=1\r\n"), std::string::npos) << seen[1];
}

// A JSON answer is read up to MAX_ANSWER_BODY bytes; a larger one is an
// unreadable answer and leaves the cookie alone.
TEST_F(ApiClient, AnswerAboveTheLimitIsUnreadable) {
  // The handler reads size at answer time, so one service serves both bodies. The JSON is padded
  // with spaces up to that size.
  std::size_t size = 0;
  Service svc([&](httplib::Server& s) {
    s.Post("/v1/getVersion", [&](const httplib::Request&, httplib::Response& res) {
      std::string body = R"({"errCode":0})";
      body.resize(size, ' ');
      res.set_header("Set-Cookie", "sid=big");
      res.set_content(body, "application/json");
    });
  });
  COOKIE.set("before");
  // One byte over the limit throws ReadError, and that answer's Set-Cookie is not stored. At
  // exactly the limit it reads and the cookie is replaced.
  size = MAX_ANSWER_BODY + 1;
  EXPECT_THROW(rt::block_on(get_version()), ReadError);
  EXPECT_EQ(get_cookie(), std::optional<std::string>("before"));
  size = MAX_ANSWER_BODY;
  EXPECT_NO_THROW(rt::block_on(get_version()));
  EXPECT_EQ(get_cookie(), std::optional<std::string>("sid=big"));
}

TEST_F(ApiClient, RequestBodiesAndPaths) {
  Seen seen;
  Service svc([&](httplib::Server& s) {
    auto answer = [&](const httplib::Request& req, httplib::Response& res) {
      seen.add(req);
      res.set_content(R"({"errCode":0})", "application/json");
    };
    for (auto* p : {"/v1/login", "/v1/admin_login", "/v1/admin_get_devices", "/v1/getVersion"}) s.Post(p, answer);
  });
  rt::block_on(login("me@x.y", "secret"));
  auto req = seen.last();
  EXPECT_EQ(req.path, "/v1/login");
  EXPECT_EQ(req.get_header_value("Content-Type"), "application/json");
  // login sends the email and password along with a fixed company value, in a JSON body.
  EXPECT_EQ(nlohmann::json::parse(req.body),
            (nlohmann::json{{"email", "me@x.y"}, {"password", "secret"}, {"company", "Velmora"}}));

  rt::block_on(admin_login("Acme", "pw"));
  req = seen.last();
  EXPECT_EQ(req.path, "/v1/admin_login");
  EXPECT_EQ(nlohmann::json::parse(req.body), (nlohmann::json{{"company", "Acme"}, {"password", "pw"}}));

  // A call without arguments posts an empty body with no Content-Type header.
  rt::block_on(admin_get_devices());
  req = seen.last();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/v1/admin_get_devices");
  EXPECT_TRUE(req.body.empty());
  EXPECT_FALSE(req.has_header("Content-Type"));

  rt::block_on(get_version());
  req = seen.last();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.path, "/v1/getVersion");
  EXPECT_TRUE(req.body.empty());
}

TEST_F(ApiClient, LoginPrintsTheAnswerAndYieldsTheUser) {
  std::string body;
  Service svc([&](httplib::Server& s) {
    s.Post("/v1/login", [&](const httplib::Request&, httplib::Response& res) {
      res.set_header("Set-Cookie", "game=1");
      res.set_content(body, "application/json");
    });
  });
  // login prints the whole decoded answer to stdout after "___   ". It returns only the User under
  // the "user" key; the "x" entry is printed but not returned.
  body = R"({"errCode":0,"errMsg":"ok","data":{"user":{"id":42,"name":"Ann","company":"Velmora"},"x":{"id":1,"name":"b","company":"c"}}})";
  ::testing::internal::CaptureStdout();
  auto user = rt::block_on(login("a", "b"));
  std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(user);
  EXPECT_EQ(*user, (User{42, "Ann", "Velmora"}));
  EXPECT_EQ(out,
            "___   TQResponse { err_code: 0, err_msg: Some(\"ok\"), data: Some({\"user\": User { id: 42, name: \"Ann\", "
            "company: \"Velmora\" }, \"x\": User { id: 1, name: \"b\", company: \"c\" }}) }\n");
  EXPECT_EQ(get_cookie(), std::optional<std::string>("game=1"));

  // An answer with no "user" entry and one with a non-zero errCode both yield no user, yet each is
  // still printed.
  for (std::string b : {R"({"errCode":0,"data":{}})", R"({"errCode":5})"}) {
    body = b;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(rt::block_on(login("a", "b")));
    EXPECT_EQ(::testing::internal::GetCapturedStdout().substr(0, 17), "___   TQResponse ");
  }
}

TEST_F(ApiClient, NoServiceIsATransportFailure) {
  COOKIE.set("kept");
  // Nothing answers at the base address here, so the call fails at the transport, throws Error and
  // leaves the cookie alone.
  EXPECT_THROW(rt::block_on(get_version()), Error);
  EXPECT_EQ(get_cookie(), std::optional<std::string>("kept"));
}

TEST_F(ApiClient, ConnectionDroppedMidAnswerIsAFailure) {
  // The peer announces 100 body bytes, sends fewer and closes. The short answer fails the call,
  // and its Set-Cookie is not stored, so the client stays logged out.
  test::RawService svc(
      "HTTP/1.1 200 OK\r\nSet-Cookie: sid=9\r\nContent-Length: 100\r\n\r\n{\"errCode\":0}");
  EXPECT_THROW(rt::block_on(get_version()), Error);
  EXPECT_FALSE(is_logged_in());
}

// Each call waits on the network without holding a runtime worker: fifty
// calls in flight at once all reach the service before any is answered.
TEST_F(ApiClient, ManyCallsInFlightAtOnce) {
  // Each handler waits until all 50 requests have arrived, or 30 seconds pass. If calls held
  // runtime workers while waiting, later calls would never reach the service, the waits would time
  // out, and the answer "late" is not JSON, so get() would throw.
  constexpr int kCalls = 50;
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  Service svc([&](httplib::Server& s) {
    s.Post("/v1/admin_get_devices", [&](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lk(mu);
      ++arrived;
      cv.notify_all();
      bool all = cv.wait_for(lk, std::chrono::seconds(30), [&] { return arrived >= kCalls; });
      res.set_content(all ? R"({"errCode":0,"data":{"devices":[{"id":1,"name":"","displayName":"","version":"1","company":""}]}})"
                          : "late",
                      "application/json");
    });
  });
  // Counts a call only when it got the one-device answer, which is sent only after every call has
  // arrived.
  auto one = [](std::atomic<int>* ok) -> rt::Task<void> {
    auto r = co_await admin_get_devices();
    if (r.data && r.data->devices.size() == 1) ++*ok;
  };
  std::atomic<int> ok{0};
  std::vector<std::future<void>> done;
  auto& runtime = rt::Runtime::ensure();
  // co_spawn with use_future gives one std::future per call, and get() rethrows any exception from
  // the coroutine.
  for (int i = 0; i < kCalls; ++i) done.push_back(asio::co_spawn(runtime.task_executor(), one(&ok), asio::use_future));
  for (auto& f : done) EXPECT_NO_THROW(f.get());
  EXPECT_EQ(ok.load(), kCalls);
  // arrived was written by the handlers under this mutex, so it is read under it too.
  std::lock_guard lk(mu);
  EXPECT_EQ(arrived, kCalls);
}

}  // namespace
}  // namespace tq::api
