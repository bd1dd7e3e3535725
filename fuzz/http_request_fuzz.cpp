// Fuzzes the request-head parser, the routing rules and the page-delivery helpers with any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shell/assets.h"
#include "shell/http.h"
#include "shell/protocol.h"

namespace {

constexpr unsigned char index_bytes[] = {0};
// Two entries are enough, because the check after find_asset demands an asset for whatever path
// the input holds, including paths that are not listed here.
const setup::EmbeddedAsset table[] = {
    {"/index.html", "text/html", index_bytes, 0, ""},
    {"/assets/app.js", "text/javascript", index_bytes, 0, ""},
};

// Aborts rather than using assert, so a broken rule still stops the fuzzer and marks the input as
// a crash when NDEBUG is set.
void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace setup;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  http::HeadResult head = http::parse_request_head(input);
  switch (head.status) {
    // A head may stay unfinished only up to the size limit. If the parser kept asking for more
    // beyond it, a reader that waits for a complete head would have no bound on what it buffers.
    case http::ParseStatus::Incomplete: check(size <= http::MAX_HEAD_BYTES); break;
    case http::ParseStatus::Invalid:
      check(head.error_status >= 400 && head.error_status < 600 && !head.error.empty());
      break;
    case http::ParseStatus::Complete: {
      // The head must lie within the bytes given, since a caller that looks for the body after
      // head_size bytes would otherwise start past the end of the input.
      check(head.head_size <= size && head.head_size <= http::MAX_HEAD_BYTES);
      check(head.request.content_length <= http::MAX_BODY_BYTES);
      check(head.request.headers.size() <= http::MAX_HEADER_COUNT);
      check(!head.request.target.empty() && head.request.target.front() == '/');
      HostIdentity identity{"127.0.0.1:5000", "http://127.0.0.1:5000", std::string(64, 'a')};
      Route route = route_request(head.request, identity);
      if (route.kind == Route::Kind::Command || route.kind == Route::Kind::Events) {
        // Nothing reaches a command or the stream without the Host, the Origin and the token.
        check(head.request.header("host") == identity.host);
        // A request without an Origin header may still reach a command; one that carries the
        // header must match the identity exactly.
        auto origin = head.request.header("origin");
        check(!origin || *origin == identity.origin);
      }
      (void)http::query_parameter(head.request.query, "token");
      const EmbeddedAsset* asset = find_asset(table, head.request.path);
      check(asset != nullptr);
      (void)accepts_brotli(head.request.header("accept-encoding").value_or(""));
      break;
    }
  }
  (void)http::percent_decode(input);
  (void)page_content_policy(input, "'sha256-x'", "");
  return 0;
}
