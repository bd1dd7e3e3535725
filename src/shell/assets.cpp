// Asset lookup, policy header and decompression; no system calls, so it is tested directly.
#include "shell/assets.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <vector>

#include "shell/http.h"
#include "win/text.h"

// The decoder's common headers sit beside its public ones, outside the include path.
extern "C" void BrotliSetDictionaryData(const uint8_t* data);

namespace setup {
namespace generated {
// The decoder's dictionary as a raw DEFLATE stream: LENGTH counts the stored bytes, SIZE the
// inflated ones. inflate_exactly checks the data against both, so the three values must be
// generated together; if they disagree, decompress_asset gives nothing for any asset.
extern const unsigned char BROTLI_DICTIONARY_STREAM[];
extern const size_t BROTLI_DICTIONARY_STREAM_LENGTH;
extern const size_t BROTLI_DICTIONARY_SIZE;
}  // namespace generated

namespace {

// The bytes of a raw DEFLATE stream that inflates to exactly `size` bytes, else nothing.
std::optional<std::string> inflate_exactly(std::span<const unsigned char> stream, size_t size) {
  std::string out(size, '\0');
  z_stream z{};
  // Negative window bits mean raw DEFLATE with the largest window, 32 KB. Such a stream has no
  // header or checksum, so the size test below is what catches wrong data that still inflates.
  if (::inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  int status = ::inflate(&z, Z_FINISH);
  // Z_FINISH with all the input and all the space makes one call enough. Space left over means the
  // stream was too short, input left over means bytes follow its end.
  bool whole = status == Z_STREAM_END && z.avail_out == 0 && z.avail_in == 0;
  ::inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

// Hands the decoder its static dictionary (RFC 7932, appendix A), inflated once, on first use:
// only clients that do not accept Brotli need it. The build keeps only the words that the page's
// stored files use (every other byte is zero). It is leaked: the decoder keeps a pointer to it,
// and the host's threads may still decode while the process ends.
bool brotli_dictionary_ready() {
  static const bool ready = [] {
    std::optional<std::string> dictionary = inflate_exactly(
        {generated::BROTLI_DICTIONARY_STREAM, generated::BROTLI_DICTIONARY_STREAM_LENGTH},
        generated::BROTLI_DICTIONARY_SIZE);
    if (!dictionary) return false;
    const auto* kept = new std::string(std::move(*dictionary));
    BrotliSetDictionaryData(reinterpret_cast<const uint8_t*>(kept->data()));
    return true;
  }();
  return ready;
}

const EmbeddedAsset* exact(std::span<const EmbeddedAsset> assets, std::string_view path) {
  for (const EmbeddedAsset& asset : assets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

// One directive of the policy: its name in lower case, its sources as written, or empty when it
// has none.
struct Directive {
  std::string name;
  std::string sources;
};

// Whether a space-separated source list names `source`.
bool lists_source(std::string_view sources, std::string_view source) {
  for (std::string_view listed : http::split_list(sources, ' ')) {
    if (listed == source) return true;
  }
  return false;
}

// Appends " text" when there is any text.
void append_spaced(std::string& out, std::string_view text) {
  if (!text.empty()) out.append(" ").append(text);
}

}  // namespace

// "about" is tried as "/about", "/about.html" and "/about/index.html". A miss gives the index
// page, so a caller that must notice one has to compare the asset's path.
const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets, std::string_view path) {
  if (path.empty() || path == "/") return exact(assets, "/index.html");
  std::string wanted(path);
  if (wanted.front() != '/') wanted.insert(wanted.begin(), '/');
  if (const EmbeddedAsset* found = exact(assets, wanted)) return found;
  if (const EmbeddedAsset* found = exact(assets, wanted + ".html")) return found;
  if (const EmbeddedAsset* found = exact(assets, wanted + "/index.html")) return found;
  return exact(assets, "/index.html");
}

std::string page_content_policy(std::string_view configured, std::string_view script_hashes,
                                std::string_view inline_script_hashes) {
  std::vector<Directive> directives;
  for (std::string_view item : http::split_list(configured, ';')) {
    std::string_view part = http::trim_ows(item);
    if (part.empty()) continue;
    size_t space = part.find_first_of(" \t");
    directives.push_back({win::ascii_lower(part.substr(0, space)),
                          space == std::string_view::npos
                              ? std::string()
                              : std::string(http::trim_ows(part.substr(space)))});
  }
  auto extend = [&](std::string_view name, std::string_view sources) {
    for (Directive& d : directives) {
      if (d.name != name) continue;
      for (std::string_view source : http::split_list(sources, ' ')) {
        if (source.empty() || lists_source(d.sources, source)) continue;
        if (!d.sources.empty()) d.sources += ' ';
        d.sources += source;
      }
      return;
    }
    directives.push_back({std::string(name), std::string(sources)});
  };
  std::string scripts = "'self'";
  append_spaced(scripts, script_hashes);
  append_spaced(scripts, inline_script_hashes);
  extend("script-src", scripts);
  extend("connect-src", "'self'");
  std::string policy;
  for (const Directive& d : directives) {
    if (!policy.empty()) policy += "; ";
    policy += d.name;
    append_spaced(policy, d.sources);
  }
  return policy;
}

// The first "br" entry decides; a "*" entry is not considered.
bool accepts_brotli(std::string_view accept_encoding) {
  for (std::string_view item : http::split_list(accept_encoding, ',')) {
    size_t semicolon = item.find(';');
    std::string coding = win::ascii_lower(http::trim_ows(item.substr(0, semicolon)));
    if (coding != "br") continue;
    if (semicolon == std::string_view::npos) return true;
    std::string params = win::ascii_lower(item.substr(semicolon + 1));
    // Without blanks, "q = 0.00" becomes "q=0.00", which has only zeros and dots from index 2 on
    // and refuses. "q=0.5" stops at the 5 and accepts.
    std::string compact;
    for (char c : params) {
      if (c != ' ' && c != '\t') compact += c;
    }
    // q=0, q=0.0, q=0.00 ... refuse the coding; any other weight accepts it.
    if (compact.starts_with("q=0") && compact.find_first_not_of("0.", 2) == std::string::npos) {
      return false;
    }
    return true;
  }
  return false;
}

std::optional<std::string> decompress_asset(const EmbeddedAsset& asset) {
  if (!brotli_dictionary_ready()) return std::nullopt;
  std::string out(asset.size, '\0');
  // Goes in as the room in `out` and comes back as the bytes written. A longer stream fails in the
  // decoder, a shorter one at the comparison below.
  size_t decoded = out.size();
  BrotliDecoderResult result = BrotliDecoderDecompress(
      asset.stored.size(), asset.stored.data(), &decoded, reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.size) return std::nullopt;
  return out;
}

}  // namespace setup
