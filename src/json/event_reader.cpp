#include "json/event_reader.h"

#include <cassert>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "json/json.h"
#include "json/member_order.h"
#include "json/output_buffer.h"
#include "json/text_arena.h"

namespace agent::json {
namespace {

// Writes the canonical text of the values whose events it is given, as canonical_text writes
// their tree: an object's members are written in the order they come, then put in order of
// their names when it closes, the last of equal names kept, as the tree's map keeps it. The
// putting in order is the one-pass reader's own (member_order.h), so the two readers cannot
// disagree on it.
class CanonicalWriter {
 public:
  CanonicalWriter() : levels_(kMaxDepth + 1), frames_(kMaxDepth + 1) {}

  std::string_view text() const { return out_.view(0, out_.size()); }
  void clear() { out_.clear(); }
  // Whether a value is being written, or the last one is whole.
  bool open() const { return depth_ != 0; }

  void scalar(std::string_view text) {
    separate();
    out_.append(text);
  }
  void string(std::string_view value) {
    separate();
    append_quoted(value);
  }
  void begin(bool object) {
    separate();
    out_.put(object ? '{' : '[');
    ++depth_;
    frames_[depth_] = {.object = object};
    Level& level = levels_[depth_];
    level.members.clear();
    level.names.clear();
  }
  void key(std::string_view name) {
    Level& level = levels_[depth_];
    if (!level.members.empty()) {
      end_member(level);
      out_.put(',');
    }
    assert(level.names.size() + name.size() <= UINT32_MAX && "an object too large for the names");
    Member& member = level.members.emplace_back();
    member.text_at = out_.size();
    member.name_data = nullptr;
    member.name_at = static_cast<uint32_t>(level.names.size());
    member.name_size = static_cast<uint32_t>(name.size());
    member.key = name_key(name.data(), name.size(), name.size());
    level.names.append(name);
    if (level.members.size() > 1 && level.compare(level.members.end()[-2], member) >= 0) {
      frames_[depth_].ordered = false;
    }
    append_quoted(name);
    out_.put(':');
  }
  void end() {
    const Frame& frame = frames_[depth_];
    Level& level = levels_[depth_--];
    if (!frame.object) {
      out_.put(']');
      return;
    }
    if (!level.members.empty()) {
      end_member(level);
      if (!frame.ordered) level.write_sorted(out_, level.members.front().text_at);
    }
    out_.put('}');
  }

 private:
  // What a level needs besides member_order.h's Level.
  struct Frame {
    bool object = false;
    bool ordered = true;  // the names so far strictly ascending: nothing to put in order
    size_t values = 0;    // of an array
  };

  // An array's elements are separated here; an object's members in key().
  void separate() {
    if (depth_ == 0) return;
    Frame& frame = frames_[depth_];
    if (!frame.object && frame.values++ != 0) out_.put(',');
  }

  void end_member(Level& level) {
    Member& last = level.members.back();
    last.text_size = out_.size() - last.text_at;
  }

  void append_quoted(std::string_view text) {
    quoted_.clear();
    json::append_quoted(quoted_, text);
    out_.append(quoted_);
  }

  OutputBuffer out_;
  std::string quoted_;
  std::vector<Level> levels_;
  std::vector<Frame> frames_;
  int depth_ = 0;
};

// The events every handler here takes alike: a container's start and end as the handler's
// begin(object) and end(); no binary value (JSON text has none) and no parse error (the texts
// read here were checked first).
template <typename Handler>
class ContainerEvents : public EventTypes {
 public:
  bool binary(binary_t& /*value*/) { return false; }
  bool start_object(std::size_t /*size*/) { return handler().begin(true); }
  bool start_array(std::size_t /*size*/) { return handler().begin(false); }
  bool end_object() { return handler().end(); }
  bool end_array() { return handler().end(); }
  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*e*/) {
    return false;
  }

 private:
  Handler& handler() { return static_cast<Handler&>(*this); }
};

Picked pick_integer(int64_t value) {
  // "-0" comes as a signed zero, and zero is not negative.
  return {value == 0 ? Kind::kUnsigned : Kind::kInteger, 0, {}};
}

// The list of a checked page from its events: each element is written by a CanonicalWriter
// and kept, with its key member; the envelope's other members are only looked at for the
// count. Stops (returns false) once the page has nothing more to give: after the list of a
// bare list, at a root that holds no list, or at the element past `ListShape::max_items`.
class ListEvents : public ContainerEvents<ListEvents> {
 public:
  ListEvents(const ListShape& shape, ListDocument& doc, TextArena& arena, size_t text_size)
      : shape_(shape), doc_(doc), arena_(arena), text_size_(text_size) {}

