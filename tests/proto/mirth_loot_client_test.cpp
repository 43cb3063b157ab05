#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "game_servers.hpp"
#include "platform/settings.hpp"
#include "proto/mirth_loot_client.hpp"
#include "proto/mirth_loot_text.hpp"
#include "runtime/runtime.hpp"
#include "runtime/select.hpp"

using namespace std::chrono_literals;
using tq::GrpcCode;
using tq::GrpcStatus;
using tq::MirthLootGrpcClient;
using tq::ServerReplyStream;
using tq::rt::Task;

namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

template <class T>
T run(Task<T> t) {
  return tq::rt::block_on(std::move(t));
}

MirthLootGrpcClient connect(const std::string& endpoint) { return run(MirthLootGrpcClient::connect(endpoint)); }

mirthLoot::LoginRequest login_request(std::string session) {
  mirthLoot::LoginRequest r;
  r.set_session(std::move(session));
  return r;
}

mirthLoot::LootRequest loot_request(std::int64_t arg) {
  mirthLoot::LootRequest r;
  r.set_loot_arg(arg);
  return r;
}

// Reads the stream to its end; the texts of the messages, then "END" or
// "ERROR <code>: <message>".
std::vector<std::string> drain(ServerReplyStream& s) {
  std::vector<std::string> out;
  for (;;) {
    try {
      auto m = run(s.next_message());
      if (!m) {
        out.push_back("END");
        return out;
      }
      out.push_back(tq::debug_text(*m));
    } catch (const GrpcStatus& e) {
      out.push_back("ERROR " + tq::code_name(e.code()) + ": " + e.message());
      return out;
    }
  }
}

const std::string kUserNote =
    "ServerReply { info: Some(UserInfo(UserInfo { camp: A, id: 12, over_time: 30, is_hold: false, "
    "game_info: Some(GameInfo { hold_belong: B, over_time: 30 }) })) }";
const std::string kStartNote = "ServerReply { info: Some(GameStart(GameStart { game_info: None })) }";
const std::string kOverNote = "ServerReply { info: Some(GameOver(GameOver { hold_belong: A, winner_id: 12 })) }";
const std::string kExposeNote = "ServerReply { info: Some(Expose(Expose { id: 12, camp: B })) }";

class GameService : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    notes_ = new tq::test::NoteService;
    raw_ = new tq::test::RawService;
    typed_server_ = new tq::test::LoopbackServer(notes_);
    raw_server_ = new tq::test::LoopbackServer(raw_);
  }
  static void TearDownTestSuite() {
    notes_->open_gate();
    delete typed_server_;
    delete raw_server_;
    delete notes_;
    delete raw_;
  }
  void SetUp() override { notes_->close_gate(); }

  static inline tq::test::NoteService* notes_ = nullptr;
  static inline tq::test::RawService* raw_ = nullptr;
  static inline tq::test::LoopbackServer* typed_server_ = nullptr;
  static inline tq::test::LoopbackServer* raw_server_ = nullptr;
};

// ---- Login against the typed server ---------------------------------------

struct StreamCase {
  const char* session;
  std::optional<std::string> login_error;  // login itself fails
  std::vector<std::string> items;          // what the stream yields
};

TEST_F(GameService, LoginStreamsAnswerEachScriptAsTheServerEndsIt) {
  const StreamCase cases[] = {
      {"notes", std::nullopt, {kUserNote, kStartNote, kOverNote, kExposeNote, "END"}},
      {"fail-after-one", std::nullopt, {kUserNote, "ERROR PermissionDenied: session expired"}},
      {"empty", std::nullopt, {"END"}},
      {"refused", "Unauthenticated: unknown session", {}},
  };
  auto client = connect(typed_server_->address());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.session);
    std::optional<ServerReplyStream> stream;
    try {
      stream.emplace(run(client.login(login_request(c.session))));
    } catch (const GrpcStatus& e) {
      ASSERT_TRUE(c.login_error) << e.what();
      EXPECT_EQ(*c.login_error, e.what());
      continue;
    }
    ASSERT_FALSE(c.login_error);
    EXPECT_EQ(c.items, drain(*stream));
    // The outcome at the end stays the outcome.
    EXPECT_EQ(std::vector<std::string>{c.items.back()}, drain(*stream));
  }
  EXPECT_EQ((std::vector<std::string>{"notes", "fail-after-one", "empty", "refused"}), notes_->sessions());
}

