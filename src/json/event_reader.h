#pragma once

#include <string>
#include <string_view>

#include "core/result.h"
#include "json/fast_reader.h"

namespace agent::json {

// The full reader's reading of what the one-pass reader declines, in the one-pass reader's form,
// without a tree. The text is checked first (json::check), so that its errors are the full
// reader's, in its words; then nlohmann's events are written as canonical text as they come,
// and only what the caller keeps is kept: a page costs its texts and the scratch of the objects
// being put in order, about what the one-pass reader's reading costs, whatever made that reader
// decline it. A tree of the same page would cost many times its text.

// As fast_read_list reads it (the envelope members of `shape` each at most once), or the full
// reader's Error. A list longer than `shape.max_items` comes back with only `too_long` set, the
// room its elements took in `shape.arena` given back.
Result<ListDocument> full_read_list(std::string_view text, const ListShape& shape);

// The whole document's canonical text, as canonical_text(parse(text)) gives it, or parse's
// Error.
Result<std::string> full_canonical_text(std::string_view text);

}  // namespace agent::json
