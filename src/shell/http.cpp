// The request-head parser and response writer.
#include "shell/http.h"

#include "win/text.h"

namespace setup::http {
namespace {

// Turns request bytes into a Request and a status, headers and body back into response text, using
// only the strings it is given. parse_request_head finds the blank line, splits the request line,
// then walks the headers, checking each part with the small character tests before storing it. It
// gives back a complete result, a default one that means more bytes are needed, or one from
// invalid() carrying the status to answer. No state is kept between calls, so a buffer that has
// grown is parsed again from its start.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view s) {
  // An empty name is no token, so an empty method or a header line that starts with its colon is
  // refused.
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!is_token_char(c)) return false;
  }
  return true;
}

// Field values: visible characters, spaces, tabs and bytes of 0x80 and above.
bool is_field_value(std::string_view s) {
  // The bytes must be unsigned here: as signed chars, those from 0x80 up would be negative and
  // fail the test for control characters. A lone CR or LF inside a value is refused.
  for (unsigned char c : s) {
    if (c == '\t') continue;
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

// The request target in origin form: "/" then visible ASCII.
bool is_origin_target(std::string_view s) {
  if (s.empty() || s.front() != '/') return false;
  for (unsigned char c : s) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

HeadResult invalid(int status, std::string why) {
  HeadResult result;
  result.status = ParseStatus::Invalid;
  result.error_status = status;
  result.error = std::move(why);
  return result;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Compares whole items, so "close" is found in "Keep-Alive, Close" but not in "closed".
// `lower_token` must already be in lower case, because only the list's side is lowered.
bool has_token(std::string_view list, std::string_view lower_token) {
  for (std::string_view item : split_list(list, ',')) {
    if (win::ascii_lower(trim_ows(item)) == lower_token) return true;
  }
  return false;
}

}  // namespace

// The view points into this request's own strings, so it must not outlive the request or a change
// to its headers.
std::optional<std::string_view> Request::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return std::string_view(value);
  }
  return std::nullopt;
}

size_t Request::header_count(std::string_view lower_name) const {
  size_t count = 0;
  for (const auto& header : headers) count += header.first == lower_name ? 1 : 0;
  return count;
}

std::vector<std::string_view> split_list(std::string_view list, char separator) {
  std::vector<std::string_view> items;
  for (;;) {
    size_t end = list.find(separator);
    // Without a further separator `end` is npos and substr takes all that is left, so "a,,b" gives
    // "a", "" and "b". The items are views into the caller's text.
    items.push_back(list.substr(0, end));
    if (end == std::string_view::npos) return items;
    list.remove_prefix(end + 1);
  }
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must be present: "%4" has size 2, so i + 2 reaches the end and fails, while
      // "%41" passes and gives 4 * 16 + 1 = 65, "A".
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      char decoded = static_cast<char>(hi * 16 + lo);
      if (decoded == '\0') return std::nullopt;
      out += decoded;
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> query_parameter(std::string_view query, std::string_view name) {
  for (std::string_view pair : split_list(query, '&')) {
    size_t eq = pair.find('=');
    // Names are compared undecoded. A pair without "=" is all name, and its value is empty.
    if (pair.substr(0, eq) != name) continue;
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    std::string plus_decoded(value);
    // Plus signs become spaces before the escapes are decoded, so that an escaped plus survives:
    // "a+b%2Bc" gives "a b+c".
    for (char& c : plus_decoded) {
      if (c == '+') c = ' ';
    }
    return percent_decode(plus_decoded);
  }
  return std::nullopt;
}

HeadResult parse_request_head(std::string_view buffer) {
  size_t end = buffer.find("\r\n\r\n");
  if (end == std::string_view::npos || end + 4 > MAX_HEAD_BYTES) {
    if (buffer.size() > MAX_HEAD_BYTES || (end != std::string_view::npos)) {
      return invalid(431, "The request head is too large.");
    }
    return {};
  }
  HeadResult result;
  result.head_size = end + 4;
  std::string_view head = buffer.substr(0, end + 2);  // every line ends in CRLF

  size_t line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  head.remove_prefix(line_end + 2);
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
    return invalid(400, "The request line is malformed.");
  }
  std::string_view method = line.substr(0, sp1);
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!is_token(method)) return invalid(400, "The request method is malformed.");
  if (version.size() != 8 || !version.starts_with("HTTP/")) {
    return invalid(400, "The protocol version is malformed.");
  }
  if (version == "HTTP/1.0") {
    result.request.http10 = true;
  } else if (version != "HTTP/1.1") {
    return invalid(505, "Only HTTP/1.1 is supported.");
  }
  if (!is_origin_target(target)) return invalid(400, "The request target is malformed.");
  Request& request = result.request;
  request.method = method;
  request.target = target;
  size_t question = target.find('?');
  std::optional<std::string> path = percent_decode(target.substr(0, question));
  if (!path) return invalid(400, "The request path is malformed.");
  request.path = std::move(*path);
  if (question != std::string_view::npos) request.query = target.substr(question + 1);

  std::optional<size_t> content_length;
  while (!head.empty()) {
    line_end = head.find("\r\n");
    line = head.substr(0, line_end);
    head.remove_prefix(line_end + 2);
    if (request.headers.size() >= MAX_HEADER_COUNT) {
      return invalid(431, "The request has too many headers.");
    }
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
      return invalid(400, "A request header is malformed.");
    }
    std::string name = win::ascii_lower(line.substr(0, colon));
    std::string_view value = trim_ows(line.substr(colon + 1));
    if (!is_field_value(value)) return invalid(400, "A request header is malformed.");
    if (name == "content-length") {
      if (value.empty() || value.size() > 12 ||
          value.find_first_not_of("0123456789") != std::string_view::npos) {
        return invalid(400, "The Content-Length header is malformed.");
      }
      size_t length = 0;
      for (char digit : value) length = length * 10 + static_cast<size_t>(digit - '0');
      if (content_length && *content_length != length) {
        return invalid(400, "The Content-Length header is given twice.");
      }
      content_length = length;
    } else if (name == "transfer-encoding") {
      return invalid(501, "Transfer-Encoding is not supported; send Content-Length.");
    } else if (name == "host" && request.header("host")) {
      return invalid(400, "The Host header is given twice.");
    }
    request.headers.emplace_back(std::move(name), std::string(value));
  }
  if (!request.header("host") && !request.http10) {
    return invalid(400, "The Host header is missing.");
  }
  request.content_length = content_length.value_or(0);
  if (request.content_length > MAX_BODY_BYTES)
    return invalid(413, "The request body is too large.");
  std::string_view connection = request.header("connection").value_or("");
  request.keep_alive =
      request.http10 ? has_token(connection, "keep-alive") : !has_token(connection, "close");
  result.status = ParseStatus::Complete;
  return result;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return "Unknown";
  }
}

void append_header(std::string& lines, std::string_view name, std::string_view value) {
  lines.append(name).append(": ").append(value).append("\r\n");
}

std::string format_response(int status, std::string_view header_lines, std::string_view body,
                            bool keep_alive) {
  std::string out = "HTTP/1.1 ";
  out.append(std::to_string(status)).append(" ").append(reason_phrase(status)).append("\r\n");
  out.append(header_lines);
  out.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  if (!keep_alive) out.append("Connection: close\r\n");
  out.append("\r\n").append(body);
  return out;
}

}  // namespace setup::http
