#include "proto/mirth_loot_client.hpp"

#include <arpa/inet.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <vector>

#include <asio/post.hpp>
#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>
#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>
#include <grpcpp/channel.h>
#include <grpcpp/client_context.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/generic/generic_stub.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/byte_buffer.h>
#include <grpcpp/support/channel_arguments.h>
#include <grpcpp/support/client_callback.h>

#include "runtime/wait_list.hpp"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace tq {

std::string code_name(GrpcCode code) {
  static const char* const names[] = {
      "Ok",          "Cancelled",         "Unknown",            "InvalidArgument",
      "DeadlineExceeded", "NotFound",     "AlreadyExists",      "PermissionDenied",
      "ResourceExhausted", "FailedPrecondition", "Aborted",     "OutOfRange",
      "Unimplemented", "Internal",        "Unavailable",        "DataLoss",
      "Unauthenticated"};
  auto n = static_cast<int>(code);
  if (n >= 0 && n < static_cast<int>(std::size(names))) return names[n];
  return "Code(" + std::to_string(n) + ")";
}

GrpcStatus::GrpcStatus(GrpcCode code, std::string message)
    : std::runtime_error(code_name(code) + ": " + message), code_(code), message_(std::move(message)) {}

namespace {

constexpr const char* kLoginPath = "/mirthLoot.MirthLootGrpc/Login";
constexpr const char* kLootPath = "/mirthLoot.MirthLootGrpc/Loot";
// A connection attempt that hangs (a peer that drops packets) must not keep
// the caller waiting for ever: a login would hold the client slot for good.
// Refusals and failures end the wait earlier.
constexpr auto kConnectBound = std::chrono::seconds(20);

GrpcStatus from_grpc(const grpc::Status& s) {
  return GrpcStatus(static_cast<GrpcCode>(s.error_code()), s.error_message());
}

// ---- endpoint text -> gRPC target ------------------------------------------

[[noreturn]] void bad_endpoint(const std::string& text, const std::string& why) {
  throw GrpcStatus(GrpcCode::InvalidArgument, "invalid endpoint \"" + text + "\": " + why);
}

bool host_name_ok(const std::string& h) {
  if (h.empty() || h.size() > 253) return false;
  for (unsigned char c : h) {
    if (!(std::isalnum(c) || c == '-' || c == '.' || c == '_')) return false;
  }
  return true;
}

std::string grpc_target(const std::string& text) {
  std::string s = text;
  if (s.rfind("http://", 0) == 0) {
    s.erase(0, 7);
  } else if (s.find("://") != std::string::npos) {
    bad_endpoint(text, "only plaintext http:// endpoints are supported");
  }
  if (!s.empty() && s.back() == '/') s.pop_back();
  if (s.find('/') != std::string::npos) bad_endpoint(text, "an endpoint has no path");
  if (s.empty()) bad_endpoint(text, "missing host");

  std::string host, port;
  bool v6 = false;
  if (s.front() == '[') {
    auto close = s.find(']');
    if (close == std::string::npos) bad_endpoint(text, "unclosed '['");
    host = s.substr(1, close - 1);
    std::string rest = s.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') bad_endpoint(text, "unexpected text after ']'");
      port = rest.substr(1);
      if (port.empty()) bad_endpoint(text, "missing port after ':'");
    }
    in6_addr a6{};
    if (inet_pton(AF_INET6, host.c_str(), &a6) != 1) bad_endpoint(text, "invalid IPv6 address");
    v6 = true;
  } else {
    auto colon = s.find(':');
    if (colon != std::string::npos && s.find(':', colon + 1) != std::string::npos) {
      bad_endpoint(text, "an IPv6 address must be written in brackets");
    }
    host = s.substr(0, colon);
    if (colon != std::string::npos) {
      port = s.substr(colon + 1);
      if (port.empty()) bad_endpoint(text, "missing port after ':'");
    }
    if (!host_name_ok(host)) bad_endpoint(text, "invalid host");
  }
  if (port.empty()) port = "80";
  if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoul(port) == 0 || std::stoul(port) > 65535) {
    bad_endpoint(text, "invalid port");
  }
  in_addr a4{};
  if (v6) return "ipv6:[" + host + "]:" + port;
  if (inet_pton(AF_INET, host.c_str(), &a4) == 1) return "ipv4:" + host + ":" + port;
  return "dns:///" + host + ":" + port;
}

