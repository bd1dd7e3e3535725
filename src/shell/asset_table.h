// The page's files as the build embeds them: Brotli-compressed bytes with their content types.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace setup {

struct EmbeddedAsset {
  std::string_view path;                  // "/index.html"
  std::string_view content_type;          // "text/html"
  std::span<const unsigned char> stored;  // brotli --best
  size_t size = 0;                        // decompressed size
  std::string_view inline_script_hashes;  // HTML only: "'sha256-...' ..." of its inline scripts
};

// The table generated from the page's build output (tools/gen-assets.py).
std::span<const EmbeddedAsset> embedded_assets();

// "'sha256-...'" of every script asset, space-separated, for the policy header.
std::string_view embedded_script_hashes();

}  // namespace setup
