/*
 * Runs the game-service login and the Loot action as detached tasks over two slots shared through
 * shared_ptr copies. The task keeps the slots alive while it runs. login_task stores the HTTP user
 * under a plain mutex. It then holds the async client slot through connect and Login, so a
 * loot_task started meanwhile waits and afterwards finds the new client. The note stream is handed
 * to its own printing task only after the client is stored.
 */
#include "data_source/mirth_loot.hpp"

#include <stdexcept>
#include <utility>

#include "api/api.hpp"
#include "platform/settings.hpp"
#include "proto/mirth_loot_text.hpp"
#include "runtime/log.hpp"

namespace tq::mirth_loot {

const std::string& GRPC_ENDPOINT() {
  // A function-local static is initialised once, on the first call. Later changes to the setting
  // are not seen.
  static const std::string endpoint = settings::grpc_endpoint();
  return endpoint;
}

rt::Task<void> login_task(std::string email, std::string password, SharedUser user, SharedClient client) {
  std::optional<api::User> logged_in = co_await api::login(std::move(email), std::move(password));
  {
    // The scope ends this lock before the next co_await, so the page never waits on a suspended
    // task.
    std::lock_guard lk(user->mu);
    user->user = std::move(logged_in);  // also none: an answer without a user empties the slot
  }
  auto slot = co_await client->lock();
  // A new channel on every login. Until it is stored it is closed again
  // whenever the task ends early.
  MirthLootGrpcClient fresh = co_await MirthLootGrpcClient::connect(GRPC_ENDPOINT());
  std::optional<std::string> session = api::get_cookie();
  // Throwing here leaves *slot untouched, so any earlier client stays stored.
  if (!session) throw std::runtime_error("session should not be none");
  mirthLoot::LoginRequest request;
  request.set_session(*session);
  ServerReplyStream notes = co_await fresh.login(std::move(request));
  *slot = std::move(fresh);
  // The printing task owns the stream, so notes keep arriving after this task ends and the slot is
  // released.
  rt::spawn(print_notes_task(std::move(notes)), "mirth_loot::print_notes_task");
}

rt::Task<void> print_notes_task(ServerReplyStream stream) {
  while (auto note = co_await stream.next_message()) rt::out_line(note_line(*note));
}

rt::Task<void> loot_task(SharedClient client) {
  auto slot = co_await client->lock();
  if (!*slot) co_return;
  mirthLoot::LootRequest request;
  request.set_loot_arg(1);
  co_await (*slot)->loot(std::move(request));  // the reply is not looked at
}

std::string note_line(const mirthLoot::ServerReply& note) { return "NOTE = " + debug_text(note); }

MirthLootSource::MirthLootSource() : email(settings::login_email()), password(settings::login_password()) {}

void MirthLootSource::login() {
  rt::spawn(login_task(email, password, user, client), "mirth_loot::login_task");
}

void MirthLootSource::loot() { rt::spawn(loot_task(client), "mirth_loot::loot_task"); }

}  // namespace tq::mirth_loot