// ---- channel state -----------------------------------------------------------

const char* state_name(grpc_connectivity_state s) {
  switch (s) {
    case GRPC_CHANNEL_IDLE: return "IDLE";
    case GRPC_CHANNEL_CONNECTING: return "CONNECTING";
    case GRPC_CHANNEL_READY: return "READY";
    case GRPC_CHANNEL_TRANSIENT_FAILURE: return "TRANSIENT_FAILURE";
    case GRPC_CHANNEL_SHUTDOWN: return "SHUTDOWN";
  }
  return "?";
}

// Blocks until the channel is ready or has failed (or the bound passed).
grpc_connectivity_state settle(grpc::Channel& ch, std::optional<std::chrono::steady_clock::time_point> bound) {
  auto s = ch.GetState(true);
  while (s == GRPC_CHANNEL_IDLE || s == GRPC_CHANNEL_CONNECTING) {
    if (bound && std::chrono::steady_clock::now() >= *bound) break;
    ch.WaitForStateChange(s, std::chrono::system_clock::now() + std::chrono::seconds(1));
    s = ch.GetState(true);
  }
  return s;
}

// ---- the order grpc keeps, shown to ThreadSanitizer --------------------------

// grpc runs a reaction after the start that asked for it, and OnDone after
// every other reaction has returned. It keeps that order inside its own
// library, where ThreadSanitizer does not see; these marks tell it.
#if defined(__SANITIZE_THREAD__)
void handed_to_grpc(const void* at) { __tsan_release(const_cast<void*>(at)); }
void back_from_grpc(const void* at) { __tsan_acquire(const_cast<void*>(at)); }
#else
void handed_to_grpc(const void*) {}
void back_from_grpc(const void*) {}
#endif

// ---- bridging a grpc reaction to a waiting task ------------------------------

// Fired by a grpc reaction (any thread), awaited by one task. Re-armable. A
// cancelled wait (first_of) throws operation_aborted and leaves the signal
// as it is, so the event it was waiting for is not lost.
class Signal {
 public:
  void reset() {
    std::lock_guard lk(mu_);
    fired_ = false;
  }
  void fire() {
    std::lock_guard lk(mu_);
    fired_ = true;
    waiters_.notify_all();
  }
  // `keep` holds the signal's owner for a cancellation that comes later.
  rt::Task<void> wait(std::shared_ptr<void> keep) {
    return rt::detail::park(std::move(keep), mu_, waiters_, [this] { return fired_; });
  }

 private:
  std::mutex mu_;
  bool fired_ = false;
  rt::detail::WaitList waiters_;
};

// ---- decoding ----------------------------------------------------------------

std::string flatten(const grpc::ByteBuffer& bb) {
  std::string out;
  std::vector<grpc::Slice> slices;
  if (!bb.Dump(&slices).ok()) return out;
  for (const auto& s : slices) out.append(reinterpret_cast<const char*>(s.begin()), s.size());
  return out;
}

std::string field_label(const google::protobuf::Descriptor* d, const google::protobuf::FieldDescriptor* f) {
  const auto* oneof = f->real_containing_oneof();
  return d->name() + "." + (oneof ? oneof->name() : f->name());
}

const char* wire_name(google::protobuf::internal::WireFormatLite::WireType t) {
  using W = google::protobuf::internal::WireFormatLite;
  switch (t) {
    case W::WIRETYPE_VARINT: return "Varint";
    case W::WIRETYPE_FIXED64: return "SixtyFourBit";
    case W::WIRETYPE_LENGTH_DELIMITED: return "LengthDelimited";
    case W::WIRETYPE_START_GROUP: return "StartGroup";
    case W::WIRETYPE_END_GROUP: return "EndGroup";
    case W::WIRETYPE_FIXED32: return "ThirtyTwoBit";
  }
  return "?";
}

