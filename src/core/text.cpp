// PLACEHOLDER: replaced by the text helpers.
#include "core/text.h"
namespace agent::text {
bool is_valid_utf8(std::string_view) { return false; }
std::string_view trim_unicode_whitespace(std::string_view t) { return t; }
}
