#include "platform/zip_library.hpp"

#include "platform/shared_library.hpp"

namespace quenvart::platform {

namespace {

struct Loaded {
  SharedLibrary library{QUENVART_ZIP_SONAME, "reading zip archives"};
  ZipLibrary fn{};
  Loaded() {
    library.bind(fn.open, "zip_open");
    library.bind(fn.discard, "zip_discard");
    library.bind(fn.strerror, "zip_strerror");
    library.bind(fn.error_init_with_code, "zip_error_init_with_code");
    library.bind(fn.error_strerror, "zip_error_strerror");
    library.bind(fn.error_fini, "zip_error_fini");
    library.bind(fn.get_num_entries, "zip_get_num_entries");
    library.bind(fn.stat_init, "zip_stat_init");
    library.bind(fn.stat_index, "zip_stat_index");
    library.bind(fn.file_get_external_attributes, "zip_file_get_external_attributes");
    library.bind(fn.fopen_index, "zip_fopen_index");
    library.bind(fn.fread, "zip_fread");
    library.bind(fn.file_strerror, "zip_file_strerror");
    library.bind(fn.fclose, "zip_fclose");
  }
};

}  // namespace

const ZipLibrary& zip() {
  // Never unloaded: a worker still in a call when the program ends (a
  // session quitting in the background, say) keeps using it until the
  // process is gone.
  static const Loaded* loaded = new Loaded();
  return loaded->fn;
}

}  // namespace quenvart::platform