TEST_F(GameService, StreamStaysReadableAfterItsClientIsReleased) {
  std::optional<ServerReplyStream> stream;
  {
    auto client = connect(typed_server_->address());
    stream.emplace(run(client.login(login_request("gated"))));
  }
  // Nothing was sent before the client went: the note below travels on the
  // channel the stream keeps.
  notes_->open_gate();
  EXPECT_EQ((std::vector<std::string>{kExposeNote, "END"}), drain(*stream));
}

TEST_F(GameService, DroppingAStreamCancelsTheCall) {
  {
    auto client = connect(typed_server_->address());
    auto stream = run(client.login(login_request("endless")));
    auto first = run(stream.next_message());
    ASSERT_TRUE(first);
    EXPECT_EQ(kOverNote, tq::debug_text(*first));
    // The client goes first: the cancelled call closes the channel last.
    client = MirthLootGrpcClient();
  }
  EXPECT_TRUE(notes_->wait_cancelled(30s));
}

// A stream assigned over another ends the call of the one it replaces and
// takes over its own; assigning a stream to itself changes nothing.
TEST(GameServiceStream, AssignmentCancelsTheReplacedCall) {
  tq::test::NoteService service;
  tq::test::LoopbackServer server(&service);
  auto client = connect(server.address());
  auto stream = run(client.login(login_request("endless")));
  ASSERT_TRUE(run(stream.next_message()));
  auto* same = &stream;
  stream = std::move(*same);
  auto again = run(stream.next_message());
  ASSERT_TRUE(again);
  EXPECT_EQ(kOverNote, tq::debug_text(*again));

  stream = run(client.login(login_request("fail-after-one")));
  EXPECT_TRUE(service.wait_cancelled(30s));
  EXPECT_EQ((std::vector<std::string>{kUserNote, "ERROR PermissionDenied: session expired"}), drain(stream));
}

Task<std::size_t> read_or_time_out(std::shared_ptr<ServerReplyStream> s) {
  auto r = co_await tq::rt::first_of(s->next_message(), tq::rt::sleep_for(50ms));
  co_return r.index();
}

TEST_F(GameService, AnAbandonedReadLosesNoMessage) {
  auto client = connect(typed_server_->address());
  auto stream = std::make_shared<ServerReplyStream>(run(client.login(login_request("gated"))));
  EXPECT_EQ(1u, run(read_or_time_out(stream)));
  EXPECT_EQ(1u, run(read_or_time_out(stream)));
  notes_->open_gate();
  EXPECT_EQ((std::vector<std::string>{kExposeNote, "END"}), drain(*stream));
}

Task<void> read_one(std::shared_ptr<ServerReplyStream> s, std::shared_ptr<std::atomic<int>> got) {
  auto m = co_await s->next_message();
  if (m) ++*got;
}

Task<int> quick_task() {
  co_await tq::rt::sleep_for(1ms);
  co_return 1;
}

