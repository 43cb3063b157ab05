#pragma once
// The game-service session behind the "🏆 Mirth Loot User" page: the login
// form's texts, the user of the last HTTP login and the client of the last
// game login, and the tasks that log in, print the game's notes and send
// the Loot action.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "api/messages.hpp"
#include "proto/mirth_loot_client.hpp"
#include "runtime/async_mutex.hpp"
#include "runtime/runtime.hpp"

namespace tq::mirth_loot {

// The user slot: held by the page while it draws, by a login task only to
// store its result; never across a wait.
struct UserSlot {
  std::mutex mu;
  std::optional<api::User> user;
};
using SharedUser = std::shared_ptr<UserSlot>;

// The client slot: waiters are served in order; a holder that fails
// releases it.
using ClientSlot = rt::AsyncMutex<std::optional<MirthLootGrpcClient>>;
using SharedClient = std::shared_ptr<ClientSlot>;

// TAVREL_GRPC_ENDPOINT, fixed at first use.
const std::string& GRPC_ENDPOINT();

// "/login" and store its user (or none), then, one at a time with the other
// gRPC work: connect, Login with the session cookie ("session should not be
// none" without one), keep the client and print the notes.
rt::Task<void> login_task(std::string email, std::string password, SharedUser user, SharedClient client);
// One "NOTE = {:?}" line per message until the stream ends.
rt::Task<void> print_notes_task(ServerReplyStream stream);
// One Loot call with the stored client; nothing without one.
rt::Task<void> loot_task(SharedClient client);

// "NOTE = " and the note's debug text.
std::string note_line(const mirthLoot::ServerReply& note);

class MirthLootSource {
 public:
  // The built-in e-mail and password (settings), both slots empty; starts
  // nothing and connects nothing.
  MirthLootSource();

  // Starts a login task with copies of the texts; returns at once.
  void login();
  // Starts a loot task; returns at once.
  void loot();

  std::string email;
  std::string password;  // only in memory and in the login request
  SharedUser user = std::make_shared<UserSlot>();
  SharedClient client = std::make_shared<ClientSlot>();
};

}  // namespace tq::mirth_loot
