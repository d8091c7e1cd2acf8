#pragma once

// UTF-8 <-> UTF-16 for the Windows API. Portable so that the conversion rules are the same
// everywhere and can be tested on any build.

#include <string>
#include <string_view>

namespace agent::platform {

// Never fails: an unpaired surrogate becomes U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);

// Never fails: each byte that does not begin a well-formed sequence becomes U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);

}  // namespace agent::platform