TEST_F(GameService, WaitingReadsHoldNoWorkerThread) {
  auto& rt = tq::rt::Runtime::ensure();
  const int n = static_cast<int>(rt.worker_count()) + 2;
  auto client = connect(typed_server_->address());
  auto got = std::make_shared<std::atomic<int>>(0);
  for (int i = 0; i < n; ++i) {
    auto s = std::make_shared<ServerReplyStream>(run(client.login(login_request("gated"))));
    tq::rt::spawn(read_one(s, got), "gated read");
  }
  // More reads wait than there are workers; another task still runs.
  auto fut = asio::co_spawn(rt.task_executor(), quick_task(), asio::use_future);
  ASSERT_EQ(std::future_status::ready, fut.wait_for(30s));
  EXPECT_EQ(0, got->load());
  notes_->open_gate();
  for (int i = 0; i < 3000 && got->load() < n; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(n, got->load());
}

TEST_F(GameService, LootSendsItsArgumentAndReturnsTheReply) {
  auto client = connect(typed_server_->address());
  auto reply = run(client.loot(loot_request(1)));
  EXPECT_EQ(12, reply.id());
  EXPECT_EQ(mirthLoot::B, reply.camp());
  EXPECT_TRUE(reply.is_sucess());
  EXPECT_EQ(std::vector<std::int64_t>{1}, notes_->loot_args());
}

TEST_F(GameService, CallOnAChannelWhosePeerIsGoneIsNotReady) {
  tq::test::NoteService service;
  auto server = std::make_unique<tq::test::LoopbackServer>(&service);
  const std::string server_address = server->address();
  auto client = connect(server_address);
  run(client.loot(loot_request(1)));
  server.reset();
  // A call that starts before the client has seen the connection close
  // fails on the connection instead (Unavailable); the next one finds the
  // channel unable to take it.
  std::optional<GrpcStatus> error;
  for (int i = 0; i < 500 && (!error || error->code() == GrpcCode::Unavailable); ++i) {
    if (error) std::this_thread::sleep_for(20ms);
    try {
      run(client.loot(loot_request(1)));
      FAIL() << "loot succeeded without a server";
    } catch (const GrpcStatus& e) {
      error = e;
    }
  }
  ASSERT_TRUE(error);
  EXPECT_EQ(GrpcCode::Unknown, error->code());
  // The channel's own account: its endpoint and the state it is in.
  const std::string prefix = "Service was not ready: transport error: channel to " + server_address + " is ";
  ASSERT_EQ(0u, error->message().rfind(prefix, 0)) << error->message();
  const std::string state = error->message().substr(prefix.size());
  EXPECT_TRUE(state == "IDLE" || state == "CONNECTING" || state == "TRANSIENT_FAILURE" || state == "SHUTDOWN")
      << state;
  try {
    run(client.login(login_request("notes")));
    FAIL() << "login succeeded without a server";
  } catch (const GrpcStatus& e) {
    EXPECT_EQ(GrpcCode::Unknown, e.code());
    EXPECT_EQ(0u, e.message().rfind("Service was not ready: ", 0)) << e.message();
  }
}

// ---- hand-made bytes -------------------------------------------------------

// On the wire each request is one gRPC message: a compression flag byte (0),
// the payload length as 4 bytes big-endian, then the payload. The server
// library strips that framing, so it is checked through what it yields: one
// message per call, of exactly the expected payload, uncompressed, with
// neither deadline nor metadata of ours.
TEST_F(GameService, RequestsCarryExactlyTheEncodedMessage) {
  struct Case {
    const char* what;
    std::string method;
    std::string payload;  // body 00 <len32> <payload>
  };
  const Case cases[] = {
      {"empty session: body 00 00 00 00 00", "/mirthLoot.MirthLootGrpc/Login", ""},
      {"session text", "/mirthLoot.MirthLootGrpc/Login", bytes({0x0a, 0x03, 'a', 'b', 'c'})},
      {"loot_arg 1: body 00 00 00 00 02 08 01", "/mirthLoot.MirthLootGrpc/Loot", bytes({0x08, 0x01})},
  };
  auto client = connect(raw_server_->address());
  raw_->set_script({{bytes({0x08, 0x0c})}, grpc::Status::OK});
  run(client.login(login_request("")));
  run(client.login(login_request("abc")));
  run(client.loot(loot_request(1)));
  auto records = raw_->records();
  ASSERT_EQ(std::size(cases), records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    SCOPED_TRACE(cases[i].what);
    const auto& r = records[i];
    EXPECT_EQ(cases[i].method, r.method);
    ASSERT_EQ(1u, r.requests.size());
    EXPECT_EQ(cases[i].payload.size(), r.requests[0].size());
    EXPECT_EQ(cases[i].payload, r.requests[0]);
    EXPECT_FALSE(r.has_deadline);
    EXPECT_EQ(0u, r.metadata.count("grpc-encoding"));
    EXPECT_EQ(0u, r.metadata.count("grpc-timeout"));
    for (const auto& [key, value] : r.metadata) {
      EXPECT_TRUE(key == "user-agent" || key.rfind("grpc-", 0) == 0) << key << ": " << value;
    }
  }
}

struct DecodeCase {
  const char* what;
  std::string reply;
  std::string expected;  // debug text, or "ERROR <code>: <message>"
};

TEST_F(GameService, NotesAreDecodedByTheProtocolsRules) {
  const std::string unknown_fields =
      bytes({0x48, 0x05}) + bytes({0x49, 1, 2, 3, 4, 5, 6, 7, 8}) + bytes({0x4a, 0x02, 0xaa, 0xbb}) +
      bytes({0x4d, 1, 2, 3, 4});
  std::string deep_groups(101, '\x4b');
  deep_groups += std::string(101, '\x4c');
  const DecodeCase cases[] = {
      {"zero bytes", "", "ServerReply { info: None }"},
      {"case 1 then case 4: the last stands",
       bytes({0x0a, 0x02, 0x10, 0x0c, 0x22, 0x04, 0x08, 0x0c, 0x10, 0x01}),
       "ServerReply { info: Some(Expose(Expose { id: 12, camp: B })) }"},
      {"case 1 twice: merged, later scalars win, game_info merged",
       bytes({0x0a, 0x08, 0x08, 0x01, 0x10, 0x0c, 0x2a, 0x02, 0x08, 0x01,  //
              0x0a, 0x08, 0x08, 0x07, 0x18, 0x1e, 0x2a, 0x02, 0x10, 0x1e}),
       "ServerReply { info: Some(UserInfo(UserInfo { camp: 7, id: 12, over_time: 30, is_hold: false, "
       "game_info: Some(GameInfo { hold_belong: B, over_time: 30 }) })) }"},
      {"camp 7", bytes({0x0a, 0x04, 0x08, 0x07, 0x20, 0x01}),
       "ServerReply { info: Some(UserInfo(UserInfo { camp: 7, id: 0, over_time: 0, is_hold: true, "
       "game_info: None })) }"},
      {"camp as the ten-byte varint of -1",
       bytes({0x22, 0x0b, 0x10, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x01}),
       "ServerReply { info: Some(Expose(Expose { id: 0, camp: -1 })) }"},
      {"unknown fields of every wire type are skipped",
       unknown_fields + bytes({0x22, 0x06, 0x08, 0x0c, 0x48, 0x01, 0x10, 0x01}),
       "ServerReply { info: Some(Expose(Expose { id: 12, camp: B })) }"},
      {"field 2 of UserInfo as length-delimited", bytes({0x0a, 0x03, 0x12, 0x01, 0x00}),
       "ERROR Internal: cannot decode message: ServerReply.info: UserInfo.id: invalid wire type: "
       "LengthDelimited (expected Varint)"},
      {"a wrong wire type in a case that a later case replaces",
       bytes({0x0a, 0x03, 0x12, 0x01, 0x00, 0x22, 0x02, 0x08, 0x0c}),
       "ERROR Internal: cannot decode message: ServerReply.info: UserInfo.id: invalid wire type: "
       "LengthDelimited (expected Varint)"},
      {"a wrong wire type deep in a replaced case",
       bytes({0x12, 0x04, 0x0a, 0x02, 0x10, 0x01, 0x1a, 0x04, 0x08, 0x01, 0x12, 0x00,  //
              0x22, 0x02, 0x08, 0x0c}),
       "ERROR Internal: cannot decode message: ServerReply.info: GameOver.winner_id: invalid wire type: "
       "LengthDelimited (expected Varint)"},
      {"field 2 of UserInfo as 64 bits", bytes({0x0a, 0x09, 0x11, 1, 2, 3, 4, 5, 6, 7, 8}),
       "ERROR Internal: cannot decode message: ServerReply.info: UserInfo.id: invalid wire type: "
       "SixtyFourBit (expected Varint)"},
      {"field 2 of UserInfo as a group", bytes({0x0a, 0x04, 0x13, 0x08, 0x01, 0x14}),
       "ERROR Internal: cannot decode message: ServerReply.info: UserInfo.id: invalid wire type: "
       "StartGroup (expected Varint)"},
      {"oneof case as a varint", bytes({0x20, 0x01}),
       "ERROR Internal: cannot decode message: ServerReply.info: invalid wire type: Varint "
       "(expected LengthDelimited)"},
      {"truncated embedded message", bytes({0x0a, 0x05, 0x08}),
       "ERROR Internal: cannot decode ServerReply: malformed protobuf data"},
      {"field number 0", bytes({0x00, 0x01}), "ERROR Internal: cannot decode ServerReply: malformed protobuf data"},
      {"wire type 7", bytes({0x4f, 0x01}), "ERROR Internal: cannot decode ServerReply: malformed protobuf data"},
      {"key above 32 bits", bytes({0xff, 0xff, 0xff, 0xff, 0x1f, 0x00}),
       "ERROR Internal: cannot decode ServerReply: malformed protobuf data"},
      {"nesting beyond the budget", deep_groups, "ERROR Internal: cannot decode ServerReply: malformed protobuf data"},
  };
  auto client = connect(raw_server_->address());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    raw_->set_script({{c.reply}, grpc::Status::OK});
    auto stream = run(client.login(login_request("")));
    auto items = drain(stream);
    ASSERT_FALSE(items.empty());
    EXPECT_EQ(c.expected, items.front());
    if (c.expected.rfind("ERROR", 0) != 0) {
      EXPECT_EQ("END", items.back());
    }
  }
}

