/*
 * Turns libuuid's random bytes into UUID text.
 */
#include "platform/uuid.hpp"

#include <uuid/uuid.h>

namespace quenvart::platform {

std::string new_uuid_v4() {
  uuid_t id;
  uuid_generate_random(id);
  // 36 characters plus the closing NUL.
  char text[37];
  uuid_unparse_lower(id, text);
  return std::string(text);
}

}  // namespace quenvart::platform