// A known field sent with another wire type than its declared one, found by
// walking the bytes in order, every embedded message as it comes. Protobuf
// would keep such a field as an unknown one, and drop it with the rest when
// a later oneof case replaces the one that held it; the protocol decodes
// each case before it is replaced, so the fault still fails the message.
// Called on bytes that protobuf has parsed, so they are well-formed.
std::optional<std::string> first_wrong_wire_type(std::string_view bytes, const google::protobuf::Descriptor* d) {
  using W = google::protobuf::internal::WireFormatLite;
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                            static_cast<int>(bytes.size()));
  for (;;) {
    const std::uint32_t tag = in.ReadTag();
    if (tag == 0) return std::nullopt;
    const auto* f = d->FindFieldByNumber(W::GetTagFieldNumber(tag));
    if (!f) {
      if (!W::SkipField(&in, tag)) return std::nullopt;
      continue;
    }
    const auto got = W::GetTagWireType(tag);
    const bool is_message = f->cpp_type() == google::protobuf::FieldDescriptor::CPPTYPE_MESSAGE;
    const auto expected = is_message ? W::WIRETYPE_LENGTH_DELIMITED
                                     : W::WireTypeForFieldType(static_cast<W::FieldType>(f->type()));
    if (got != expected) {
      return field_label(d, f) + ": invalid wire type: " + wire_name(got) + " (expected " + wire_name(expected) +
             ")";
    }
    if (!is_message) {
      if (!W::SkipField(&in, tag)) return std::nullopt;
      continue;
    }
    std::uint32_t len = 0;
    std::string inner;
    if (!in.ReadVarint32(&len) || !in.ReadString(&inner, static_cast<int>(len))) return std::nullopt;
    if (auto e = first_wrong_wire_type(inner, f->message_type())) return field_label(d, f) + ": " + *e;
  }
}

// Decoding is protobuf's; it reports no reason of its own for malformed data.
std::optional<std::string> decode(const grpc::ByteBuffer& bb, google::protobuf::Message& m) {
  const std::string bytes = flatten(bb);
  if (!m.ParseFromString(bytes)) {
    return "cannot decode " + m.GetDescriptor()->name() + ": malformed protobuf data";
  }
  if (auto e = first_wrong_wire_type(bytes, m.GetDescriptor())) return "cannot decode message: " + *e;
  m.DiscardUnknownFields();
  return std::nullopt;
}

}  // namespace

namespace detail {

class GrpcChannel {
 public:
  std::shared_ptr<grpc::Channel> channel;
  std::string endpoint;
};

// One call on the generic stub: the request is written as the only message
// and half-closed. Stream mode reads on demand from a task (under a hold);
// unary mode drains the answer inside the reactions and keeps the first
// message. The reactor keeps itself alive until grpc calls OnDone.
class GrpcCall final : public grpc::ClientBidiReactor<grpc::ByteBuffer, grpc::ByteBuffer> {
 public:
  enum class Mode { Stream, Unary };

  static std::shared_ptr<GrpcCall> start(std::shared_ptr<GrpcChannel> ch, const char* path,
                                         const std::string& request, Mode mode) {
    std::shared_ptr<GrpcCall> call(new GrpcCall(std::move(ch), mode, request));
    call->self_ = call;
    grpc::GenericStub stub(call->channel_->channel);
    stub.PrepareBidiStreamingCall(&call->ctx_, path, grpc::StubOptions(), call.get());
    if (mode == Mode::Stream) {
      call->AddHold();
    } else {
      call->StartRead(&call->incoming_);
    }
    call->StartWriteLast(&call->outgoing_, grpc::WriteOptions());
    handed_to_grpc(call.get());
    call->StartCall();
    return call;
  }

  void OnReadInitialMetadataDone(bool ok) override {
    back_from_grpc(this);
    headers_ok_ = ok;
    headers_.fire();
    handed_to_grpc(&done_);
  }

  void OnReadDone(bool ok) override {
    back_from_grpc(this);
    if (mode_ == Mode::Unary) {
      if (ok) {
        if (!has_first_) {
          first_.Swap(&incoming_);
          has_first_ = true;
        }
        incoming_.Clear();
        handed_to_grpc(this);
        StartRead(&incoming_);
      }
    } else {
      read_ok_ = ok;
      read_.fire();
    }
    handed_to_grpc(&done_);
  }

  void OnDone(const grpc::Status& s) override {
    back_from_grpc(this);
    back_from_grpc(&done_);
    auto keep = std::move(self_);
    status_ = s;
    done_.fire();
    // This may be the last owner of the call and so of its channel. grpc
    // must not close a channel from inside one of its own callbacks (its
    // completion queue would be freed twice): the runtime lets it go.
    auto ex = reaper_;
    asio::post(ex, [keep = std::move(keep)] {});
  }