  bool null() { return scalar({Kind::kNull, 0, {}}, "null"); }
  bool boolean(bool value) { return scalar({Kind::kBoolean, 0, {}}, value ? "true" : "false"); }
  bool number_integer(number_integer_t value) {
    return scalar(pick_integer(value), std::to_string(value), Kind::kInteger);
  }
  bool number_unsigned(number_unsigned_t value) {
    return scalar({Kind::kUnsigned, value, {}}, std::to_string(value));
  }
  bool number_float(number_float_t value, const string_t& /*text*/) {
    return scalar({Kind::kFloat, 0, {}}, double_text(value));
  }
  bool string(string_t& value) {
    if (writing()) {
      if (!begin_element()) return false;
      writer_.string(value);
      Picked picked{Kind::kString, 0, std::move(value)};
      return scalar_done(picked);
    }
    return envelope_value({Kind::kString, 0, std::move(value)}, Kind::kString);
  }

  bool key(string_t& name) {
    if (writer_.open()) {
      // A member of the element itself may be its key; one further down is not.
      key_next_ = depth_ == list_depth_ + 1 && name == shape_.key_member;
      writer_.key(name);
    } else if (depth_ == 1 && !shape_.list_member.empty()) {
      list_next_ = name == shape_.list_member;
      count_next_ = !list_next_ && !shape_.count_member.empty() && name == shape_.count_member;
    }
    return true;
  }

  bool too_long() const { return too_long_; }

 private:
  friend class ContainerEvents<ListEvents>;

  // Whether the next value belongs to an element: one is being written, or one begins.
  bool writing() const { return writer_.open() || (list_depth_ != 0 && depth_ == list_depth_); }

  // `kind`: the value's own, where `picked` may say otherwise (see pick_integer).
  bool scalar(Picked picked, std::string_view text, std::optional<Kind> kind = std::nullopt) {
    if (!writing()) return envelope_value(std::move(picked), kind.value_or(picked.kind));
    if (!begin_element()) return false;
    writer_.scalar(text);
    return scalar_done(picked);
  }

  // After a scalar of an element: it may be the key, or the whole element.
  bool scalar_done(Picked& picked) {
    if (key_next_) {
      key_ = std::move(picked);
      key_next_ = false;
    }
    if (!writer_.open()) keep_element();
    return true;
  }

  bool begin(bool object) {
    if (writing()) {
      if (!begin_element()) return false;
      if (key_next_) {
        key_ = {object ? Kind::kObject : Kind::kArray, 0, {}};
        key_next_ = false;
      }
      writer_.begin(object);
      ++depth_;
      return true;
    }
    const Kind kind = object ? Kind::kObject : Kind::kArray;
    if (depth_ == 0) {
      doc_.root = kind;
      if (shape_.list_member.empty()) {
        doc_.list.kind = kind;
        if (object) return false;  // no list in it
        list_depth_ = 1;
      } else if (!object) {
        return false;  // no envelope
      }
    } else if (depth_ == 1 && list_next_) {
      doc_.list.kind = kind;
      if (!object) list_depth_ = 2;
    } else if (depth_ == 1 && count_next_) {
      doc_.count = {kind, 0, {}};
    }
    list_next_ = count_next_ = false;
    ++depth_;
    return true;
  }

  bool end() {
    --depth_;
    if (writer_.open()) {
      writer_.end();
      if (!writer_.open()) keep_element();
      return true;
    }
    if (list_depth_ != 0 && depth_ + 1 == list_depth_) {
      list_depth_ = 0;  // nothing of the envelope after the list is an element
      return depth_ != 0;
    }
    return true;
  }

  // A value of the envelope (or the root): the list or the count when it is one of them.
  bool envelope_value(Picked picked, Kind kind) {
    if (depth_ == 0) {
      doc_.root = kind;
      if (shape_.list_member.empty()) doc_.list = std::move(picked);
      return false;
    }
    if (depth_ == 1 && list_next_) doc_.list = std::move(picked);
    if (depth_ == 1 && count_next_) doc_.count = std::move(picked);
    list_next_ = count_next_ = false;
    return true;
  }

