/*
 * Serves files from a table of brotli-compressed entries held in memory. A request path is
 * percent-decoded, turned into a list of candidate keys and looked up; the first hit is
 * decompressed and given a MIME type from its key or, failing that, from its bytes. Nothing
 * decompressed is cached, so each lookup that hits does the work again. A separate scan picks
 * script and stylesheet paths out of an HTML page.
 */
#include "shell/assets.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <brotli/decode.h>

namespace quenvart::shell {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Request paths arrive percent-encoded; table keys are plain.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Needs two characters after the percent sign. "/a%20b" becomes "/a b", while "%zz" or a
    // trailing "%4" is copied unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap around for a shorter string.
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string lower(std::string_view s) {
  std::string out(s);
  // Taking unsigned char matters: tolower is undefined for negative values, which bytes above 0x7f
  // could be as plain char.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

}  // namespace

// The index points at the entries themselves, so the memory behind the span must outlive the
// table. Entries without a path are left out.
AssetTable::AssetTable(std::span<const AssetEntry> entries) : entries_(entries) {
  for (const auto& e : entries_)
    if (e.path) index_.emplace(std::string_view(e.path), &e);
}

// Takes the key exactly as stored, with no percent-decoding and no fallback, unlike resolve.
std::optional<std::string> AssetTable::get(std::string_view key) const {
  auto it = index_.find(key);
  if (it == index_.end()) return std::nullopt;
  return brotli_decode(it->second->data, it->second->size, it->second->decoded_size);
}

std::optional<Asset> AssetTable::resolve(std::string_view request_path) const {
  std::string path = percent_decode(request_path);
  if (path.empty() || path[0] != '/') path.insert(path.begin(), '/');
  std::vector<std::string> candidates;
  if (path == "/") {
    candidates.push_back("/index.html");
  } else {
    // For "/docs/" the keys tried are "/docs/", "/docs.html", "/docs/index.html" and last
    // "/index.html". That last one means an unknown path gets the index page; no value comes back
    // only if the table lacks it.
    candidates.push_back(path);
    std::string base = path;
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    candidates.push_back(base + ".html");
    candidates.push_back(base + "/index.html");
    candidates.push_back("/index.html");
  }
  for (const auto& key : candidates) {
    auto it = index_.find(key);
    if (it == index_.end()) continue;
    Asset a;
    a.key = key;
    a.bytes = brotli_decode(it->second->data, it->second->size, it->second->decoded_size);
    // Uses the key that matched, not the requested path, so a fallback to the index page is typed
    // as HTML.
    a.mime_type = mime_type_for(key, a.bytes);
    return a;
  }
  return std::nullopt;
}

std::vector<std::string> linked_assets(std::string_view html) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (true) {
    const std::size_t src = html.find("src=\"/assets/", at), href = html.find("href=\"/assets/", at);
    // npos is the largest value, so min picks the nearer match and yields npos only when both
    // searches fail. Paths therefore come out in document order.
    const std::size_t found = std::min(src, href);
    if (found == std::string_view::npos) break;
    const std::size_t start = html.find('"', found) + 1;
    const std::size_t end = html.find('"', start);
    if (end == std::string_view::npos) break;
    std::string_view path = html.substr(start, end - start);
    if (ends_with(path, ".js") || ends_with(path, ".css")) out.emplace_back(path);
    at = end;
  }
  return out;
}

// Throws if the data is corrupt or cut short. expected_size merely sizes the first allocation; the
// result is not compared with it.
std::string brotli_decode(const unsigned char* data, std::size_t size, std::size_t expected_size) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) throw std::runtime_error("brotli: out of memory");
  std::string out;
  out.reserve(expected_size ? expected_size : size * 4);
  size_t avail_in = size;
  const uint8_t* next_in = data;
  uint8_t buf[65536];
  BrotliDecoderResult r;
  do {
    size_t avail_out = sizeof buf;
    uint8_t* next_out = buf;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  // Freed before the result is checked, so the throw below does not leak the decoder.
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) throw std::runtime_error("brotli: corrupt asset data");
  return out;
}

std::string mime_type_for(std::string_view path, std::string_view content) {
  struct Ext {
    const char* ext;
    const char* type;
  };
  static constexpr Ext kTypes[] = {
      {".html", "text/html"},       {".htm", "text/html"},          {".js", "text/javascript"},
      {".mjs", "text/javascript"},  {".cjs", "text/javascript"},    {".css", "text/css"},
      {".json", "application/json"}, {".map", "application/json"},  {".svg", "image/svg+xml"},
      {".png", "image/png"},        {".jpg", "image/jpeg"},         {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},        {".webp", "image/webp"},        {".avif", "image/avif"},
      {".ico", "image/x-icon"},     {".woff2", "font/woff2"},       {".woff", "font/woff"},
      {".ttf", "font/ttf"},         {".otf", "font/otf"},           {".wasm", "application/wasm"},
      {".txt", "text/plain"},       {".xml", "application/xml"},    {".webmanifest", "application/manifest+json"},
  };
  std::string p = lower(path);
  auto slash = p.rfind('/');
  std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
  // A known extension wins over the content. Each suffix starts at its only dot, so no two can
  // match the same name and their order is free.
  for (const auto& t : kTypes)
    if (ends_with(name, t.ext)) return t.type;

  // Unknown extension: look at the bytes.
  auto starts = [&](std::string_view magic) { return content.substr(0, magic.size()) == magic; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  if (starts("wOF2")) return "font/woff2";
  if (starts("wOFF")) return "font/woff";
  // The length is given because the literal starts with a zero byte; without it the view would be
  // empty and match any content.
  if (starts(std::string_view("\0asm", 4))) return "application/wasm";
  // RIFF is a general container, so the format name at bytes 8 to 11 decides.
  if (content.size() >= 12 && starts("RIFF") && content.substr(8, 4) == "WEBP") return "image/webp";
  size_t i = 0;
  while (i < content.size() && std::isspace(static_cast<unsigned char>(content[i]))) ++i;
  std::string head = lower(content.substr(i, 256));
  if (head.starts_with("<!doctype html") || head.starts_with("<html")) return "text/html";
  // An XML prolog alone is not enough: "<svg" must appear within the 256 bytes examined.
  if (head.starts_with("<svg") || (head.starts_with("<?xml") && head.find("<svg") != std::string::npos))
    return "image/svg+xml";
  if (head.starts_with("{") || head.starts_with("[")) return "application/json";
  // Control characters other than tab to carriage return mark the data as binary; bytes from 0x80
  // up pass, so UTF-8 text counts as text. Empty content would pass too, hence the extra test
  // below.
  bool text = std::none_of(content.begin(), content.begin() + std::min<size_t>(content.size(), 512),
                           [](unsigned char c) { return c < 0x09 || (c > 0x0d && c < 0x20); });
  return text && !content.empty() ? "text/plain" : "application/octet-stream";
}

}  // namespace quenvart::shell
