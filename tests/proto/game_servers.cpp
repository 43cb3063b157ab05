/*
 * Runs the gRPC peers that the client tests talk to on loopback. NoteService plays a Login script
 * chosen by the session text and records each session, Loot argument and peer. RawService gives
 * every call its own RawReactor, which reads all request messages, records them, then writes the
 * script's raw replies and ends with the script's status, or stays open until the client cancels.
 * Each service guards its state with its own mutex, and its condition variable wakes waiters on
 * the gate or on a cancellation. LoopbackServer binds port 0 and reads back the port that was
 * actually bound.
 */
#include "game_servers.hpp"

#include <thread>

namespace tq::test {

std::vector<mirthLoot::ServerReply> sample_notes() {
  std::vector<mirthLoot::ServerReply> notes(4);
  auto* user = notes[0].mutable_user_info();
  user->set_camp(mirthLoot::A);
  user->set_id(12);
  user->set_over_time(30);
  user->mutable_game_info()->set_hold_belong(mirthLoot::B);
  user->mutable_game_info()->set_over_time(30);
  // Calling mutable_game_start() with no fields still selects the game_start case of the oneof.
  notes[1].mutable_game_start();
  notes[2].mutable_game_over()->set_hold_belong(mirthLoot::A);
  notes[2].mutable_game_over()->set_winner_id(12);
  notes[3].mutable_expose()->set_id(12);
  notes[3].mutable_expose()->set_camp(mirthLoot::B);
  return notes;
}

grpc::Status NoteService::Login(grpc::ServerContext* ctx, const mirthLoot::LoginRequest* req,
                                grpc::ServerWriter<mirthLoot::ServerReply>* writer) {
  const std::string session = req->session();
  {
    std::lock_guard lk(mu_);
    // The session is recorded before any script is chosen, so unknown scripts show up in
    // sessions() as well.
    sessions_.push_back(session);
  }
  const auto notes = sample_notes();
  if (session == "notes") {
    for (const auto& n : notes) writer->Write(n);
    return grpc::Status::OK;
  }
  if (session == "fail-after-one") {
    writer->Write(notes[0]);
    return grpc::Status(grpc::StatusCode::PERMISSION_DENIED, "session expired");
  }
  if (session == "refused") return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "unknown session");
  if (session == "empty") return grpc::Status::OK;
  if (session == "gated") {
    // Headers go out first, so the client sees the call start while the body waits on the gate.
    writer->SendInitialMetadata();
    std::unique_lock lk(mu_);
    // Cancellation does not wake the condition variable: look now and then.
    for (int i = 0; i < 3000 && !gate_open_ && !ctx->IsCancelled(); ++i) {
      cv_.wait_for(lk, std::chrono::milliseconds(10));
    }
    lk.unlock();
    writer->Write(notes[3]);
    return grpc::Status::OK;
  }
  if (session == "endless") {
    // Write returns false once the stream is broken, so the loop ends on either a cancellation or
    // a failed write.
    while (!ctx->IsCancelled() && writer->Write(notes[2])) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard lk(mu_);
    // A write failure without a cancellation leaves this false, and wait_cancelled then waits
    // until its limit.
    cancelled_ = ctx->IsCancelled();
    cv_.notify_all();
    return grpc::Status(grpc::StatusCode::CANCELLED, "client went away");
  }
  return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "no script " + session);
}

grpc::Status NoteService::Loot(grpc::ServerContext* ctx, const mirthLoot::LootRequest* req,
                               mirthLoot::LootReply* reply) {
  {
    std::lock_guard lk(mu_);
    loot_args_.push_back(req->loot_arg());
    loot_peers_.push_back(ctx->peer());
  }
  reply->set_id(12);
  reply->set_camp(mirthLoot::B);
  reply->set_is_sucess(true);
  return grpc::Status::OK;
}

void NoteService::open_gate() {
  std::lock_guard lk(mu_);
  gate_open_ = true;
  cv_.notify_all();
}

void NoteService::close_gate() {
  std::lock_guard lk(mu_);
  gate_open_ = false;
}

bool NoteService::wait_cancelled(std::chrono::seconds limit) {
  std::unique_lock lk(mu_);
  // Returns the predicate's value, which is false if the limit passes first.
  return cv_.wait_for(lk, limit, [&] { return cancelled_; });
}

std::vector<std::string> NoteService::sessions() {
  std::lock_guard lk(mu_);
  return sessions_;
}

std::vector<std::int64_t> NoteService::loot_args() {
  std::lock_guard lk(mu_);
  return loot_args_;
}

std::vector<std::string> NoteService::loot_peers() {
  std::lock_guard lk(mu_);
  return loot_peers_;
}

