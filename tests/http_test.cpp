// The request parser, the access rules and routing, and page delivery rules.
#include "shell/http.h"

#include <array>

#include "shell/assets.h"
#include "shell/protocol.h"
#include "support/test_support.h"
#include "win/text.h"

namespace setup {
namespace {

using http::ParseStatus;

// The text carries a two-byte body after the blank line, so the head and the whole text differ in
// length. The token header has extra spaces around its value and is asked for in lower case, which
// makes the parser trim the value and match the name whatever its case.
TEST(HttpParser, ReadsRequestLineHeadersAndLength) {
  std::string text =
      "POST /ipc/setup_context?x=1 HTTP/1.1\r\nHost: 127.0.0.1:80\r\nX-Setup-Token:  abc \r\n"
      "Content-Length: 2\r\n\r\n{}";
  http::HeadResult head = http::parse_request_head(text);
  ASSERT_EQ(head.status, ParseStatus::Complete) << head.error;
  // The head ends just past the blank line and leaves out the body "{}", hence the 2 taken off.
  // Whoever reads the body can start at this offset; a size that counted the body would make its
  // two bytes vanish.
  EXPECT_EQ(head.head_size, text.size() - 2);
  EXPECT_EQ(head.request.method, "POST");
  EXPECT_EQ(head.request.path, "/ipc/setup_context");
  EXPECT_EQ(head.request.query, "x=1");
  EXPECT_EQ(head.request.header("x-setup-token"), "abc");
  EXPECT_EQ(head.request.content_length, 2u);
  EXPECT_TRUE(head.request.keep_alive);
}

// Window operations have a "|" in their command name, which the client sends as %7C. The path must
// come out decoded, or a command looked up by the decoded name would not match.
TEST(HttpParser, DecodesThePathOfWindowOperations) {
  http::HeadResult head =
      http::parse_request_head("POST /ipc/plugin:window%7Cminimize HTTP/1.1\r\nHost: h\r\n\r\n");
  ASSERT_EQ(head.status, ParseStatus::Complete);
  EXPECT_EQ(head.request.path, "/ipc/plugin:window|minimize");
}

// A head that has merely not arrived in full is Incomplete, not Invalid. The second text ends
// after a whole header line but lacks the empty line that closes the head, so a reader has to go
// on receiving rather than answer with an error.
TEST(HttpParser, WaitsForTheBlankLine) {
  EXPECT_EQ(http::parse_request_head("").status, ParseStatus::Incomplete);
  EXPECT_EQ(http::parse_request_head("GET / HTTP/1.1\r\nHost: h\r\n").status,
            ParseStatus::Incomplete);
}

TEST(HttpParser, RefusesMalformedAndOversizedHeads) {
  struct Case {
    std::string text;
    int status;
  };
  // Each text breaks one rule, so the status shows which check caught it. A wrong protocol name is
  // 400 but a version that is not served is 505. A length of 65537 is a valid number that is too
  // large, 413, while twenty nines do not fit in 64 bits and count as malformed, 400. The last
  // case has no blank line: the size limit must hold there too, or a head without an end would
  // stay Incomplete while it grows.
  const auto cases = std::to_array<Case>({
      {"GET / HTTP/1.1 extra\r\nHost: h\r\n\r\n", 400},
      {"GET /\r\nHost: h\r\n\r\n", 400},
      {"GET http://evil/ HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"GET / HTTP/2.0\r\nHost: h\r\n\r\n", 505},
      {"GET / HTTX/1.1\r\nHost: h\r\n\r\n", 400},
      {"G(T / HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n\r\n", 400},  // no Host
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nBad Name: x\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: h\r\n folded\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: a\x01z\r\n\r\n", 400},
      {"GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"GET /%00 HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 65537\r\n\r\n", 413},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999999999999\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(17000, 'a') + "\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: " + std::string(17000, 'a'), 431},
  });
  for (const Case& c : cases) {
    // Cut to 60 characters because two of the cases carry a header of 17,000 bytes, which would
    // drown the failure message.
    SCOPED_TRACE(c.text.substr(0, 60));
    http::HeadResult head = http::parse_request_head(c.text);
    EXPECT_EQ(head.status, ParseStatus::Invalid);
    EXPECT_EQ(head.error_status, c.status);
  }
}

TEST(HttpParser, TooManyHeaders) {
  std::string text = "GET / HTTP/1.1\r\nHost: h\r\n";
  // The 120 headers are 8 to 10 bytes each, so the whole head is about 1,100 bytes, far from the
  // 17,000 of the oversized cases. The 431 expected here is therefore about the number of headers
  // and not their size.
  for (int i = 0; i < 120; ++i) text += "X-" + std::to_string(i) + ": v\r\n";
  text += "\r\n";
  EXPECT_EQ(http::parse_request_head(text).error_status, 431);
}

TEST(HttpParser, KeepAliveFollowsVersionAndConnection) {
  struct Case {
    std::string text;
    bool keep_alive;
  };
  // HTTP/1.1 keeps the connection unless "close" stands among the Connection items, in whatever
  // case and at whatever place in the list; HTTP/1.0 closes it unless keep-alive is asked for. The
  // 1.0 heads have no Host and must still parse, whereas the same lack in a 1.1 head is refused
  // above.
  const auto cases = std::to_array<Case>({
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\n", true},
      {"GET / HTTP/1.1\r\nHost: h\r\nConnection: Close\r\n\r\n", false},
      {"GET / HTTP/1.1\r\nHost: h\r\nConnection: keep-alive, close\r\n\r\n", false},
      {"GET / HTTP/1.0\r\n\r\n", false},
      {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    http::HeadResult head = http::parse_request_head(c.text);
    ASSERT_EQ(head.status, ParseStatus::Complete) << head.error;
    EXPECT_EQ(head.request.keep_alive, c.keep_alive);
  }
}

TEST(HttpParser, QueryParameters) {
  // The value is percent-decoded, %63 being "c". A parameter that is present but empty gives an
  // empty string and a missing one gives nullopt, so callers can tell them apart. Names match
  // whole: "tokens" is not "token". An escape cut short, as in "%4", makes the value unusable
  // instead of passing it on raw.
  EXPECT_EQ(http::query_parameter("token=ab%63&x=1", "token"), "abc");
  EXPECT_EQ(http::query_parameter("x=1&token=", "token"), "");
  EXPECT_EQ(http::query_parameter("tokens=1", "token"), std::nullopt);
  EXPECT_EQ(http::query_parameter("", "token"), std::nullopt);
  EXPECT_EQ(http::query_parameter("token=%4", "token"), std::nullopt);
}

TEST(HttpLists, SplitGivesEveryItemInOrderEmptyOnesIncluded) {
  struct Case {
    std::string_view list;
    char separator;
    std::vector<std::string_view> items;
  };
  // A list with n separators gives n + 1 items: ",a,," has three commas and gives four items,
  // three of them empty. An empty list gives one empty item rather than none. Items keep their
  // spaces, as " br" shows, so a caller that wants them trimmed has to run trim_ows on each.
  const auto cases = std::to_array<Case>({
      {"", ',', {""}},
      {"gzip", ',', {"gzip"}},
      {"gzip, br", ',', {"gzip", " br"}},
      {",a,,", ',', {"", "a", "", ""}},
      {"token=1&x=&=2", '&', {"token=1", "x=", "=2"}},
      {"default-src 'self';", ';', {"default-src 'self'", ""}},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.list);
    EXPECT_EQ(http::split_list(c.list, c.separator), c.items);
  }
}

// Only the optional whitespace of HTTP headers goes, and only from the ends. The line break in
// "\r\nx " stays although the space after x is cut, which a general trim function would get wrong,
// and text made of blanks alone becomes empty.
TEST(HttpLists, TrimTakesOnlySpacesAndTabsAtTheEnds) {
  struct Case {
    std::string_view text;
    std::string_view trimmed;
  };
  const auto cases = std::to_array<Case>({
      {"  keep-alive\t", "keep-alive"},
      {"a \t b", "a \t b"},
      {" \t ", ""},
      {"\r\nx ", "\r\nx"},
      {"", ""},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(http::trim_ows(c.text), c.trimmed);
  }
}

TEST(HttpResponse, HasLengthAndClosesWhenAsked) {
  std::string headers;
  http::append_header(headers, "Content-Type", "text/plain");
  // The last argument says whether the connection stays open. With true the response has no
  // Connection line at all, with false it gets "Connection: close". The length is worked out from
  // the body, 2 for "no", and append_header ends its own line, so the headers can be joined
  // without further separators.
  EXPECT_EQ(http::format_response(404, headers, "no", true),
            "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nno");
  EXPECT_NE(http::format_response(200, headers, "", false).find("Connection: close\r\n"),
            std::string::npos);
}

// A token matches only at full length and in each character: one character short, one too many, or
// a difference in the very last place is refused. Two empty tokens do not match either, so a
// program whose token was not set would not admit a request that brings none.
TEST(Tokens, ComparedWhole) {
  std::string token(64, 'a');
  EXPECT_TRUE(tokens_equal(token, token));
  EXPECT_FALSE(tokens_equal(token.substr(0, 63), token));
  EXPECT_FALSE(tokens_equal(token + "a", token));
  EXPECT_FALSE(tokens_equal(std::string(63, 'a') + "b", token));
  EXPECT_FALSE(tokens_equal("", token));
  EXPECT_FALSE(tokens_equal("", ""));
}

// Builds a request by hand, past the parser, so that routing can be tested on its own. The caller
// gives header names in lower case. Fields that are not parameters here, such as the content
// length, keep their defaults.
http::Request request(std::string method, std::string path,
                      std::vector<std::pair<std::string, std::string>> headers,
                      std::string query = "") {
  http::Request r;
  r.method = std::move(method);
  r.path = std::move(path);
  r.query = std::move(query);
  r.headers = std::move(headers);
  return r;
}

TEST(Routing, HostOriginAndToken) {
  // The three values that a request is judged by: the Host it must name with its port, the Origin
  // it may name, and the token. The tests change one of them at a time against this identity.
  const HostIdentity id{"127.0.0.1:5000", "http://127.0.0.1:5000", std::string(64, 'f')};
  const std::string good = id.token;
  using K = Route::Kind;
  struct Case {
    const char* what;
    http::Request request;
    K kind;
  };
  // Host must match exactly on all routes, so a name that merely leads to the same machine, such
  // as localhost, is refused. Origin may be missing, but if given it must be the own one and stand
  // there once; even the own one twice is refused. Commands take the token from the header alone,
  // while /events also takes it from the query. A known path with the wrong method is
  // MethodNotAllowed.
  const auto cases = std::to_array<Case>({
      {"asset", request("GET", "/", {{"host", id.host}}), K::Asset},
      {"asset by HEAD", request("HEAD", "/x", {{"host", id.host}}), K::Asset},
      {"asset, rebinding host", request("GET", "/", {{"host", "evil.example:5000"}}), K::Forbidden},
      {"asset, host without port", request("GET", "/", {{"host", "127.0.0.1"}}), K::Forbidden},
      {"asset, localhost", request("GET", "/", {{"host", "localhost:5000"}}), K::Forbidden},
      {"asset, foreign origin",
       request("GET", "/", {{"host", id.host}, {"origin", "http://evil.example"}}), K::Forbidden},
      {"command", request("POST", "/ipc/x", {{"host", id.host}, {"x-setup-token", good}}),
       K::Command},
      {"command, own origin",
       request("POST", "/ipc/x",
               {{"host", id.host}, {"origin", id.origin}, {"x-setup-token", good}}),
       K::Command},
      {"command, own origin then a foreign one",
       request("POST", "/ipc/x",
               {{"host", id.host},
                {"origin", id.origin},
                {"origin", "http://evil.example"},
                {"x-setup-token", good}}),
       K::Forbidden},
      {"command, a foreign origin then the own one",
       request("POST", "/ipc/x",
               {{"host", id.host},
                {"origin", "http://evil.example"},
                {"origin", id.origin},
                {"x-setup-token", good}}),
       K::Forbidden},
      {"command, own origin twice",
       request("POST", "/ipc/x",
               {{"host", id.host},
                {"origin", id.origin},
                {"origin", id.origin},
                {"x-setup-token", good}}),
       K::Forbidden},
      {"events, two origins",
       request("GET", "/events", {{"host", id.host}, {"origin", id.origin}, {"origin", "null"}},
               "token=" + good),
       K::Forbidden},
      {"asset, two origins",
       request("GET", "/", {{"host", id.host}, {"origin", id.origin}, {"origin", id.origin}}),
       K::Forbidden},
      {"command, null origin",
       request("POST", "/ipc/x", {{"host", id.host}, {"origin", "null"}, {"x-setup-token", good}}),
       K::Forbidden},
      {"command, no token", request("POST", "/ipc/x", {{"host", id.host}}), K::Forbidden},
      {"command, wrong token",
       request("POST", "/ipc/x", {{"host", id.host}, {"x-setup-token", std::string(64, 'e')}}),
       K::Forbidden},
      {"command, token in the query only",
       request("POST", "/ipc/x", {{"host", id.host}}, "token=" + good), K::Forbidden},
      {"command by GET", request("GET", "/ipc/x", {{"host", id.host}, {"x-setup-token", good}}),
       K::MethodNotAllowed},
      {"events, header", request("GET", "/events", {{"host", id.host}, {"x-setup-token", good}}),
       K::Events},
      {"events, query", request("GET", "/events", {{"host", id.host}}, "token=" + good), K::Events},
      {"events, wrong query", request("GET", "/events", {{"host", id.host}}, "token=ff"),
       K::Forbidden},
      {"events, none", request("GET", "/events", {{"host", id.host}}), K::Forbidden},
      {"asset by POST", request("POST", "/index.html", {{"host", id.host}}), K::MethodNotAllowed},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Route route = route_request(c.request, id);
    EXPECT_EQ(route.kind, c.kind);
    // The command is what follows "/ipc/", so "/ipc/x" gives "x". For the other kinds the field is
    // not checked.
    if (c.kind == K::Command) {
      EXPECT_EQ(route.command, "x");
    }
  }
}

TEST(Routing, OriginGivenTwiceOnTheWireIsRefusedWhateverItsCase) {
  const HostIdentity id{"127.0.0.1:5000", "http://127.0.0.1:5000", std::string(64, 'f')};
  // The head stops after its Origin line without the closing blank line, so that each of the two
  // requests below can finish it in its own way.
  const std::string head =
      "POST /ipc/exit_setup HTTP/1.1\r\nHost: 127.0.0.1:5000\r\n"
      "X-Setup-Token: " +
      id.token + "\r\nOrigin: http://127.0.0.1:5000\r\n";
  // This one is the control: with a single Origin the request is accepted as a command. The
  // Forbidden further down can then come from nothing but the added header.
  http::HeadResult once = http::parse_request_head(head + "\r\n");
  ASSERT_EQ(once.status, ParseStatus::Complete) << once.error;
  EXPECT_EQ(route_request(once.request, id).kind, Route::Kind::Command);
  http::HeadResult twice = http::parse_request_head(head + "oRIGIN: http://evil.example\r\n\r\n");
  ASSERT_EQ(twice.status, ParseStatus::Complete) << twice.error;
  // The two names are written "Origin" and "oRIGIN" and must be counted as the same header. If the
  // parser kept one and dropped the other, routing could not see that there were two, and the
  // result would depend on their order.
  EXPECT_EQ(twice.request.header_count("origin"), 2u);
  EXPECT_EQ(route_request(twice.request, id).kind, Route::Kind::Forbidden);
}

constexpr unsigned char index_bytes[] = {1};
constexpr unsigned char other_bytes[] = {2};
// Each asset has a single byte and a size of 0, because the lookup test compares paths and decodes
// nothing. The index page has to stay first: the end of that test cuts off the first entry to get
// a table without it.
const EmbeddedAsset table[] = {
    {"/index.html", "text/html", index_bytes, 0, ""},
    {"/about.html", "text/html", other_bytes, 0, ""},
    {"/docs/index.html", "text/html", other_bytes, 0, ""},
    {"/assets/app.js", "text/javascript", other_bytes, 0, ""},
};

TEST(Assets, LookupOrder) {
  struct Case {
    std::string_view path;
    std::string_view found;
  };
  // A path is found as it stands, with ".html" added, or with "/index.html" added; what matches in
  // none of these ways gets the index page, so an unknown address still shows the page. Matching
  // respects case: "/ASSETS/app.js" is not the script and ends at the index page too.
  const auto cases = std::to_array<Case>({
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/about", "/about.html"},
      {"/docs", "/docs/index.html"},
      {"/nowhere/at/all", "/index.html"},
      {"/ASSETS/app.js", "/index.html"},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path));
    const EmbeddedAsset* asset = find_asset(table, c.path);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->path, c.found);
  }
  // Without the index page there is nothing to fall back on, so callers must be ready for nullptr.
  EXPECT_EQ(find_asset(std::span(table).subspan(1), "/x"), nullptr);
}

TEST(Assets, PolicyExtendedOnlyByThePageBridge) {
  // The first policy has neither script-src nor connect-src, so both are added with 'self', the
  // script hash in the former. In the second, script-src already holds 'sha256-A', which is given
  // again together with B: A stays single, and B and C are appended.
  EXPECT_EQ(page_content_policy("default-src 'self'; img-src 'self' data:", "'sha256-A'", ""),
            "default-src 'self'; img-src 'self' data:; script-src 'self' 'sha256-A'; "
            "connect-src 'self'");
  // A directive that is already there is extended, not repeated.
  EXPECT_EQ(
      page_content_policy("script-src 'self' 'sha256-A'", "'sha256-A' 'sha256-B'", "'sha256-C'"),
      "script-src 'self' 'sha256-A' 'sha256-B' 'sha256-C'; connect-src 'self'");
}

TEST(Assets, BrotliAcceptance) {
  struct Case {
    std::string_view header;
    bool accepted;
  };
  // The coding name is compared whole and without regard to case, so "brotli" does not count as
  // "br". A weight of zero means that the client refuses it, in each spelling: "q=0.000" is a no
  // just as "q=0" is, while "q=0.5" is a yes.
  const auto cases = std::to_array<Case>({
      {"gzip, deflate, br, zstd", true},
      {"BR", true},
      {"br;q=0.5", true},
      {"br;q=0", false},
      {"br; q=0.000", false},
      {"gzip", false},
      {"brotli", false},
      {"", false},
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.header));
    EXPECT_EQ(accepts_brotli(c.header), c.accepted);
  }
}

TEST(Assets, EmbeddedPageDecodesToItsRecordedSizes) {
  std::span<const EmbeddedAsset> assets = embedded_assets();
  ASSERT_NE(find_asset(assets, "/index.html"), nullptr);
  size_t scripts = 0;
  for (const EmbeddedAsset& asset : assets) {
    SCOPED_TRACE(std::string(asset.path));
    std::optional<std::string> bytes = decompress_asset(asset);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(bytes->size(), asset.size);
    if (asset.content_type == "text/javascript") ++scripts;
  }
  EXPECT_GE(scripts, 1u);
  EXPECT_TRUE(embedded_script_hashes().starts_with("'sha256-"));
  // A damaged stream is refused, not served.
  const EmbeddedAsset& first = assets.front();
  // A copy cut to half its length, so the decoder runs out of input before the stream ends. The
  // asset's stored field only views bytes that others own, so this vector has to outlive the asset
  // that points at it.
  std::vector<unsigned char> damaged(first.stored.begin(), first.stored.end());
  damaged.resize(damaged.size() / 2);
  EmbeddedAsset broken = first;
  broken.stored = damaged;
  EXPECT_FALSE(decompress_asset(broken).has_value());
}

// A client that does not accept Brotli gets bytes decoded with the static dictionary, of which the
// program carries only the words that the page's stored files use (every other byte is zero;
// tests/host compares every decoded file with the page's). The index page, whose markup the
// stream takes from dictionary words ("<!doctype html>", "</html>"), decodes to it; a stream
// (brotli 1.0.9, --best) of Hindi text, which no file of the page holds, refers to five Hindi
// words and does not decode to the text (the zeros in their place also change the contexts of the
// literals after them). The build checks that no stored file is such a stream.
TEST(Assets, DecodingUsesThePagesWordsOfTheStaticDictionary) {
  const EmbeddedAsset* index = find_asset(embedded_assets(), "/index.html");
  ASSERT_NE(index, nullptr);
  std::optional<std::string> page = decompress_asset(*index);
  ASSERT_TRUE(page.has_value());
  // The 15 characters are exactly the length of "<!doctype html>". They are lowered first because
  // HTML accepts the doctype in either case.
  EXPECT_TRUE(win::ascii_lower(page->substr(0, 15)) == "<!doctype html>") << page->substr(0, 15);
  EXPECT_NE(page->find("</html>"), std::string::npos);
  // A recorded size that differs from the decoded one is refused.
  EmbeddedAsset longer = *index;
  // The stream itself is whole and decodes as before; only the number beside it is off by one.
  // This shows that the size is compared with the result and not just used to reserve memory.
  longer.size = index->size + 1;
  EXPECT_EQ(decompress_asset(longer), std::nullopt);

  static constexpr unsigned char hindi[] = {
      0x1f, 0x76, 0x00, 0xe0, 0x8d, 0xd4, 0x51, 0x0d, 0xdb, 0xdd, 0x0a, 0x04, 0x9c, 0x20,
      0x6f, 0x21, 0x57, 0x51, 0x31, 0x85, 0x90, 0xdc, 0x17, 0x01, 0xcd, 0x1e, 0x1c, 0x72,
      0x07, 0x97, 0x76, 0xf0, 0x40, 0x12, 0xe5, 0x7a, 0xe4, 0x82, 0xc5, 0xfc, 0x75, 0x4b,
      0xf5, 0xa6, 0x76, 0x6f, 0x94, 0xe6, 0x68, 0xfd, 0x96, 0x72, 0x54, 0x8d, 0xde, 0x63,
      0x9b, 0x71, 0x96, 0x9d, 0xc3, 0x0f, 0xb6, 0xf5, 0x3a, 0xdf, 0x01};
  // The text is written in escapes, and plain.size() below counts its UTF-8 bytes, three for each
  // Devanagari character, not the characters.
  const std::string plain =
      "\u092f\u0939 \u090f\u0915 \u092a\u0930\u0940\u0915\u094d\u0937\u0923 \u0939\u0948 "
      "\u0914\u0930 \u0907\u0938\u0915\u0947 \u0932\u093f\u090f \u0939\u092e "
      "\u0938\u092d\u0940 \u0915\u0947 \u0938\u093e\u0925 \u0939\u0948\u0902\u0964";
  const EmbeddedAsset asset{"/fixture.html", "text/html", hindi, plain.size(), ""};
  // The asset is recorded with the true size of the text, so a refusal here does not come from a
  // wrong size given by the test. The check passes both when decoding fails and when it gives
  // other bytes; it would fail only if the text came out whole.
  EXPECT_NE(decompress_asset(asset), std::optional<std::string>(plain));
}

}  // namespace
}  // namespace setup
