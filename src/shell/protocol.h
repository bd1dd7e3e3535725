// Who may ask the host what: the Host, Origin and token rules and the routing of requests.
// Pure code, tested and fuzzed on its own.
#pragma once

#include <string>
#include <string_view>

#include "shell/http.h"

namespace setup {

struct HostIdentity {
  std::string host;    // "127.0.0.1:<port>"
  std::string origin;  // "http://127.0.0.1:<port>"
  std::string token;   // 64 hexadecimal digits
};

// Equal texts, compared in time that depends only on the lengths.
bool tokens_equal(std::string_view given, std::string_view expected);

struct Route {
  enum class Kind {
    Asset,             // GET/HEAD of a page path
    Command,           // POST /ipc/<command>
    Events,            // GET /events
    Forbidden,         // 403: wrong Host, foreign Origin, missing or wrong token
    MethodNotAllowed,  // 405
  };
  Kind kind = Kind::Forbidden;
  std::string command;     // Command: the decoded name
  std::string_view allow;  // MethodNotAllowed: the Allow header (a literal)
};

inline constexpr std::string_view COMMAND_PREFIX = "/ipc/";
inline constexpr std::string_view EVENTS_PATH = "/events";
inline constexpr std::string_view TOKEN_HEADER = "x-setup-token";

// Applies the Host and Origin rules (one Origin at most, the host's own) to every request, the
// token rule to commands and the event stream (header, or for the stream only the "token" query
// parameter), then routes by path.
Route route_request(const http::Request& request, const HostIdentity& identity);

}  // namespace setup