// A note that cannot be decoded ends the stream there: the call is
// cancelled, so the service stops sending into a stream nobody reads.
TEST_F(GameService, AnUndecodableNoteCancelsTheCall) {
  tq::test::RawScript script;
  script.replies = {bytes({0x0a, 0x05, 0x08}), bytes({0x22, 0x02, 0x08, 0x0c})};
  script.hold_open = true;
  raw_->set_script(script);
  auto client = connect(raw_server_->address());
  auto stream = run(client.login(login_request("")));
  EXPECT_EQ((std::vector<std::string>{"ERROR Internal: cannot decode ServerReply: malformed protobuf data"}),
            drain(stream));
  EXPECT_TRUE(raw_->wait_cancelled(30s));
}

// Completes once the raw server has received `n` calls in all.
Task<void> calls_received(tq::test::RawService* raw, std::size_t n) {
  while (raw->records().size() < n) co_await tq::rt::sleep_for(5ms);
}

// A loot whose caller stops waiting for it (its task is dropped) cancels
// its call instead of leaving it open on the service.
TEST_F(GameService, AnAbandonedLootCancelsItsCall) {
  tq::test::RawScript script;
  script.hold_open = true;
  raw_->set_script(script);
  auto client = connect(raw_server_->address());
  const auto before = raw_->records().size();
  auto r = run(tq::rt::first_of(client.loot(loot_request(1)), calls_received(raw_, before + 1)));
  EXPECT_EQ(1u, r.index());
  EXPECT_TRUE(raw_->wait_cancelled(30s));
}

