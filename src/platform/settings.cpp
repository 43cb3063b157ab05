/*
 * Each setting is read from its environment variable on every call, and an unset or empty variable
 * gives the built-in default instead.
 */
#include "platform/settings.hpp"

#include <cstdlib>

namespace tq::settings {
namespace {
std::string env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  // An empty value counts as unset, so a variable exported as empty still yields the default.
  return (v && *v) ? std::string(v) : std::string(fallback);
}
}  // namespace

std::string service_host() { return env_or("TAVREL_SERVICE_HOST", "127.0.0.1"); }
std::string grpc_endpoint() { return env_or("TAVREL_GRPC_ENDPOINT", "127.0.0.1:80"); }
std::string login_email() { return env_or("TAVREL_LOGIN_EMAIL", "tester@tavrel.example"); }
std::string login_password() { return env_or("TAVREL_LOGIN_PASSWORD", "123456"); }
std::string home_page() { return env_or("TAVREL_HOME_PAGE", "https://www.tavrel.example/"); }

}  // namespace tq::settings