  // Before an element's first event: false, and `too_long`, when the caller can take no more.
  bool begin_element() {
    if (writer_.open()) return true;
    if (doc_.items.size() == shape_.max_items) {
      too_long_ = true;
      return false;
    }
    writer_.clear();
    key_ = {};
    key_next_ = false;
    return true;
  }

  void keep_element() {
    if (doc_.items.size() == doc_.items.capacity()) {
      grow_items(doc_.items, shape_.max_items, text_size_);
    }
    ListItem& item = doc_.items.emplace_back();
    item.text = arena_.copy(writer_.text());
    item.key.kind = key_.kind;
    item.key.unsigned_value = key_.unsigned_value;
    if (key_.kind == Kind::kString) {
      item.key.string = std::make_unique<std::string>(std::move(key_.string_value));
    }
  }

  const ListShape& shape_;
  ListDocument& doc_;
  TextArena& arena_;
  const size_t text_size_;
  CanonicalWriter writer_;
  int depth_ = 0;            // containers open around the next event
  int list_depth_ = 0;       // depth_ of the list's elements while it is read; 0: none
  bool list_next_ = false;   // the next value is the envelope's list
  bool count_next_ = false;  // the next value is the envelope's count
  bool key_next_ = false;    // the next value is the element's key member
  Picked key_;
  bool too_long_ = false;
};

// The whole document through a CanonicalWriter.
class DocumentEvents : public ContainerEvents<DocumentEvents> {
 public:
  bool null() { return scalar("null"); }
  bool boolean(bool value) { return scalar(value ? "true" : "false"); }
  bool number_integer(number_integer_t value) { return scalar(std::to_string(value)); }
  bool number_unsigned(number_unsigned_t value) { return scalar(std::to_string(value)); }
  bool number_float(number_float_t value, const string_t& /*text*/) {
    return scalar(double_text(value));
  }
  bool string(string_t& value) {
    writer_.string(value);
    return true;
  }
  bool key(string_t& name) {
    writer_.key(name);
    return true;
  }
  std::string text() const { return std::string(writer_.text()); }

 private:
  friend class ContainerEvents<DocumentEvents>;

  bool scalar(std::string_view text) {
    writer_.scalar(text);
    return true;
  }
  bool begin(bool object) {
    writer_.begin(object);
    return true;
  }
  bool end() {
    writer_.end();
    return true;
  }

  CanonicalWriter writer_;
};

// Runs nlohmann's reader over a checked text with `events`: false only when the handler
// stopped it (or memory ran out, which is thrown).
template <typename Events>
bool run(std::string_view text, Events& events) {
  return Value::sax_parse(text.begin(), text.end(), &events, Value::input_format_t::json, true);
}

Error out_of_memory(const std::exception& e) {
  return Error(std::string("cannot read the text: ") + e.what());
}

}  // namespace

Result<ListDocument> full_read_list(std::string_view text, const ListShape& shape) {
  std::string_view members[2] = {shape.list_member, shape.count_member};
  const size_t unique = shape.list_member.empty() ? 0 : shape.count_member.empty() ? 1 : 2;
  if (Result<void> valid = check(text, {.unique_top_level_members = {members, unique}});
      !valid.ok()) {
    return std::move(valid.error());
  }
  std::optional<TextArena> own;
  TextArena& arena = shape.arena != nullptr ? *shape.arena : own.emplace(text.size());
  const TextArena::Mark mark = arena.mark();
  ListDocument doc;
  try {
    ListEvents events(shape, doc, arena, text.size());
    run(text, events);
    if (events.too_long()) {
      doc = ListDocument();
      arena.rewind(mark);
      doc.too_long = true;
    }
  } catch (const std::exception& e) {
    doc = ListDocument();
    arena.rewind(mark);
    return out_of_memory(e);
  }
  return doc;
}

Result<std::string> full_canonical_text(std::string_view text) {
  if (Result<void> valid = check(text); !valid.ok()) return std::move(valid.error());
  try {
    DocumentEvents events;
    run(text, events);
    return events.text();
  } catch (const std::exception& e) {
    return out_of_memory(e);
  }
}

}  // namespace agent::json