std::string to_string(const grpc::ByteBuffer& bb) {
  std::string out;
  std::vector<grpc::Slice> slices;
  // On a failed Dump the result is empty, the same as for an empty message.
  if (!bb.Dump(&slices).ok()) return out;
  for (const auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

namespace {

// Reads every request message until the client half-closes, then plays the
// script: its replies in order, then its status (held open: waits for the
// client to cancel).
class RawReactor final : public grpc::ServerGenericBidiReactor {
 public:
  // The script is copied when the call starts, so set_script affects only later calls. A deadline
  // equal to time_point::max() means the client set none.
  RawReactor(RawService* svc, grpc::GenericCallbackServerContext* ctx) : svc_(svc), script_(svc->script()) {
    rec_.method = ctx->method();
    rec_.has_deadline = ctx->deadline() != std::chrono::system_clock::time_point::max();
    for (const auto& [k, v] : ctx->client_metadata()) {
      rec_.metadata.emplace(std::string(k.data(), k.size()), std::string(v.data(), v.size()));
    }
    StartRead(&in_);
  }

  // ok is false once the client has half-closed; the record is stored once, and only then do the
  // replies start.
  void OnReadDone(bool ok) override {
    if (ok) {
      rec_.requests.push_back(to_string(in_));
      in_.Clear();
      StartRead(&in_);
      return;
    }
    svc_->record(rec_);
    write_next();
  }

  void OnWriteDone(bool ok) override {
    if (ok) {
      write_next();
    } else {
      finish(grpc::Status(grpc::StatusCode::CANCELLED, "write failed"));
    }
  }

  // When the call is already held, only this reaction can end it; otherwise write_next sees
  // cancelled_ and ends it.
  void OnCancel() override {
    svc_->note_cancelled();
    bool held = false;
    {
      std::lock_guard lk(mu_);
      cancelled_ = true;
      held = held_;
    }
    if (held) finish(grpc::Status(grpc::StatusCode::CANCELLED, "client went away"));
  }

  void OnDone() override { delete this; }

 private:
  // Decided under the lock, done outside it: a reaction may follow at once
  // on another thread.
  void write_next() {
    std::unique_lock lk(mu_);
    if (next_ < script_.replies.size()) {
      // out_ is a member because the buffer has to outlive StartWrite until OnWriteDone.
      grpc::Slice slice(script_.replies[next_++]);
      out_ = grpc::ByteBuffer(&slice, 1);
      lk.unlock();
      StartWrite(&out_);
    } else if (script_.hold_open && !cancelled_) {
      held_ = true;
    } else {
      // A held call that was cancelled ends with CANCELLED, not with the script's status.
      auto status = script_.hold_open ? grpc::Status(grpc::StatusCode::CANCELLED, "client went away")
                                      : script_.status;
      lk.unlock();
      finish(std::move(status));
    }
  }
  // finished_ makes Finish run once even when OnCancel and the write path both try to end the
  // call.
  void finish(grpc::Status s) {
    {
      std::lock_guard lk(mu_);
      if (finished_) return;
      finished_ = true;
    }
    Finish(std::move(s));  // the reactor may be gone once this returns
  }

  std::mutex mu_;  // the reactions may run on several threads at once
  bool held_ = false;
  bool cancelled_ = false;
  bool finished_ = false;
  RawService* svc_;
  RawScript script_;
  RawRecord rec_;
  grpc::ByteBuffer in_, out_;
  std::size_t next_ = 0;
};

}  // namespace

// One reactor for each call; it deletes itself in OnDone.
grpc::ServerGenericBidiReactor* RawService::CreateReactor(grpc::GenericCallbackServerContext* ctx) {
  return new RawReactor(this, ctx);
}

void RawService::set_script(RawScript script) {
  std::lock_guard lk(mu_);
  script_ = std::move(script);
  cancelled_ = false;
}

void RawService::note_cancelled() {
  std::lock_guard lk(mu_);
  cancelled_ = true;
  cv_.notify_all();
}

bool RawService::wait_cancelled(std::chrono::seconds limit) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, limit, [&] { return cancelled_; });
}

RawScript RawService::script() {
  std::lock_guard lk(mu_);
  return script_;
}

void RawService::record(RawRecord rec) {
  std::lock_guard lk(mu_);
  records_.push_back(std::move(rec));
}

std::vector<RawRecord> RawService::records() {
  std::lock_guard lk(mu_);
  return records_;
}

LoopbackServer::LoopbackServer(NoteService* typed, std::string host) : host_(std::move(host)) {
  grpc::ServerBuilder b;
  b.RegisterService(typed);
  build(b);
}

LoopbackServer::LoopbackServer(RawService* raw) {
  grpc::ServerBuilder b;
  b.RegisterCallbackGenericService(raw);
  build(b);
}

void LoopbackServer::build(grpc::ServerBuilder& b) {
  // Port 0 lets the system pick a free port, and BuildAndStart writes the chosen one into port_.
  b.AddListeningPort(host_ + ":0", grpc::InsecureServerCredentials(), &port_);
  server_ = b.BuildAndStart();
  // A port of 0 means binding failed; the exception lets a caller skip, as the IPv6 test does.
  if (!server_ || port_ == 0) throw std::runtime_error("test server did not start");
}

void LoopbackServer::stop() {
  if (!server_) return;
  // Calls still open after 2 s, such as held or gated ones, are cancelled by the shutdown.
  server_->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(2));
  server_->Wait();
  server_.reset();
}

LoopbackServer::~LoopbackServer() { stop(); }

}  // namespace tq::test
