// The game-service session against a local HTTP service and a local game
// service on loopback.
#include "data_source/mirth_loot.hpp"

#include <gtest/gtest.h>
#include <grpcpp/grpcpp.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "api/api.hpp"
#include "proto/mirth_loot.grpc.pb.h"
#include "runtime/runtime.hpp"
#include "service_test_util.hpp"
#include "support.hpp"

namespace tq::mirth_loot {
namespace {

using namespace std::chrono_literals;

// The game service. Login scripts by session text:
//   "notes"  two notes, then OK
//   "empty"  OK at once
//   "held"   nothing (not even headers) until released, then one note, OK
//   "refused" UNAUTHENTICATED
//   "breaks" one note, then UNAVAILABLE
class Game final : public mirthLoot::MirthLootGrpc::Service {
 public:
  // The session is recorded and announced before any script runs, so a "held" call already shows
  // in sessions() while it blocks.
  grpc::Status Login(grpc::ServerContext* ctx, const mirthLoot::LoginRequest* req,
                     grpc::ServerWriter<mirthLoot::ServerReply>* writer) override {
    {
      // This lock is dropped at the end of the block, so the "held" branch can take mu_ again with
      // a unique_lock that wait_for can release.
      std::lock_guard lk(mu_);
      sessions_.push_back(req->session());
      cv_.notify_all();
    }
    // "held" sends nothing until release() sets released_ or the client cancels. It then falls
    // through to the one-note path: it is neither "notes" nor "breaks", so it writes one Expose
    // note and returns OK.
    if (req->session() == "held") {
      std::unique_lock lk(mu_);
      // Cancellation does not wake the condition variable: look now and then.
      while (!released_ && !ctx->IsCancelled()) cv_.wait_for(lk, 10ms);
    }
    // Both of these return before any Write, so their streams carry no messages at all.
    if (req->session() == "refused") return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "unknown session");
    if (req->session() == "empty") return grpc::Status::OK;
    // Every script that gets this far ("notes", "breaks", "held") first writes this Expose note,
    // id 12 and camp B, which the tests expect as a printed line.
    mirthLoot::ServerReply note;
    note.mutable_expose()->set_id(12);
    note.mutable_expose()->set_camp(mirthLoot::B);
    writer->Write(note);
    // "breaks" fails the call after its one note, so the client reads the note and then gets the
    // UNAVAILABLE status.
    if (req->session() == "breaks") return grpc::Status(grpc::StatusCode::UNAVAILABLE, "game over, server gone");
    // Only "notes" writes a second message. Its GameOver sets only winner_id, so the expected
    // printed line shows hold_belong at its unset value A.
    if (req->session() == "notes") {
      mirthLoot::ServerReply over;
      over.mutable_game_over()->set_winner_id(7);
      writer->Write(over);
    }
    return grpc::Status::OK;
  }
  // The argument is recorded before refuse_loot_ is checked. A refused Loot therefore still counts
  // in loots() and loot_args().
  grpc::Status Loot(grpc::ServerContext*, const mirthLoot::LootRequest* req, mirthLoot::LootReply* reply) override {
    std::lock_guard lk(mu_);
    loots_.push_back(req->loot_arg());
    if (refuse_loot_) return grpc::Status(grpc::StatusCode::FAILED_PRECONDITION, "no game running");
    reply->set_is_sucess(true);
    return grpc::Status::OK;
  }

  // Sets the flag under the lock and wakes a waiting "held" login, which also notices the flag on
  // its next 10 ms poll.
  void release() {
    std::lock_guard lk(mu_);
    released_ = true;
    cv_.notify_all();
  }
  void refuse_loot() {
    std::lock_guard lk(mu_);
    refuse_loot_ = true;
  }
  // SetUp calls this for every test because the service lives for the whole process. Clearing
  // released_ makes a later "held" login block again.
  void reset() {
    std::lock_guard lk(mu_);
    released_ = false;
    refuse_loot_ = false;
    sessions_.clear();
    loots_.clear();
  }
  // These accessors return copies taken under mu_, so tests can poll them while gRPC threads keep
  // writing.
  std::vector<std::string> sessions() {
    std::lock_guard lk(mu_);
    return sessions_;
  }
  std::size_t loots() {
    std::lock_guard lk(mu_);
    return loots_.size();
  }
  std::vector<std::int64_t> loot_args() {
    std::lock_guard lk(mu_);
    return loots_;
  }