TEST_F(GameService, LootTakesTheFirstMessageAndNeedsOne) {
  using tq::test::RawScript;
  // Expected: "id <n> camp <n> ok <b> size <encoded size of the reply>" or
  // "ERROR <code>: <message>".
  const std::vector<std::pair<const char*, std::pair<RawScript, std::string>>> cases = {
      {"one message", {{{bytes({0x08, 0x05, 0x10, 0x01, 0x18, 0x01})}, grpc::Status::OK}, "id 5 camp 1 ok 1 size 6"}},
      {"two messages: the first counts",
       {{{bytes({0x08, 0x05}), bytes({0x08, 0x06})}, grpc::Status::OK}, "id 5 camp 0 ok 0 size 2"}},
      {"unknown fields are not kept",
       {{{bytes({0x48, 0x07, 0x08, 0x05, 0x52, 0x01, 0x00})}, grpc::Status::OK}, "id 5 camp 0 ok 0 size 2"}},
      {"no message", {{{}, grpc::Status::OK}, "ERROR Internal: Missing response message."}},
      {"error status", {{{}, grpc::Status(grpc::StatusCode::NOT_FOUND, "no game")}, "ERROR NotFound: no game"}},
      {"message, then an error status",
       {{{bytes({0x08, 0x05})}, grpc::Status(grpc::StatusCode::ABORTED, "game over")}, "ERROR Aborted: game over"}},
      {"undecodable message",
       {{{bytes({0x08})}, grpc::Status::OK}, "ERROR Internal: cannot decode LootReply: malformed protobuf data"}},
      {"id with the wrong wire type",
       {{{bytes({0x0d, 1, 2, 3, 4})}, grpc::Status::OK},
        "ERROR Internal: cannot decode message: LootReply.id: invalid wire type: ThirtyTwoBit (expected Varint)"}},
  };
  auto client = connect(raw_server_->address());
  for (const auto& [what, c] : cases) {
    SCOPED_TRACE(what);
    raw_->set_script(c.first);
    std::string got;
    try {
      auto r = run(client.loot(loot_request(1)));
      got = "id " + std::to_string(r.id()) + " camp " + std::to_string(r.camp()) + " ok " +
            std::to_string(r.is_sucess()) + " size " + std::to_string(r.ByteSizeLong());
    } catch (const GrpcStatus& e) {
      got = std::string("ERROR ") + e.what();
    }
    EXPECT_EQ(c.second, got);
  }
}