  // No more reads from outside the reactions (stream mode).
  void release_hold() {
    if (mode_ == Mode::Stream && !hold_released_.exchange(true)) {
      handed_to_grpc(this);
      RemoveHold();
    }
  }
  void cancel() {
    ctx_.TryCancel();
    release_hold();
  }

  Signal headers_, read_, done_;
  bool headers_ok_ = false;
  bool read_ok_ = false;
  grpc::Status status_;
  grpc::ByteBuffer incoming_;
  grpc::ByteBuffer first_;
  bool has_first_ = false;

  // Stream state, owned by the reading task (ended_ also by the dropper).
  std::atomic<bool> ended_{false};
  std::atomic<bool> reading_{false};
  bool read_started_ = false;
  bool eof_ = false;
  std::optional<GrpcStatus> final_;

 private:
  GrpcCall(std::shared_ptr<GrpcChannel> ch, Mode mode, const std::string& request)
      : mode_(mode), channel_(std::move(ch)), reaper_(rt::Runtime::current().io().get_executor()) {
    grpc::Slice slice(request);
    outgoing_ = grpc::ByteBuffer(&slice, 1);
  }

  const Mode mode_;
  std::shared_ptr<GrpcChannel> channel_;  // a call keeps its channel open
  asio::any_io_executor reaper_;
  std::shared_ptr<GrpcCall> self_;
  grpc::ClientContext ctx_;
  grpc::ByteBuffer outgoing_;
  std::atomic<bool> hold_released_{false};
};

struct StreamAccess {
  static ServerReplyStream make(std::shared_ptr<GrpcCall> call) { return ServerReplyStream(std::move(call)); }
  static const std::shared_ptr<GrpcCall>& call(const ServerReplyStream& s) { return s.call_; }
};

}  // namespace detail

namespace {

using detail::GrpcCall;

rt::Task<void> ready(std::shared_ptr<detail::GrpcChannel> ch) {
  if (!ch) throw std::logic_error("call on an unconnected game-service client");
  auto state = ch->channel->GetState(true);
  if (state != GRPC_CHANNEL_READY) {
    auto wait = [c = ch->channel] { return settle(*c, std::nullopt); };
    state = co_await rt::spawn_blocking(std::move(wait));
  }
  if (state != GRPC_CHANNEL_READY) {
    throw GrpcStatus(GrpcCode::Unknown, std::string("Service was not ready: transport error: channel to ") +
                                            ch->endpoint + " is " + state_name(state));
  }
}

// Frees the one-reader slot of a stream however the read ends.
struct ReaderSlot {
  std::atomic<bool>& taken;
  ~ReaderSlot() { taken = false; }
};

rt::Task<std::optional<mirthLoot::ServerReply>> next_on(std::shared_ptr<GrpcCall> call) {
  if (!call) throw std::logic_error("read from an empty stream");
  if (call->ended_) {
    if (call->final_) throw *call->final_;
    co_return std::nullopt;
  }
  if (call->reading_.exchange(true)) throw std::logic_error("a read is already pending on this stream");
  ReaderSlot slot{call->reading_};
  if (!call->eof_) {
    // A read whose waiter was cancelled is still under way: wait for that
    // one again, so its message is not lost.
    if (!call->read_started_) {
      call->read_started_ = true;
      call->read_.reset();
      handed_to_grpc(call.get());
      call->StartRead(&call->incoming_);
    }
    co_await call->read_.wait(call);
    call->read_started_ = false;
    if (call->read_ok_) {
      mirthLoot::ServerReply msg;
      auto error = decode(call->incoming_, msg);
      call->incoming_.Clear();
      if (!error) co_return msg;
      call->final_.emplace(GrpcCode::Internal, *error);
      call->ended_ = true;
      call->cancel();
      throw *call->final_;
    }
    call->eof_ = true;
    call->release_hold();
  }
  co_await call->done_.wait(call);
  if (!call->status_.ok()) call->final_.emplace(from_grpc(call->status_));
  call->ended_ = true;
  if (call->final_) throw *call->final_;
  co_return std::nullopt;
}

rt::Task<ServerReplyStream> login_on(std::shared_ptr<detail::GrpcChannel> ch, mirthLoot::LoginRequest request) {
  co_await ready(ch);
  // The stream owns the call from here: leaving early cancels it.
  auto stream = detail::StreamAccess::make(
      GrpcCall::start(ch, kLoginPath, request.SerializeAsString(), GrpcCall::Mode::Stream));
  auto call = detail::StreamAccess::call(stream);
  co_await call->headers_.wait(call);
  if (!call->headers_ok_) {
    // The status came with the headers (or the call failed before them).
    call->release_hold();
    co_await call->done_.wait(call);
    call->ended_ = true;
    if (!call->status_.ok()) throw from_grpc(call->status_);
  }
  co_return stream;
}

struct CancelUnlessDone {
  std::shared_ptr<GrpcCall> call;
  bool done = false;
  ~CancelUnlessDone() {
    if (!done) call->cancel();
  }
};

rt::Task<mirthLoot::LootReply> loot_on(std::shared_ptr<detail::GrpcChannel> ch, mirthLoot::LootRequest request) {
  co_await ready(ch);
  CancelUnlessDone guard{GrpcCall::start(ch, kLootPath, request.SerializeAsString(), GrpcCall::Mode::Unary)};
  auto call = guard.call;
  co_await call->done_.wait(call);
  guard.done = true;
  if (!call->status_.ok()) throw from_grpc(call->status_);
  if (!call->has_first_) throw GrpcStatus(GrpcCode::Internal, "Missing response message.");
  mirthLoot::LootReply reply;
  if (auto error = decode(call->first_, reply)) throw GrpcStatus(GrpcCode::Internal, *error);
  co_return reply;
}

}  // namespace

