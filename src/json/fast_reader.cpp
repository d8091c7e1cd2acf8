#include "json/fast_reader.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <optional>

#include "json/json.h"
#include "json/output_buffer.h"
#include "json/text_arena.h"
#include "json/value_reader.h"

namespace agent::json {
namespace {

// The one-pass reader of whole documents and of lists in their envelope.
class Reader : ValueReader {
 public:
  explicit Reader(std::string_view text, TextArena* arena = nullptr) : ValueReader(text, arena) {}

  // The document's top-level value into `out`; false on anything declined.
  bool document(OutputBuffer& out) {
    skip_space();
    begin_output(out);
    if (!value(out, 0, nullptr)) return false;
    end_output();
    skip_space();
    return at_ == end_;
  }

  // Whether a list_document that returned false stopped at ListShape::max_items.
  bool too_long() const { return too_long_; }

  bool list_document(const ListShape& shape, ListDocument& doc) {
    skip_space();
    if (at_ == end_) return false;
    if (shape.list_member.empty()) {
      if (*at_ != '[') return document(scratch_) && (doc.root = kind_of(scratch_), true);
      doc.root = doc.list.kind = Kind::kArray;
      if (!list(doc, shape, 0)) return false;
      skip_space();
      return at_ == end_;
    }
    if (*at_ != '{') return document(scratch_) && (doc.root = kind_of(scratch_), true);
    doc.root = Kind::kObject;
    bool seen_list = false;
    bool seen_count = false;
    if (!opens_empty('}')) {
      for (;;) {
        skip_space();
        name_.clear();
        if (at_ == end_ || *at_ != '"') return false;
        begin_output(scratch_);
        if (!string(scratch_, &name_)) return false;
        end_output();
        skip_space();
        if (at_ == end_ || *at_ != ':') return false;
        ++at_;
        skip_space();
        if (name_ == shape.list_member) {
          if (seen_list) return false;
          seen_list = true;
          if (at_ < end_ && *at_ == '[') {
            doc.list.kind = Kind::kArray;
            if (!list(doc, shape, 1)) return false;
          } else {
            if (!skipped_value(&doc.list)) return false;
          }
        } else if (!shape.count_member.empty() && name_ == shape.count_member) {
          if (seen_count) return false;
          seen_count = true;
          if (!skipped_value(&doc.count)) return false;
        } else {
          if (!skipped_value(nullptr)) return false;
        }
        bool more = false;
        if (!item_end('}', more)) return false;
        if (!more) break;
      }
    }
    skip_space();
    return at_ == end_;
  }

 private:
  // A member of the list's envelope other than the list: read in full, its text dropped.
  bool skipped_value(Picked* picked) {
    scratch_.clear();
    begin_output(scratch_);
    if (!value(scratch_, 1, picked)) return false;
    end_output();
    return true;
  }

  static Kind kind_of(const OutputBuffer& text) {
    switch (text.size() == 0 ? 'x' : text.data()[0]) {
      case '{': return Kind::kObject;
      case '[': return Kind::kArray;
      case '"': return Kind::kString;
      case 'n': return Kind::kNull;
      case 't':
      case 'f': return Kind::kBoolean;
      default: return Kind::kFloat;  // only object and array matter to callers
    }
  }

  // The array at `at_` (depth counts the containers around it) as one ListItem per element.
  bool list(ListDocument& doc, const ListShape& shape, int depth) {
    if (depth + 1 > kMaxDepth) return false;
    if (opens_empty(']')) return true;
    for (;;) {
      skip_space();
      if (doc.items.size() == shape.max_items) {
        too_long_ = true;
        return false;
      }
      if (doc.items.size() == doc.items.capacity()) grow(doc.items, shape.max_items);
      ListItem& item = doc.items.emplace_back();
      // Written in a reused buffer and then copied once into the arena, where the texts lie
      // back to back.
      item_.clear();
      begin_output(item_);
      if (at_ < end_ && *at_ == '{') {
        key_.kind = Kind::kMissing;
        // An object that needs sorting is sorted straight into the arena.
        if (!object(item_, depth + 2, shape.key_member, &key_, &item.text)) return false;
        if (key_.kind != Kind::kMissing) keep_key(item.key);
      } else if (!value(item_, depth + 1, nullptr)) {
        return false;
      }
      end_output();
      // Empty unless an object was sorted into it: no value's text is empty.
      assert((item.text.empty() ? item_.size() : item.text.size()) != 0);
      if (item.text.empty()) item.text = arena_->copy({item_.data(), item_.size()});
      bool more = false;
      if (!item_end(']', more)) return false;
      if (!more) return true;
    }
  }

  void grow(std::vector<ListItem>& items, size_t max_items) const {
    grow_items(items, max_items, static_cast<size_t>(end_ - at_));
  }

  void keep_key(ItemKey& key) const {
    key.kind = key_.kind;
    key.unsigned_value = key_.unsigned_value;
    if (key_.kind == Kind::kString) key.string = std::make_unique<std::string>(key_.string_value);
  }

  OutputBuffer scratch_;
  OutputBuffer item_;
  Picked key_;  // the key member of the list element being read
  std::string name_;
  bool too_long_ = false;  // a list held more elements than its shape allows
};

}  // namespace

void grow_items(std::vector<ListItem>& items, size_t max_items, size_t bytes_left) {
  constexpr size_t kDoubleUpTo = size_t{1} << 16;
  assert(items.size() < max_items && "a full list takes no more elements");
  const size_t most = std::min(max_items, items.size() + bytes_left / 2 + 1);
  const size_t doubled = std::max<size_t>(16, items.capacity() * 2);
  items.reserve(std::min(most, items.capacity() < kDoubleUpTo ? doubled : most));
  assert(items.capacity() > items.size());
}

bool fast_canonical_text(std::string_view text, std::string& out) {
  out.clear();
  Reader reader(without_bom(text));
  OutputBuffer written;
  if (!reader.document(written)) return false;
  out.assign(written.data(), written.size());
  return true;
}

ListRead fast_read_list(std::string_view text, const ListShape& shape, ListDocument& out) {
  out = ListDocument();
  std::optional<TextArena::Mark> mark;
  if (shape.arena != nullptr) mark = shape.arena->mark();
  Reader reader(without_bom(text), shape.arena);
  if (reader.list_document(shape, out)) return ListRead::kDone;
  out = ListDocument();
  // The texts of the elements read are gone with them: their room is used again.
  if (mark) shape.arena->rewind(*mark);
  out.too_long = reader.too_long();
  return out.too_long ? ListRead::kTooLong : ListRead::kDeclined;
}

}  // namespace agent::json
