// The embedded front end: lookup of a request path in the asset table, with
// the fallbacks the page's router relies on, and the MIME type of each answer.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "shell/context_data.hpp"

namespace quenvart::shell {

struct Asset {
  std::string key;        // the table entry that answered
  std::string bytes;      // decompressed
  std::string mime_type;
};

class AssetTable {
 public:
  explicit AssetTable(std::span<const AssetEntry> entries);

  std::size_t size() const { return index_.size(); }
  // The decompressed bytes of the entry under exactly this key.
  std::optional<std::string> get(std::string_view key) const;
  bool contains(std::string_view key) const { return index_.count(key) > 0; }

  // Answers a request path: the exact entry, else path + ".html", else
  // path + "/index.html", else the page "/index.html". The empty and the root
  // path yield the page. Nothing when the table has no page either.
  std::optional<Asset> resolve(std::string_view request_path) const;

  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
  std::unordered_map<std::string_view, const AssetEntry*> index_;
};

// The scripts and style sheets a page links from its own markup (src= and
// href= of /assets/*.js and *.css, also a script's src="..." set by an inline
// loader), in the page's order: what the web view asks for right after the
// page.
std::vector<std::string> linked_assets(std::string_view html);

// Brotli-decompresses one buffer; throws std::runtime_error when it is broken.
std::string brotli_decode(const unsigned char* data, std::size_t size, std::size_t expected_size = 0);

// The MIME type of a file: by its extension, else sniffed from its content.
std::string mime_type_for(std::string_view path, std::string_view content);

}  // namespace quenvart::shell