// Every status the peer can end a call with comes back with its own code
// and name, and the peer's message.
TEST_F(GameService, EveryStatusCodeKeepsItsNumberAndName) {
  const std::pair<grpc::StatusCode, const char*> codes[] = {
      {grpc::StatusCode::CANCELLED, "Cancelled"},
      {grpc::StatusCode::UNKNOWN, "Unknown"},
      {grpc::StatusCode::INVALID_ARGUMENT, "InvalidArgument"},
      {grpc::StatusCode::DEADLINE_EXCEEDED, "DeadlineExceeded"},
      {grpc::StatusCode::NOT_FOUND, "NotFound"},
      {grpc::StatusCode::ALREADY_EXISTS, "AlreadyExists"},
      {grpc::StatusCode::PERMISSION_DENIED, "PermissionDenied"},
      {grpc::StatusCode::RESOURCE_EXHAUSTED, "ResourceExhausted"},
      {grpc::StatusCode::FAILED_PRECONDITION, "FailedPrecondition"},
      {grpc::StatusCode::ABORTED, "Aborted"},
      {grpc::StatusCode::OUT_OF_RANGE, "OutOfRange"},
      {grpc::StatusCode::UNIMPLEMENTED, "Unimplemented"},
      {grpc::StatusCode::INTERNAL, "Internal"},
      {grpc::StatusCode::UNAVAILABLE, "Unavailable"},
      {grpc::StatusCode::DATA_LOSS, "DataLoss"},
      {grpc::StatusCode::UNAUTHENTICATED, "Unauthenticated"},
  };
  auto client = connect(raw_server_->address());
  for (const auto& [code, name] : codes) {
    SCOPED_TRACE(name);
    raw_->set_script({{}, grpc::Status(code, "why")});
    try {
      run(client.loot(loot_request(1)));
      ADD_FAILURE() << "no error";
    } catch (const GrpcStatus& e) {
      EXPECT_EQ(static_cast<int>(code), static_cast<int>(e.code()));
      EXPECT_EQ(std::string(name) + ": why", e.what());
    }
  }
  EXPECT_EQ("Ok", tq::code_name(GrpcCode::Ok));
  EXPECT_EQ("Code(17)", tq::code_name(static_cast<GrpcCode>(17)));
  EXPECT_EQ("Code(-1)", tq::code_name(static_cast<GrpcCode>(-1)));
}

// What concurrent reads of one stream gave.
class Outcomes {
 public:
  void add(std::string o) {
    std::lock_guard lk(mu_);
    items_.push_back(std::move(o));
    cv_.notify_all();
  }
  bool wait_for(std::size_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 30s, [&] { return items_.size() >= n; });
  }
  std::vector<std::string> sorted() {
    std::lock_guard lk(mu_);
    auto out = items_;
    std::sort(out.begin(), out.end());
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> items_;
};

