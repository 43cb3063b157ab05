#pragma once
// Debug text of the received game-service messages, one line each, e.g.
// ServerReply { info: Some(Expose(Expose { id: 12, camp: B })) }
#include <cstdint>
#include <string>

#include "proto/mirth_loot.pb.h"

namespace tq {

// "A" for 0, "B" for 1, any other value in signed decimal.
std::string camp_text(std::int32_t camp);

std::string debug_text(const mirthLoot::GameInfo& m);
std::string debug_text(const mirthLoot::UserInfo& m);
std::string debug_text(const mirthLoot::GameStart& m);
std::string debug_text(const mirthLoot::GameOver& m);
std::string debug_text(const mirthLoot::Expose& m);
std::string debug_text(const mirthLoot::ServerReply& m);

}  // namespace tq
