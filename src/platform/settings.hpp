#pragma once
// Settings that differ between sites: read from the environment, with the
// built-in defaults below. Read once per call; cheap enough for start-up use.
#include <string>

namespace tq::settings {

// TAVREL_SERVICE_HOST: host of the HTTP service (default 127.0.0.1).
std::string service_host();
// TAVREL_GRPC_ENDPOINT: the game service, host:port (default 127.0.0.1:80).
std::string grpc_endpoint();
// TAVREL_LOGIN_EMAIL / TAVREL_LOGIN_PASSWORD: the game-service login form's
// starting values.
std::string login_email();
std::string login_password();
// TAVREL_HOME_PAGE: the maker's web address behind the "home page" link.
std::string home_page();

}  // namespace tq::settings