Task<void> read_into(std::shared_ptr<ServerReplyStream> s, std::shared_ptr<Outcomes> out) {
  try {
    auto m = co_await s->next_message();
    out->add(m ? tq::debug_text(*m) : "END");
  } catch (const std::logic_error& e) {
    out->add(std::string("logic_error: ") + e.what());
  }
}

// Misuse is refused with a clear error instead of a crash: a call on a
// client that was never connected, a read of an empty stream, and a second
// read while one is pending.
TEST_F(GameService, MisuseIsALogicError) {
  MirthLootGrpcClient unconnected;
  try {
    run(unconnected.loot(loot_request(1)));
    ADD_FAILURE() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ("call on an unconnected game-service client", e.what());
  }
  ServerReplyStream empty;
  try {
    run(empty.next_message());
    ADD_FAILURE() << "no error";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ("read from an empty stream", e.what());
  }

  // Two reads at once: whichever comes second is refused at once, the
  // other gets the note when it comes.
  auto client = connect(typed_server_->address());
  auto stream = std::make_shared<ServerReplyStream>(run(client.login(login_request("gated"))));
  auto outcomes = std::make_shared<Outcomes>();
  tq::rt::spawn(read_into(stream, outcomes), "read");
  tq::rt::spawn(read_into(stream, outcomes), "read");
  ASSERT_TRUE(outcomes->wait_for(1));
  notes_->open_gate();
  ASSERT_TRUE(outcomes->wait_for(2));
  EXPECT_EQ((std::vector<std::string>{kExposeNote, "logic_error: a read is already pending on this stream"}),
            outcomes->sorted());
}

// Each client opens a connection of its own, also to an endpoint another
// client is connected to.
TEST(GameServiceChannel, EachClientHasAConnectionOfItsOwn) {
  tq::test::NoteService service;
  tq::test::LoopbackServer server(&service);
  auto first = connect(server.address());
  auto second = connect(server.address());
  run(first.loot(loot_request(1)));
  run(second.loot(loot_request(1)));
  run(first.loot(loot_request(1)));
  auto peers = service.loot_peers();
  ASSERT_EQ(3u, peers.size());
  EXPECT_NE(peers[0], peers[1]);
  EXPECT_EQ(peers[0], peers[2]);
}

// ---- connecting --------------------------------------------------------------

TEST(GameServiceConnect, MalformedEndpointsFailAtOnce) {
  // The endpoint and what is wrong with it; nothing is connected.
  const std::pair<std::string, const char*> endpoints[] = {
      {"", "missing host"},
      {"http://", "missing host"},
      {"https://127.0.0.1:80", "only plaintext http:// endpoints are supported"},
      {"127.0.0.1:", "missing port after ':'"},
      {"127.0.0.1:http", "invalid port"},
      {"127.0.0.1:0", "invalid port"},
      {"127.0.0.1:70000", "invalid port"},
      {"127.0.0.1:99999999999999999999", "invalid port"},
      {"::1:80", "an IPv6 address must be written in brackets"},
      {"[::1", "unclosed '['"},
      {"[::1]:", "missing port after ':'"},
      {"[::1]80", "unexpected text after ']'"},
      {"[zz]:80", "invalid IPv6 address"},
      {"host name:80", "invalid host"},
      {"h" + std::string(253, 'a') + ":80", "invalid host"},
      {":80", "invalid host"},
      {"127.0.0.1:80/v1", "an endpoint has no path"},
      {"grpc://127.0.0.1:80", "only plaintext http:// endpoints are supported"},
  };
  for (const auto& [e, why] : endpoints) {
    SCOPED_TRACE(e);
    try {
      connect(e);
      ADD_FAILURE() << "connected";
    } catch (const GrpcStatus& s) {
      EXPECT_EQ(GrpcCode::InvalidArgument, s.code());
      EXPECT_EQ("invalid endpoint \"" + e + "\": " + why, s.message());
    }
  }
}

