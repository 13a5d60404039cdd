// What the context generator writes at build time (see tools/gen_context).
#pragma once

#include <cstddef>

namespace quenvart::shell {

// One file of the front end's build output, Brotli-compressed.
struct AssetEntry {
  const char* path;            // absolute, beginning with "/"
  const unsigned char* data;   // the compressed bytes
  std::size_t size;            // compressed size
  std::size_t decoded_size;    // size of the file itself
};

namespace generated {
extern const AssetEntry kAssets[];
extern const std::size_t kAssetCount;
extern const char* const kConfigJson;     // the application configuration
extern const char* const kAuthorityJson;  // the resolved capability of the main window
extern const unsigned char* const kIconRgba;
extern const int kIconWidth;
extern const int kIconHeight;
}  // namespace generated

}  // namespace quenvart::shell
