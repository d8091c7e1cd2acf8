#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/shared_text.h"

namespace agent::json {

class TextArena;

// A single-pass reader for the collectors' hot path: it validates a document and writes its
// canonical text (exactly what canonical_text(parse(text)) gives) without building a Value.
//
// It declines anything it does not handle in full, every invalid document included, by
// returning false with no description: the caller then runs the full reader (json::parse), which
// either reports the error in its own words or, should the two ever disagree, decides. So the
// fast reader never has to reproduce error texts, only the canonical text of what it accepts.

enum class Kind : uint8_t {
  kMissing,
  kNull,
  kBoolean,
  kInteger,   // negative integer
  kUnsigned,  // non-negative integer ("-0" included)
  kFloat,
  kString,
  kObject,
  kArray,
};

// What is kept of one member the caller asked for: its kind, and its value when it is a
// non-negative integer or a string (decoded). A repeated name keeps its last value.
struct Picked {
  Kind kind = Kind::kMissing;
  uint64_t unsigned_value = 0;
  std::string string_value;
};

// The member `ListShape::key_member` of a list element, as Picked keeps it, in less room: a page
// may hold a million elements, and most keys are numbers.
struct ItemKey {
  Kind kind = Kind::kMissing;
  uint64_t unsigned_value = 0;
  std::unique_ptr<std::string> string;  // the decoded string, when `kind` is kString

  std::string_view string_value() const { return string ? std::string_view(*string) : ""; }
};

// One element of a list: its canonical text (so that it can become a record's payload as it is),
// and its key member when the element is an object that has one.
struct ListItem {
  SharedText text;
  ItemKey key;
};

// Where the list sits in a document: the document itself (empty `list_member`) or a member of
// the top-level object. `list_member` and `count_member` are envelope members: a document that
// repeats one of them at the top level is declined (the full reader refuses it).
struct ListShape {
  std::string_view list_member;
  std::string_view count_member;
  std::string_view key_member;
  // The most elements the caller can take. Reading stops at the first element past it, so
  // that a page of millions of tiny elements costs no more than the caller could keep.
  size_t max_items = SIZE_MAX;
  // Where the elements' texts are written: a caller that keeps the elements of many documents
  // together (the pages of one listing) gives one arena for all of them. Without one, each
  // document has its own.
  TextArena* arena = nullptr;
};

struct ListDocument {
  Kind root = Kind::kMissing;
  Picked list;   // kind of the list; its elements are in `items` when it is an array
  Picked count;  // the top-level member `count_member`, when asked for
  std::vector<ListItem> items;
  // The list held more than `ListShape::max_items` elements; nothing else is filled in.
  bool too_long = false;
};

// Room for more elements in a full `items`, with `bytes_left` of the text still to read. Past a
// few thousand elements, room for as many as that text can hold (each takes two bytes at least)
// or the caller can take, whichever is less, at once: doubling would hold the old and the new
// array together, one and a half times the list, at the worst moment. Room that is never
// written to costs an address range, not memory.
void grow_items(std::vector<ListItem>& items, size_t max_items, size_t bytes_left);

// The whole document's canonical text into `out` (replaced). False: declined.
bool fast_canonical_text(std::string_view text, std::string& out);

enum class ListRead : uint8_t {
  kDone,
  kDeclined,
  // The list holds more than `ListShape::max_items` elements: reading stopped there, and `out`
  // is left empty but for `too_long`. The document may be invalid further on; that is not
  // looked at.
  kTooLong,
};

// The list described by `shape` with each element's canonical text. When declined or too long,
// `out` is left empty, everything read so far freed (and the arena's room taken back).
ListRead fast_read_list(std::string_view text, const ListShape& shape, ListDocument& out);

}  // namespace agent::json
