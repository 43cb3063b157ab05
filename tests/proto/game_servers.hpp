#pragma once
// Game-service peers on loopback for the client tests: a typed server that
// plays scripted Login streams and answers Loot, and a raw server that
// answers any call with hand-made bytes and records what it received.
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>

#include "proto/mirth_loot.grpc.pb.h"

namespace tq::test {

// The four notes of the "notes" script, one of each case.
std::vector<mirthLoot::ServerReply> sample_notes();

// Login scripts, chosen by the request's session text:
//   "notes"           the four sample notes, then OK
//   "fail-after-one"  one note, then PERMISSION_DENIED "session expired"
//   "refused"         UNAUTHENTICATED "unknown session", no message at all
//   "empty"           OK at once
//   "gated"           headers, then waits for the gate, one note, OK
//   "endless"         notes until the client cancels
class NoteService final : public mirthLoot::MirthLootGrpc::Service {
 public:
  grpc::Status Login(grpc::ServerContext* ctx, const mirthLoot::LoginRequest* req,
                     grpc::ServerWriter<mirthLoot::ServerReply>* writer) override;
  grpc::Status Loot(grpc::ServerContext* ctx, const mirthLoot::LootRequest* req,
                    mirthLoot::LootReply* reply) override;

  void open_gate();
  void close_gate();
  // Waits (bounded) until an "endless" stream saw its client cancel.
  bool wait_cancelled(std::chrono::seconds limit);
  std::vector<std::string> sessions();
  std::vector<std::int64_t> loot_args();
  // The peer address of each Loot call ("ipv4:127.0.0.1:<client port>").
  std::vector<std::string> loot_peers();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool gate_open_ = false;
  bool cancelled_ = false;
  std::vector<std::string> sessions_;
  std::vector<std::int64_t> loot_args_;
  std::vector<std::string> loot_peers_;
};

// What the raw server answers to the next calls.
struct RawScript {
  std::vector<std::string> replies;
  grpc::Status status;
  // After the replies the call stays open until the client cancels it
  // (then it ends with CANCELLED); `status` is not used.
  bool hold_open = false;
};

// What the raw server received in one call.
struct RawRecord {
  std::string method;
  std::vector<std::string> requests;  // payload of each request message
  bool has_deadline = false;
  std::multimap<std::string, std::string> metadata;
};

class RawService final : public grpc::CallbackGenericService {
 public:
  grpc::ServerGenericBidiReactor* CreateReactor(grpc::GenericCallbackServerContext* ctx) override;

  // Also forgets the cancellations seen so far.
  void set_script(RawScript script);
  RawScript script();
  void record(RawRecord rec);
  std::vector<RawRecord> records();
  void note_cancelled();
  // Waits (bounded) until a call saw its client cancel.
  bool wait_cancelled(std::chrono::seconds limit);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  RawScript script_;
  std::vector<RawRecord> records_;
  bool cancelled_ = false;
};

// A server on loopback (127.0.0.1 unless "[::1]" is given) with a port of
// its own choosing.
class LoopbackServer {
 public:
  explicit LoopbackServer(NoteService* typed, std::string host = "127.0.0.1");
  explicit LoopbackServer(RawService* raw);
  ~LoopbackServer();
  std::string address() const { return host_ + ":" + std::to_string(port_); }
  int port() const { return port_; }
  void stop();

 private:
  void build(grpc::ServerBuilder& b);
  std::unique_ptr<grpc::Server> server_;
  std::string host_ = "127.0.0.1";
  int port_ = 0;
};

std::string to_string(const grpc::ByteBuffer& bb);

}  // namespace tq::test