// The first and the last port are well-formed: connecting to them is tried.
TEST(GameServiceConnect, PortsAtTheEdgesAreTried) {
  for (const char* e : {"127.0.0.1:1", "127.0.0.1:65535", "[::1]:1"}) {
    SCOPED_TRACE(e);
    try {
      connect(e);
    } catch (const GrpcStatus& s) {
      EXPECT_EQ(GrpcCode::Unavailable, s.code()) << s.message();
    }
  }
}

TEST(GameServiceConnect, NothingListeningIsAnError) {
  // A bound socket that does not listen: connecting to it is refused, and
  // no other test can take the port meanwhile.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  socklen_t len = sizeof a;
  ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len));
  const std::string endpoint = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  try {
    connect(endpoint);
    ADD_FAILURE() << "connected";
  } catch (const GrpcStatus& s) {
    EXPECT_EQ(GrpcCode::Unavailable, s.code());
    EXPECT_EQ("transport error: cannot connect to " + endpoint + " (channel TRANSIENT_FAILURE)", s.message());
  }
  close(fd);
}

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A peer that never answers (its queue of connections is full, so the
// kernel drops the new ones): connecting waits for it asleep, and fails.
TEST(GameServiceConnect, WaitingForASilentPeerCostsNoProcessorTime) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
  ASSERT_EQ(0, listen(fd, 0));
  socklen_t len = sizeof a;
  ASSERT_EQ(0, getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len));
  int filler = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_EQ(0, ::connect(filler, reinterpret_cast<sockaddr*>(&a), sizeof a));
  const std::string endpoint = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  const double before = process_cpu_seconds();
  try {
    connect(endpoint);
    ADD_FAILURE() << "connected";
  } catch (const GrpcStatus& s) {
    EXPECT_EQ(GrpcCode::Unavailable, s.code()) << s.message();
  }
  // A wait that spins takes a whole processor for the connection's time
  // (seconds); one that sleeps takes next to nothing.
  EXPECT_LT(process_cpu_seconds() - before, 2.0);
  close(filler);
  close(fd);
}

TEST_F(GameService, EndpointFormsAndTheSettingConnect) {
  const std::string port = std::to_string(typed_server_->port());
  ::setenv("TAVREL_GRPC_ENDPOINT", ("http://127.0.0.1:" + port).c_str(), 1);
  const std::string endpoints[] = {
      "127.0.0.1:" + port,
      "http://127.0.0.1:" + port + "/",
      tq::settings::grpc_endpoint(),
  };
  ::unsetenv("TAVREL_GRPC_ENDPOINT");
  for (const auto& e : endpoints) {
    SCOPED_TRACE(e);
    auto client = connect(e);
    EXPECT_TRUE(run(client.loot(loot_request(1))).is_sucess());
  }
  EXPECT_EQ("127.0.0.1:80", tq::settings::grpc_endpoint());
}

TEST(GameServiceConnect, IPv6LoopbackInBrackets) {
  tq::test::NoteService service;
  std::unique_ptr<tq::test::LoopbackServer> server;
  try {
    server = std::make_unique<tq::test::LoopbackServer>(&service, "[::1]");
  } catch (const std::exception&) {
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  for (const auto& e : {server->address(), "http://" + server->address()}) {
    SCOPED_TRACE(e);
    auto client = connect(e);
    EXPECT_TRUE(run(client.loot(loot_request(1))).is_sucess());
  }
}

// Client and stream released while an abandoned read is still under way:
// grpc finishes the call in one of its own callbacks, which then holds the
// last share of the last channel of the process (no server here uses grpc's
// callback queue either), so the channel is closed from there.
TEST(GameServiceChannel, ReleasedByAFinishingCallClosesCleanly) {
  tq::test::NoteService service;
  tq::test::LoopbackServer server(&service);
  for (int i = 0; i < 5; ++i) {
    auto client = connect(server.address());
    auto stream = std::make_shared<ServerReplyStream>(run(client.login(login_request("gated"))));
    ASSERT_EQ(1u, run(read_or_time_out(stream)));
    client = MirthLootGrpcClient();
    stream.reset();
    // Let the call finish before the next round opens a channel again.
    std::this_thread::sleep_for(100ms);
  }
}

}  // namespace
