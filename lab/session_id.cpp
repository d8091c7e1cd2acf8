/*
 * Formats a session number as hex: a multiplied prefix, then the number itself, keeping ids
 * distinct.
 */
#include "session_id.h"

#include <cstdio>

namespace lab {

std::string vcenter_session_id(uint64_t n) {
  char text[48];
  std::snprintf(text, sizeof text, "%08llx%024llx",
                static_cast<unsigned long long>(n * 2654435761ULL),
                static_cast<unsigned long long>(n));
  return text;
}

}  // namespace lab
