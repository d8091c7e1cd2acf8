/*
 * Joins already written JSON texts into one array, optionally inside an envelope, without parsing
 * or escaping them.
 */
#include "inventory.h"

namespace lab {

std::string json_array(const std::vector<std::string>& items, size_t begin, size_t end,
                       std::string_view before, std::string_view after) {
  // Never short: 2 covers the brackets, and each item gets a comma.
  size_t length = before.size() + 2 + after.size();
  for (size_t i = begin; i < end; ++i) length += items[i].size() + 1;
  std::string text;
  text.reserve(length);
  text += before;
  text += '[';
  for (size_t i = begin; i < end; ++i) {
    if (i != begin) text += ',';
    text += items[i];
  }
  text += ']';
  text += after;
  return text;
}

}  // namespace lab
