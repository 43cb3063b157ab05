#pragma once
// Client of the game service mirthLoot.MirthLootGrpc over one plaintext
// gRPC channel. Every operation is awaitable from the runtime; no worker
// thread is held while a call or a stream waits for the peer.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "proto/mirth_loot.pb.h"
#include "runtime/runtime.hpp"

namespace tq {

// gRPC status codes, numbered as on the wire.
enum class GrpcCode : int {
  Ok = 0,
  Cancelled = 1,
  Unknown = 2,
  InvalidArgument = 3,
  DeadlineExceeded = 4,
  NotFound = 5,
  AlreadyExists = 6,
  PermissionDenied = 7,
  ResourceExhausted = 8,
  FailedPrecondition = 9,
  Aborted = 10,
  OutOfRange = 11,
  Unimplemented = 12,
  Internal = 13,
  Unavailable = 14,
  DataLoss = 15,
  Unauthenticated = 16,
};

// "Internal", "Unknown", ...; "Code(<n>)" for a number outside the list.
std::string code_name(GrpcCode code);

// The one error of this client: a status code and its message. Thrown by
// connect (InvalidArgument: malformed endpoint; Unavailable: no connection)
// and by the calls and the stream (the peer's status, or a local one:
// Unknown "Service was not ready: ...", Internal for undecodable answers and
// "Missing response message.", Cancelled when the stream was dropped).
// what() reads "<code name>: <message>".
class GrpcStatus : public std::runtime_error {
 public:
  GrpcStatus(GrpcCode code, std::string message);
  GrpcCode code() const noexcept { return code_; }
  const std::string& message() const noexcept { return message_; }

 private:
  GrpcCode code_;
  std::string message_;
};

namespace detail {
class GrpcChannel;
class GrpcCall;
struct StreamAccess;
}  // namespace detail

// The answer stream of Login. It owns its call and the channel under it, so
// it stays readable after the client that made it is released. Dropping it
// before the end cancels the call.
class ServerReplyStream {
 public:
  // An empty stream, like a moved-from one: reading it is a logic error.
  ServerReplyStream() = default;
  ServerReplyStream(ServerReplyStream&&) noexcept = default;
  ServerReplyStream& operator=(ServerReplyStream&&) noexcept;
  ServerReplyStream(const ServerReplyStream&) = delete;
  ServerReplyStream& operator=(const ServerReplyStream&) = delete;
  ~ServerReplyStream();

  // The next message; nullopt at the clean end (status OK); throws
  // GrpcStatus for an error status, a broken connection or an undecodable
  // message (Internal). After the end or an error every further call gives
  // the same outcome. One read at a time per stream. A read abandoned
  // through asio cancellation (rt::first_of) throws operation_aborted and
  // consumes nothing: the next call delivers what it would have.
  rt::Task<std::optional<mirthLoot::ServerReply>> next_message();

 private:
  friend struct detail::StreamAccess;
  explicit ServerReplyStream(std::shared_ptr<detail::GrpcCall> call);
  void cancel() noexcept;
  std::shared_ptr<detail::GrpcCall> call_;
};

// Copies share one channel; the channel closes when the last client copy
// and the last stream made from it are gone.
class MirthLootGrpcClient {
 public:
  // An unconnected client, like a moved-from one: calls on it are a logic
  // error.
  MirthLootGrpcClient() = default;

  // Parses the endpoint ("host:port", "[v6]:port", optionally behind
  // "http://"; the port defaults to 80) and connects a new channel.
  // Malformed text fails at once (InvalidArgument); a connection that is
  // refused or fails fails as soon as the channel reports it, and one that
  // neither succeeds nor fails within 20 seconds fails too (Unavailable).
  static rt::Task<MirthLootGrpcClient> connect(std::string endpoint);

  // Waits until the channel can take a call (when it cannot: Unknown
  // "Service was not ready: <channel error>"), sends the request on the
  // Login path and completes when the answer's headers arrive. A status
  // carried by the headers alone: OK gives a stream that is already at its
  // end, any other status is thrown. No deadline, metadata or compression.
  rt::Task<ServerReplyStream> login(mirthLoot::LoginRequest request) const;

  // Like login on the Loot path; returns the first answer message (later
  // ones are dropped) once the call ended with OK; an answer without a
  // message is Internal "Missing response message.".
  rt::Task<mirthLoot::LootReply> loot(mirthLoot::LootRequest request) const;

 private:
  explicit MirthLootGrpcClient(std::shared_ptr<detail::GrpcChannel> channel);
  std::shared_ptr<detail::GrpcChannel> channel_;
};

}  // namespace tq
