// HTTP/1.1 requests and responses as text: a bounded parser for request heads and the writer of
// answers. Pure code (no system calls), so it is tested and fuzzed on its own.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace setup::http {

inline constexpr size_t MAX_HEAD_BYTES = 16 * 1024;  // request line and headers
inline constexpr size_t MAX_BODY_BYTES = 64 * 1024;
inline constexpr size_t MAX_HEADER_COUNT = 100;

struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // percent-decoded path
  std::string query;   // after "?", undecoded
  bool http10 = false;
  std::vector<std::pair<std::string, std::string>> headers;  // names lowered
  size_t content_length = 0;
  bool keep_alive = true;

  // The value of a header (the first one of that name), by lower-case name.
  std::optional<std::string_view> header(std::string_view lower_name) const;
  // How many headers of that lower-case name the request has.
  size_t header_count(std::string_view lower_name) const;
};

enum class ParseStatus { Incomplete, Complete, Invalid };

struct HeadResult {
  ParseStatus status = ParseStatus::Incomplete;
  size_t head_size = 0;  // bytes of the head, blank line included (Complete)
  int error_status = 0;  // 400, 413, 431, 501, 505 (Invalid)
  std::string error;     // why (Invalid)
  Request request;
};

// Parses the head at the start of `buffer`. Incomplete while no blank line has arrived and the
// buffer holds at most MAX_HEAD_BYTES; a longer head is Invalid with 431, a body over
// MAX_BODY_BYTES with 413.
HeadResult parse_request_head(std::string_view buffer);

// Percent-decodes; nothing when an escape is malformed or decodes to a NUL.
std::optional<std::string> percent_decode(std::string_view text);

// The decoded value of a query parameter ("a=1&b=2"), the first of that name.
std::optional<std::string> query_parameter(std::string_view query, std::string_view name);

// The items of a list between its separators, empty ones included (an empty list is one empty
// item), in order.
std::vector<std::string_view> split_list(std::string_view list, char separator);

// The text without the optional white space (spaces and tabs) around it.
std::string_view trim_ows(std::string_view text);

std::string_view reason_phrase(int status);

// Appends one header line ("Name: value", CRLF) to the header lines of an answer.
void append_header(std::string& lines, std::string_view name, std::string_view value);

// Status line, the header lines (see append_header), Content-Length (and Connection: close when
// not keep-alive), the body.
std::string format_response(int status, std::string_view header_lines, std::string_view body,
                            bool keep_alive);

}  // namespace setup::http
