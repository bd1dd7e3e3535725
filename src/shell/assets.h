// Page delivery: asset lookup, content policy, and the Brotli decoding of stored bytes.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/asset_table.h"

namespace setup {

// Looks the path up unchanged, then with ".html", then with "/index.html", else "/index.html"
// itself; an empty path or "/" is the index page. Null only when the table has no index page.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

// The configured policy extended with what the page bridge needs: its scripts by hash (and
// 'self'), and connections to its own origin for commands and the event stream.
std::string page_content_policy(std::string_view configured, std::string_view script_hashes,
                                std::string_view inline_script_hashes);

// Whether an Accept-Encoding value accepts "br" (listed, and not with q=0).
bool accepts_brotli(std::string_view accept_encoding);

// The decompressed bytes of a stored asset, or nothing when they are not a valid stream of the
// recorded size.
std::optional<std::string> decompress_asset(const EmbeddedAsset& asset);

}  // namespace setup