 private:
  // mu_ guards the four fields below and is also the mutex cv_ waits with.
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  bool refuse_loot_ = false;
  std::vector<std::string> sessions_;
  std::vector<std::int64_t> loots_;
};

// One game service for the process: its endpoint is fixed at first use.
Game& game() {
  // The static initializer runs once. It binds port 0 so the system picks a free port, and
  // BuildAndStart fills `port` with the chosen number. The server is held in a function static and
  // the service object is kept for the process.
  static Game* g = [] {
    auto* svc = new Game;
    grpc::ServerBuilder b;
    int port = 0;
    b.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
    b.RegisterService(svc);
    static std::unique_ptr<grpc::Server> server = b.BuildAndStart();
    // SetUp calls game() before every test body, so this variable is set before any login or
    // connect in the tests runs.
    setenv("TAVREL_GRPC_ENDPOINT", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    return svc;
  }();
  return *g;
}

class GameSession : public ::testing::Test {
 protected:
  // Order: runtime, game reset, then api::COOKIE is emptied so no cookie from an earlier test
  // carries over. Only after that does a fresh HTTP service start with a /v1/login handler.
  void SetUp() override {
    rt::Runtime::ensure();
    game().reset();
    api::COOKIE.take();
    http_ = std::make_unique<api::test::Service>([this](httplib::Server& s) {
      // The handler runs on the HTTP service's thread, so it reads the fields set by answer() and
      // status_ under mu_. An empty cookie_ sends no Set-Cookie header at all.
      s.Post("/v1/login", [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lk(mu_);
        bodies_.push_back(req.body);
        if (!cookie_.empty()) res.set_header("Set-Cookie", cookie_);
        res.set_content(answer_, "application/json");
        res.status = status_;
      });
    });
    // The test stops here if the HTTP service does not accept connections in time.
    ASSERT_TRUE(test::wait_serving(api::test::host(), 3000));
  }
  // The cookie text becomes the session the game service sees, and so it picks the game script.
  // For example, answer("notes", ...) leads to sessions() == {"notes"}.
  void answer(std::string cookie, std::string body) {
    std::lock_guard lk(mu_);
    cookie_ = std::move(cookie);
    answer_ = std::move(body);
  }
  // For example, with_user(42) gives a successful answer whose user the tests expect back as
  // api::User{42, "n", "c"}.
  static std::string with_user(std::int64_t id) {
    return R"({"errCode":0,"data":{"user":{"id":)" + std::to_string(id) + R"(,"name":"n","company":"c"}}})";
  }
  static std::optional<api::User> user_of(const SharedUser& u) {
    std::lock_guard lk(u->mu);
    return u->user;
  }
  // Runs a coroutine that awaits the client slot's lock and reports whether a client is stored.
  // The shared_ptr is passed as a coroutine parameter, so the frame keeps the slot alive. Because
  // it waits for the lock, it answers only once no task holds the slot.
  static bool has_client(const SharedClient& c) {
    return rt::block_on([](SharedClient c) -> rt::Task<bool> { co_return (*co_await c->lock()).has_value(); }(c));
  }

  // mu_ guards every field below it that the HTTP handler thread reads or writes: cookie_,
  // answer_, status_ and bodies_.
  std::mutex mu_;
  // The default answer has errCode 0, no user and, with cookie_ empty, no Set-Cookie header.
  std::string cookie_, answer_ = R"({"errCode":0})";
  int status_ = 200;
  std::vector<std::string> bodies_;
  std::unique_ptr<api::test::Service> http_;
  SharedUser user_ = std::make_shared<UserSlot>();
  SharedClient client_ = std::make_shared<ClientSlot>();
};

// With an empty client slot, loot_task sends no Loot and leaves the slot empty.
TEST_F(GameSession, LootBeforeAnyGameLoginSendsNothing) {
  rt::block_on(loot_task(client_));
  EXPECT_EQ(game().loots(), 0u);
  EXPECT_FALSE(has_client(client_));
}

TEST_F(GameSession, LoginStoresUserAndClientAndPrintsTheNotes) {
  answer("notes", with_user(42));
  // Standard output is captured, and wait_for waits until the GameOver note appears, since the
  // notes may be printed after login_task returns.
  test::FdCapture out(1);
  rt::block_on(login_task("a@b.example", "654321", user_, client_));
  EXPECT_EQ(user_of(user_), (api::User{42, "n", "c"}));
  EXPECT_TRUE(has_client(client_));
  EXPECT_EQ(game().sessions(), std::vector<std::string>{"notes"});
  const std::string text = out.wait_for("GameOver");
  EXPECT_NE(text.find("NOTE = ServerReply { info: Some(Expose(Expose { id: 12, camp: B })) }\n"
                      "NOTE = ServerReply { info: Some(GameOver(GameOver { hold_belong: A, winner_id: 7 })) }\n"),
            std::string::npos)
      << text;
  // The answer is printed, the request (and its password) is not.
  EXPECT_EQ(text.find("654321"), std::string::npos) << text;
  {
    std::lock_guard lk(mu_);
    // The first request body must hold exactly the typed email, the password and the fixed company
    // field.
    auto body = nlohmann::json::parse(bodies_.at(0));
    EXPECT_EQ(body, (nlohmann::json{{"email", "a@b.example"}, {"password", "654321"}, {"company", "Velmora"}}));
  }
  // The stored client sends one Loot, and its argument is 1.
  rt::block_on(loot_task(client_));
  EXPECT_EQ(game().loot_args(), std::vector<std::int64_t>{1});
}

// An unset oneof prints as None, an enum number without a name prints as its number (7), and unset
// scalars print their defaults.
TEST_F(GameSession, NoteLines) {
  mirthLoot::ServerReply empty;
  EXPECT_EQ(note_line(empty), "NOTE = ServerReply { info: None }");
  mirthLoot::ServerReply user;
  user.mutable_user_info()->set_id(12);
  user.mutable_user_info()->set_camp(static_cast<mirthLoot::Camp>(7));
  EXPECT_EQ(note_line(user),
            "NOTE = ServerReply { info: Some(UserInfo(UserInfo { camp: 7, id: 12, over_time: 0, is_hold: false, "
            "game_info: None })) }");
  mirthLoot::ServerReply start;
  start.mutable_game_start()->mutable_game_info()->set_hold_belong(mirthLoot::B);
  EXPECT_EQ(note_line(start),
            "NOTE = ServerReply { info: Some(GameStart(GameStart { game_info: Some(GameInfo { hold_belong: B, "
            "over_time: 0 }) })) }");
}

// A stream with no messages lets the printer return normally without writing anything.
TEST_F(GameSession, AStreamThatEndsAtOncePrintsNothing) {
  auto client = rt::block_on(MirthLootGrpcClient::connect(GRPC_ENDPOINT()));
  mirthLoot::LoginRequest req;
  req.set_session("empty");
  auto stream = rt::block_on(client.login(req));
  test::FdCapture out(1);
  rt::block_on(print_notes_task(std::move(stream)));
  EXPECT_EQ(out.text(), "");
}

// The printer writes the one note and then throws the stream's status as GrpcStatus.
TEST_F(GameSession, AStreamThatBreaksEndsThePrinterWithItsError) {
  auto client = rt::block_on(MirthLootGrpcClient::connect(GRPC_ENDPOINT()));
  mirthLoot::LoginRequest req;
  req.set_session("breaks");
  auto stream = rt::block_on(client.login(req));
  test::FdCapture out(1);
  try {
    rt::block_on(print_notes_task(std::move(stream)));
    ADD_FAILURE() << "no failure";
  } catch (const GrpcStatus& e) {
    EXPECT_EQ(e.code(), GrpcCode::Unavailable);
  }
  EXPECT_EQ(out.text(), "NOTE = ServerReply { info: Some(Expose(Expose { id: 12, camp: B })) }\n");
}

// The loot task is spawned while the login is held in the game service. For 300 ms it sends
// nothing; after release() it sends its Loot through the client that login stored.
TEST_F(GameSession, LootWhileALoginConnectsWaitsAndUsesTheNewClient) {
  answer("held", with_user(1));
  rt::spawn(login_task("e", "p", user_, client_));
  ASSERT_TRUE(test::wait_until([&] { return game().sessions().size() == 1; }));
  rt::spawn(loot_task(client_));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(game().loots(), 0u) << "the loot task waits for the login's client";
  game().release();
  ASSERT_TRUE(test::wait_until([&] { return game().loots() == 1; }));
  EXPECT_TRUE(has_client(client_));
}

// Two concurrent logins must both reach the game service, and a client must be stored at the end.
TEST_F(GameSession, TwoLoginsBothReachTheGameAndTheLastClientStays) {
  answer("notes", with_user(5));
  rt::spawn(login_task("e", "p", user_, client_));
  rt::spawn(login_task("e", "p", user_, client_));
  ASSERT_TRUE(test::wait_until([&] { return game().sessions().size() == 2; }));
  EXPECT_TRUE(test::wait_until([&] { return has_client(client_); }));
  EXPECT_EQ(user_of(user_), (api::User{5, "n", "c"}));
}

// An answer without data.user clears a previously stored user, but the game login still runs and
// stores a client.
TEST_F(GameSession, AnAnswerWithoutAUserEmptiesTheSlotAndGoesOn) {
  {
    std::lock_guard lk(user_->mu);
    user_->user = api::User{9, "old", "c"};
  }
  answer("notes", R"({"errCode":0,"data":{}})");
  rt::block_on(login_task("e", "p", user_, client_));
  EXPECT_EQ(user_of(user_), std::nullopt);
  EXPECT_EQ(game().sessions(), std::vector<std::string>{"notes"});
  EXPECT_TRUE(has_client(client_));
}

// Without a Set-Cookie header, login_task throws this message. The user from the answer is already
// stored, but the game service is never called and no client is stored.
TEST_F(GameSession, WithoutACookieTheLoginEndsAndTheUserStays) {
  answer("", with_user(3));
  try {
    rt::block_on(login_task("e", "p", user_, client_));
    ADD_FAILURE() << "no failure";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "session should not be none");
  }
  EXPECT_EQ(user_of(user_), (api::User{3, "n", "c"}));
  EXPECT_FALSE(has_client(client_)) << "the slot is free again and still empty";
  EXPECT_TRUE(game().sessions().empty());
}

TEST_F(GameSession, FailuresKeepTheSlotsAsTheyWere) {
  // A stored client from an earlier login.
  answer("notes", with_user(1));
  rt::block_on(login_task("e", "p", user_, client_));
  ASSERT_TRUE(has_client(client_));

  // Refused by the game: the user is replaced, the earlier client stays.
  answer("refused", with_user(2));
  // A game refusal throws GrpcStatus after the user slot has already taken id 2. The client slot
  // keeps the earlier client, which the Loot below uses.
  EXPECT_THROW(rt::block_on(login_task("e", "p", user_, client_)), GrpcStatus);
  EXPECT_EQ(user_of(user_)->id, 2);
  rt::block_on(loot_task(client_));
  EXPECT_EQ(game().loots(), 1u) << "the earlier client is still stored";

  // The HTTP login fails: nothing changes.
  http_.reset();
  EXPECT_ANY_THROW(rt::block_on(login_task("e", "p", user_, client_)));
  EXPECT_EQ(user_of(user_)->id, 2);
  EXPECT_TRUE(has_client(client_));
}

// A new source starts with both slots empty. login() runs in the background and reports its
// failure as one line on standard error, while the user from the answer is still stored.
TEST_F(GameSession, TheSourceStartsWithTheSettingsAndSpawnsItsTasks) {
  MirthLootSource source;
  EXPECT_EQ(user_of(source.user), std::nullopt);
  EXPECT_FALSE(has_client(source.client));
  answer("refused", with_user(8));
  source.email = "typed@x.example";
  test::FdCapture err(2);
  source.login();
  // wait_for("\n") blocks until the first full line appears.
  const std::string text = err.wait_for("\n");
  EXPECT_NE(text.find("mirth_loot::login_task failed: Unauthenticated: unknown session"), std::string::npos) << text;
  EXPECT_EQ(user_of(source.user)->id, 8);
  {
    std::lock_guard lk(mu_);
    EXPECT_EQ(nlohmann::json::parse(bodies_.at(0)).at("email"), "typed@x.example");
  }
}

// The source's background tasks each end a failure with one line that names
// the task: the note printer of a stream that breaks, a refused Loot (the
// client stays stored).
TEST_F(GameSession, TheSessionsTasksNameThemselvesInTheirFailureLines) {
  // Under "breaks" the login itself succeeds and stores a client. The later failure comes from the
  // note printer, under its own task name.
  MirthLootSource source;
  answer("breaks", with_user(4));
  {
    test::FdCapture err(2);
    source.login();
    const std::string text = err.wait_for("\n");
    EXPECT_EQ(text, "mirth_loot::print_notes_task failed: Unavailable: game over, server gone\n");
  }
  ASSERT_TRUE(has_client(source.client));
  game().refuse_loot();
  {
    test::FdCapture err(2);
    source.loot();
    const std::string text = err.wait_for("\n");
    EXPECT_EQ(text, "mirth_loot::loot_task failed: FailedPrecondition: no game running\n");
  }
  // The refused Loot is still recorded with argument 1, and the client stays stored.
  EXPECT_EQ(game().loot_args(), std::vector<std::int64_t>{1});
  EXPECT_TRUE(has_client(source.client));
}

// A refused login, by the HTTP service or by the game, ends its task with
// one line on standard error that says why and never shows the password.
TEST_F(GameSession, ARefusedLoginEndsWithOneLineWithoutThePassword) {
  // A line ending in "{" is checked only as a prefix plus the closing "} }\n", because the header
  // map between them is not fixed.
  struct Case {
    int status;
    const char* session;
    std::string line;  // the whole line, or its start when it ends in "{"
  };
  const Case cases[] = {
      {401, "notes", "mirth_loot::login_task failed: Response { url: \"" + api::BASE_URL() + "/login\", status: 401, headers: {"},
      {200, "refused", "mirth_loot::login_task failed: Unauthenticated: unknown session\n"},
  };
  // Each case uses a new source. status_ is set under mu_ because the HTTP handler reads it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    {
      std::lock_guard lk(mu_);
      status_ = c.status;
    }
    answer(c.session, with_user(8));
    MirthLootSource source;
    source.email = "who@x.example";
    source.password = "pw-55x!";
    std::string err, out;
    {
      // Both captures live in this block, so they end before the checks below.
      test::FdCapture out_capture(1);
      test::FdCapture err_capture(2);
      source.login();
      err = err_capture.wait_for("\n");
      out = out_capture.text();
    }
    // Exactly one newline means the failure is a single line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    if (c.line.back() == '{') {
      // rfind(c.line, 0) == 0 checks that err starts with c.line.
      EXPECT_EQ(err.rfind(c.line, 0), 0u) << err;
      EXPECT_EQ(err.substr(err.size() - 4), "} }\n") << err;
    } else {
      EXPECT_EQ(err, c.line);
    }
    // The password must appear in neither standard error nor standard output.
    EXPECT_EQ(err.find("pw-55x!"), std::string::npos) << err;
    EXPECT_EQ(out.find("pw-55x!"), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace tq::mirth_loot
