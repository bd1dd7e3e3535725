// The host's access rules and routing.
#include "shell/protocol.h"

namespace setup {

bool tokens_equal(std::string_view given, std::string_view expected) {
  unsigned difference = given.size() == expected.size() ? 0u : 1u;
  const size_t n = expected.size();
  for (size_t i = 0; i < n; ++i) {
    unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    difference |= g ^ static_cast<unsigned char>(expected[i]);
  }
  return difference == 0 && !expected.empty();
}

Route route_request(const http::Request& request, const HostIdentity& identity) {
  Route route;
  // A page of another site that rebinds a name to 127.0.0.1 sends its own name as Host.
  std::optional<std::string_view> host = request.header("host");
  if (!host || *host != identity.host) return route;
  // A browser sends one Origin at most; with two, a check of one of them alone could let the
  // other through to whoever reads it.
  if (request.header_count("origin") > 1) return route;
  if (std::optional<std::string_view> origin = request.header("origin")) {
    if (*origin != identity.origin) return route;
  }
  const std::string& path = request.path;
  std::string_view given = request.header(TOKEN_HEADER).value_or("");
  if (path.starts_with(COMMAND_PREFIX)) {
    if (!tokens_equal(given, identity.token)) return route;
    if (request.method != "POST") {
      route.kind = Route::Kind::MethodNotAllowed;
      route.allow = "POST";
      return route;
    }
    route.kind = Route::Kind::Command;
    route.command = path.substr(COMMAND_PREFIX.size());
    return route;
  }
  if (path == EVENTS_PATH) {
    // An EventSource cannot send headers, so the stream also takes the token in its address.
    std::string from_query = http::query_parameter(request.query, "token").value_or("");
    if (!tokens_equal(given, identity.token) && !tokens_equal(from_query, identity.token)) {
      return route;
    }
    if (request.method != "GET") {
      route.kind = Route::Kind::MethodNotAllowed;
      route.allow = "GET";
      return route;
    }
    route.kind = Route::Kind::Events;
    return route;
  }
  if (request.method != "GET" && request.method != "HEAD") {
    route.kind = Route::Kind::MethodNotAllowed;
    route.allow = "GET, HEAD";
    return route;
  }
  route.kind = Route::Kind::Asset;
  return route;
}

}  // namespace setup