// ---- ServerReplyStream ---------------------------------------------------------

ServerReplyStream::ServerReplyStream(std::shared_ptr<detail::GrpcCall> call) : call_(std::move(call)) {}

ServerReplyStream& ServerReplyStream::operator=(ServerReplyStream&& other) noexcept {
  if (this != &other) {
    cancel();
    call_ = std::move(other.call_);
  }
  return *this;
}

ServerReplyStream::~ServerReplyStream() { cancel(); }

void ServerReplyStream::cancel() noexcept {
  if (call_ && !call_->ended_.exchange(true)) call_->cancel();
}

rt::Task<std::optional<mirthLoot::ServerReply>> ServerReplyStream::next_message() { return next_on(call_); }

// ---- MirthLootGrpcClient -------------------------------------------------------

MirthLootGrpcClient::MirthLootGrpcClient(std::shared_ptr<detail::GrpcChannel> channel) : channel_(std::move(channel)) {}

rt::Task<MirthLootGrpcClient> MirthLootGrpcClient::connect(std::string endpoint) {
  const std::string target = grpc_target(endpoint);
  grpc::ChannelArguments args;
  // A connection of its own: a new client never shares another's.
  args.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
  auto ch = std::make_shared<detail::GrpcChannel>();
  ch->channel = grpc::CreateCustomChannel(target, grpc::InsecureChannelCredentials(), args);
  ch->endpoint = endpoint;
  auto bound = std::chrono::steady_clock::now() + kConnectBound;
  auto wait = [c = ch->channel, bound] { return settle(*c, bound); };
  auto state = co_await rt::spawn_blocking(std::move(wait));
  if (state == GRPC_CHANNEL_IDLE || state == GRPC_CHANNEL_CONNECTING) {
    throw GrpcStatus(GrpcCode::Unavailable, "transport error: no connection to " + endpoint + " within " +
                                                std::to_string(kConnectBound.count()) + " s");
  }
  if (state != GRPC_CHANNEL_READY) {
    throw GrpcStatus(GrpcCode::Unavailable, "transport error: cannot connect to " + endpoint + " (channel " +
                                                state_name(state) + ")");
  }
  co_return MirthLootGrpcClient(std::move(ch));
}

rt::Task<ServerReplyStream> MirthLootGrpcClient::login(mirthLoot::LoginRequest request) const {
  return login_on(channel_, std::move(request));
}

rt::Task<mirthLoot::LootReply> MirthLootGrpcClient::loot(mirthLoot::LootRequest request) const {
  return loot_on(channel_, std::move(request));
}

}  // namespace tq
