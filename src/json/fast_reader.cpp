#include "json/fast_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/text.h"
#include "json/json.h"
#include "json/string_scan.h"
#include "json/text_arena.h"
#include "platform/platform.h"

namespace agent::json {
namespace {

inline bool is_special(unsigned char byte) {
  return byte == '"' || byte == '\\' || byte < 0x20 || byte >= 0x80;
}

// The first special byte at or after `at`, or `end`. The reader scans in windows of 64 bytes
// (see Reader::next_special); this is for the text's last bytes, where no whole window fits,
// and out of line, so that the hot callers do not keep its constants in registers.
[[gnu::noinline]] const char* find_special(const char* at, const char* end) {
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  while (end - at >= 16) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    // Signed: bytes from 0x80 up are negative, so one comparison finds them and the controls.
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, slash)),
                     _mm_cmplt_epi8(chunk, space));
    const int mask = _mm_movemask_epi8(special);
    if (mask != 0) return at + __builtin_ctz(static_cast<unsigned>(mask));
    at += 16;
  }
#endif
  while (end - at >= 8) {
    uint64_t word;
    std::memcpy(&word, at, 8);
    const uint64_t bits = special_bits(word);
    if (bits != 0) return at + __builtin_ctzll(bits) / 8;
    at += 8;
  }
  while (at < end && !is_special(static_cast<unsigned char>(*at))) ++at;
  return at;
}

// The special bytes among the 64 at `at` (all readable), one bit each, the first byte lowest.
inline uint64_t special_mask(const char* at) {
  uint64_t mask = 0;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i slash = _mm_set1_epi8('\\');
  const __m128i space = _mm_set1_epi8(0x20);
  for (int i = 0; i < 4; ++i) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * i));
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, slash)),
                     _mm_cmplt_epi8(chunk, space));
    mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(special))) << (16 * i);
  }
#else
  for (int i = 0; i < 64; ++i) {
    if (is_special(static_cast<unsigned char>(at[i]))) mask |= uint64_t{1} << i;
  }
#endif
  return mask;
}

// Copies up to 32 bytes with two fixed-size (overlapping) moves, where a call to memcpy would
// cost more than the copy: most of what the reader copies is a short name or value.
inline void copy_short(char* to, const char* from, size_t count) {
  const auto move = [&](auto word) {
    constexpr size_t kSize = sizeof word;
    std::memcpy(&word, from, kSize);
    decltype(word) last;
    std::memcpy(&last, from + count - kSize, kSize);
    std::memcpy(to, &word, kSize);
    std::memcpy(to + count - kSize, &last, kSize);
  };
  struct Pair {
    uint64_t a, b;
  };
  if (count >= 16) {
    move(Pair{});
  } else if (count >= 8) {
    move(uint64_t{});
  } else if (count >= 4) {
    move(uint32_t{});
  } else if (count > 0) {
    to[0] = from[0];
    to[count / 2] = from[count / 2];
    to[count - 1] = from[count - 1];
  }
}

const size_t kInlineCopyLimit = platform::inline_copy_limit();

// The reader's copy of a run of bytes: short runs (most of them) without a call, and longer ones
// as the platform copies them best.
inline void copy_bytes(char* to, const char* from, size_t count) {
  if (count <= 32) {
    copy_short(to, from, count);
  } else if (count <= kInlineCopyLimit) {
    copy_blocks(to, from, count);
  } else {
    std::memcpy(to, from, count);
  }
}

// A growable byte buffer with inline appends: many of the reader's writes are a short run or a
// few bytes, where std::string's out-of-line append would cost a call each.
class Buffer {
 public:
  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  const char* data() const { return data_.get(); }
  size_t size() const { return size_; }
  void clear() { size_ = 0; }
  void truncate(size_t size) { size_ = size; }
  std::string_view view(size_t at, size_t size) const { return {data_.get() + at, size}; }

  void put(char c) {
    if (size_ == capacity_) grow(1);
    data_[size_++] = c;
  }
  void append(const char* from, size_t count) {
    if (capacity_ - size_ < count) grow(count);
    copy_bytes(data_.get() + size_, from, count);
    size_ += count;
  }
  void append(std::string_view text) { append(text.data(), text.size()); }
  // Room for `count` more bytes at the end: they may be written there, then `commit`ted.
  char* room(size_t count) {
    if (capacity_ - size_ < count) grow(count);
    return data_.get() + size_;
  }
  void commit(size_t count) { size_ += count; }

 private:
  void grow(size_t more) {
    const size_t capacity = std::max({capacity_ * 2, size_ + more, size_t{256}});
    std::unique_ptr<char[]> data(new char[capacity]);
    if (size_ != 0) std::memcpy(data.get(), data_.get(), size_);
    data_ = std::move(data);
    capacity_ = capacity;
  }

  std::unique_ptr<char[]> data_;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The first eight bytes of a name as a big-endian number, zero-padded: names whose keys differ
// compare as their keys do, so most comparisons never look at the bytes themselves. `readable`
// bytes may be read from `name` on (at least its `size`): with eight of them, the key is one
// load. The caller passes the name's bytes in the document, not the copy it has just written:
// a load across those fresh, narrower stores would wait for them to retire.
inline uint64_t name_key(const char* name, size_t size, size_t readable) {
  if (readable >= 8) {
    uint64_t word;
    std::memcpy(&word, name, 8);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return size >= 8 ? word : size == 0 ? 0 : word & (~uint64_t{0} << (8 * (8 - size)));
  }
  uint64_t key = 0;
  for (size_t i = 0; i < std::min<size_t>(size, 8); ++i) {
    key |= static_cast<uint64_t>(static_cast<unsigned char>(name[i])) << (56 - 8 * i);
  }
  return key;
}

// The value of each byte as a hex digit, or -1.
constexpr std::array<int8_t, 256> kHexDigits = [] {
  std::array<int8_t, 256> digits{};
  for (size_t c = 0; c < 256; ++c) {
    digits[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
                : c >= 'a' && c <= 'f' ? static_cast<int8_t>(c - 'a' + 10)
                : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                       : int8_t{-1};
  }
  return digits;
}();

// Decodes four hex digits; negative when they are not.
inline int hex4(const char* p) {
  const auto digit = [p](int i) { return kHexDigits[static_cast<unsigned char>(p[i])]; };
  const int a = digit(0), b = digit(1), c = digit(2), d = digit(3);
  // Any -1 sets the sign bit of the OR.
  if ((a | b | c | d) < 0) return -1;
  return (a << 12) | (b << 8) | (c << 4) | d;
}

// One member of an object being read: where its `"name":value` text sits in the output, and
// its name.
struct Member {
  // Left unset: the reader sets every field it later reads (name_at only for a decoded name).
  Member() {}  // NOLINT(modernize-use-equals-default): = default would zero it in emplace_back

  size_t text_at;
  size_t text_size;
  // A name without escapes is its literal's bytes in the document, which outlives the reading;
  // a name with escapes is decoded into the level's name buffer, at `name_at`.
  const char* name_data;  // null: in the name buffer
  uint32_t name_at;
  uint32_t name_size;
  uint64_t key;  // name_key of the name
};

// The scratch of one nesting level, kept between objects so that a page costs no allocation
// per object once the buffers have grown.
struct Level {
  Buffer text;  // an unordered object's members, while they are written back sorted
  Buffer names;
  std::vector<Member> members;
  // The member orders of the last few unordered objects at this level (see write_sorted).
  std::vector<std::vector<uint32_t>> orders;
  size_t next_order = 0;

  std::string_view name(const Member& member) const {
    return member.name_data != nullptr ? std::string_view(member.name_data, member.name_size)
                                       : names.view(member.name_at, member.name_size);
  }
  // Byte order of the names; equal names compare equal.
  int compare(const Member& a, const Member& b) const {
    if (a.key != b.key) return a.key < b.key ? -1 : 1;
    return name(a).compare(name(b));
  }
};

class Reader {
 public:
  explicit Reader(std::string_view text, TextArena* arena = nullptr)
      : at_(text.data()), end_(text.data() + text.size()), levels_(kMaxDepth + 1) {
    if (arena == nullptr) {
      // The elements' texts take about as much as the document: one block, mostly.
      own_arena_.emplace(text.size());
      arena = &*own_arena_;
    }
    arena_ = arena;
  }

  // The document's top-level value into `out`; false on anything declined.
  bool document(Buffer& out) {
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
    ++at_;
    bool seen_list = false;
    bool seen_count = false;
    skip_space();
    if (at_ < end_ && *at_ == '}') {
      ++at_;
    } else {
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
        skip_space();
        if (at_ == end_) return false;
        if (*at_ == ',') {
          ++at_;
          continue;
        }
        if (*at_ != '}') return false;
        ++at_;
        break;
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

  // What is written for a value is kept lazily: `out_` holds what has been written, and the
  // input from `run_` up to `at_`, its own canonical text, follows it. Most of a document is
  // written as it stands, so it is copied in a few long runs rather than token by token, and
  // only what differs (an escape written otherwise, white space, a number's other form, the
  // members of an object put in order) breaks a run.
  void begin_output(Buffer& out) {
    out_ = &out;
    run_ = at_;
  }
  // Writes the run up to `to`; the caller says where the next one starts.
  void flush_to(const char* to) {
    out_->append(run_, static_cast<size_t>(to - run_));
    run_ = to;
  }
  void flush() { flush_to(at_); }
  void end_output() {
    flush();
    out_ = nullptr;
  }
  // The size of the output so far, the run included.
  size_t written() const { return out_->size() + static_cast<size_t>(at_ - run_); }

  static Kind kind_of(const Buffer& text) {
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

  // Whether the next byte that is not white space is `c` (left at it); compact JSON has it
  // right there, which one comparison tells.
  bool at_char(char c) {
    if (at_ < end_ && *at_ == c) return true;
    skip_space();
    return at_ < end_ && *at_ == c;
  }

  [[gnu::always_inline]] inline void skip_space() {
    // Servers mostly send compact JSON: one comparison tells that there is nothing to skip.
    if ((at_ < end_) && static_cast<unsigned char>(*at_) > ' ') return;
    skip_some_space();
  }

  [[gnu::noinline]] void skip_some_space() {
    const char* from = at_;
    while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
    // Inside a value, white space is left out of its text.
    if (out_ != nullptr && at_ != from) {
      flush_to(from);
      run_ = at_;
    }
  }

  // The array at `at_` (depth counts the containers around it) as one ListItem per element.
  bool list(ListDocument& doc, const ListShape& shape, int depth) {
    if (depth + 1 > kMaxDepth) return false;
    ++at_;
    skip_space();
    if (at_ < end_ && *at_ == ']') {
      ++at_;
      return true;
    }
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
      if (item.text.empty()) item.text = arena_->copy({item_.data(), item_.size()});
      skip_space();
      if (at_ == end_) return false;
      if (*at_ == ',') {
        ++at_;
        continue;
      }
      if (*at_ != ']') return false;
      ++at_;
      return true;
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

  // Appends the canonical text of the value at `at_` to `out` (its last run still pending, see
  // begin_output). `depth` counts the containers around it. `picked`, when given, receives the
  // value's kind and scalar value.
  [[gnu::always_inline]] inline bool value(Buffer& out, int depth, Picked* picked) {
    if (at_ == end_) return false;
    switch (*at_) {
      case '{':
        if (picked != nullptr) picked->kind = Kind::kObject;
        return object(out, depth + 1, {}, nullptr);
      case '[':
        if (picked != nullptr) picked->kind = Kind::kArray;
        return array(out, depth + 1);
      case '"':
        if (picked != nullptr) {
          picked->kind = Kind::kString;
          picked->string_value.clear();
          return string(out, &picked->string_value);
        }
        return string(out, static_cast<Buffer*>(nullptr));
      case 't': return literal("true", Kind::kBoolean, picked);
      case 'f': return literal("false", Kind::kBoolean, picked);
      case 'n': return literal("null", Kind::kNull, picked);
      default:
        if (picked == nullptr && plain_integer()) return true;
        return number(out, picked);
    }
  }

  // Most numbers are short integers whose value nobody asked for: their text is already
  // canonical. Anything else (a sign, a fraction, an exponent, a leading zero, nineteen digits
  // or more) is left to number(), `at_` untouched.
  [[gnu::always_inline]] inline bool plain_integer() {
    const char* digit = at_;
    while (digit < end_ && static_cast<unsigned char>(*digit - '0') <= 9) ++digit;
    const auto digits = static_cast<size_t>(digit - at_);
    if (digits == 0 || digits > 18 || (*at_ == '0' && digits > 1)) return false;
    if (digit < end_ && (*digit == '.' || (*digit | 0x20) == 'e')) return false;
    at_ = digit;
    return true;
  }

  bool literal(std::string_view word, Kind kind, Picked* picked) {
    if (static_cast<size_t>(end_ - at_) < word.size() ||
        std::memcmp(at_, word.data(), word.size()) != 0) {
      return false;
    }
    at_ += word.size();
    if (picked != nullptr) picked->kind = kind;
    return true;
  }

  bool array(Buffer& out, int depth) {
    if (depth > kMaxDepth) return false;
    ++at_;
    skip_space();
    if (at_ < end_ && *at_ == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      skip_space();
      if (!value(out, depth, nullptr)) return false;
      skip_space();
      if (at_ == end_) return false;
      if (*at_ == ',') {
        ++at_;
        continue;
      }
      if (*at_ != ']') return false;
      ++at_;
      return true;
    }
  }

  // `depth` is this object's own level (1 for a top-level object). Members are written straight
  // into `out`, children included, in the order they come. An object whose names were not in
  // strictly ascending byte order is then rewritten in place: its members sorted by their
  // decoded names, the last of equal names winning, as the full reader's map does.
  // With `whole`, an unordered object is sorted into it instead, `out` holding the object as
  // written and left as scratch; an ordered one is in `out` either way, `whole` left untouched.
  bool object(Buffer& out, int depth, std::string_view key_member, Picked* key,
              SharedText* whole = nullptr) {
    if (depth > kMaxDepth) return false;
    Level& level = levels_[static_cast<size_t>(depth)];
    level.names.clear();
    level.members.clear();
    ++at_;
    skip_space();
    if (at_ < end_ && *at_ == '}') {
      ++at_;
      return true;
    }
    const size_t body_at = written();
    bool ordered = true;
    for (;;) {
      if (!at_char('"')) return false;
      // Written in place: a child object works in the next level's scratch, never in this one's.
      Member& member = level.members.emplace_back();
      member.text_at = written();
      if (!member_name(out, level.names, member)) return false;
      const std::string_view name = level.name(member);
      member.key = member.name_data != nullptr
                       ? name_key(name.data(), name.size(), static_cast<size_t>(end_ - name.data()))
                       : name_key(name.data(), name.size(), name.size());
      if (ordered && level.members.size() > 1 &&
          level.compare(level.members.end()[-2], member) >= 0) {
        ordered = false;
      }
      skip_space();
      Picked* target = key != nullptr && name == key_member ? key : nullptr;
      if (target != nullptr && at_ < end_ && *at_ != '{' && *at_ != '[' && *at_ != '"') {
        target->string_value.clear();
      }
      if (!value(out, depth, target)) return false;
      member.text_size = written() - member.text_at;
      if (at_char(',')) {
        ++at_;
        continue;
      }
      if (!at_char('}')) return false;
      break;
    }
    if (!ordered) {
      flush();  // the members, up to the closing brace
      if (whole != nullptr) {
        *whole = write_sorted_to(*arena_, out, body_at, level);
        run_ = ++at_;
        return true;
      }
      write_sorted(out, body_at, level);
    }
    ++at_;
    return true;
  }

  // The objects of a page mostly share a few shapes (every row names the same members in the
  // same order, and so do its nested objects of one kind), so the orders found for the last
  // few unordered objects at this level are tried first: one is kept when it puts this
  // object's names in strictly ascending order, which also means that none repeats.
  static constexpr size_t kOrders = 4;

  static bool sorts(const Level& level, const std::vector<uint32_t>& order) {
    const std::vector<Member>& members = level.members;
    if (order.size() != members.size()) return false;
    for (size_t k = 1; k < order.size(); ++k) {
      if (level.compare(members[order[k - 1]], members[order[k]]) >= 0) return false;
    }
    return true;
  }

  // The order that sorts the level's members by name (equal names by their place in the
  // text); `unique` when no name repeats.
  static const std::vector<uint32_t>& sorted_order(Level& level, bool& unique) {
    const std::vector<Member>& members = level.members;
    const std::vector<uint32_t>* found = nullptr;
    for (const std::vector<uint32_t>& order : level.orders) {
      if (sorts(level, order)) {
        found = &order;
        break;
      }
    }
    unique = found != nullptr;
    if (found == nullptr) {
      if (level.orders.size() < kOrders) level.orders.emplace_back();
      std::vector<uint32_t>& order = level.orders[level.next_order++ % level.orders.size()];
      order.resize(members.size());
      for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
      std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const int c = level.compare(members[a], members[b]);
        return c != 0 ? c < 0 : a < b;
      });
      found = &order;
    }
    return *found;
  }

  // Of a run of equal names only the last (the latest in the text) is written.
  static bool superseded(const Level& level, const std::vector<uint32_t>& order, size_t k,
                         bool unique) {
    return !unique && k + 1 < order.size() &&
           level.compare(level.members[order[k]], level.members[order[k + 1]]) == 0;
  }

  // Moves the members written from `body_at` on aside and writes them back in order.
  static void write_sorted(Buffer& out, size_t body_at, Level& level) {
    level.text.clear();
    level.text.append(out.data() + body_at, out.size() - body_at);
    out.truncate(body_at);
    bool unique = false;
    const std::vector<uint32_t>& order = sorted_order(level, unique);
    bool first = true;
    for (size_t k = 0; k < order.size(); ++k) {
      if (superseded(level, order, k, unique)) continue;
      const Member& m = level.members[order[k]];
      if (!first) out.put(',');
      first = false;
      out.append(level.text.data() + (m.text_at - body_at), m.text_size);
    }
  }

  // The object written in `out` (its opening up to `body_at`, then its members), sorted, with
  // its closing brace, as a text of the arena: one copy of each member.
  static SharedText write_sorted_to(TextArena& arena, const Buffer& out, size_t body_at,
                                    Level& level) {
    bool unique = false;
    const std::vector<uint32_t>& order = sorted_order(level, unique);
    size_t size = body_at + 1;
    size_t kept = 0;
    for (size_t k = 0; k < order.size(); ++k) {
      if (superseded(level, order, k, unique)) continue;
      size += level.members[order[k]].text_size;
      ++kept;
    }
    size += kept - 1;  // the commas; an object written here has a member
    char* to = arena.room(size);
    std::memcpy(to, out.data(), body_at);
    to += body_at;
    bool first = true;
    for (size_t k = 0; k < order.size(); ++k) {
      if (superseded(level, order, k, unique)) continue;
      const Member& m = level.members[order[k]];
      if (!first) *to++ = ',';
      first = false;
      copy_bytes(to, out.data() + m.text_at, m.text_size);
      to += m.text_size;
    }
    *to = '}';
    return arena.take(size);
  }

  // A member name at `at_` and the colon after it, written as `string` writes a literal, and
  // where its decoded bytes are into `member` (see Member).
  bool member_name(Buffer& out, Buffer& names, Member& member) {
    const char* start = ++at_;
    for (;;) {
      at_ = next_special(at_);
      if (at_ == end_) return false;
      const auto byte = static_cast<unsigned char>(*at_);
      if (byte == '"') break;
      if (byte == '\\') {
        member.name_data = nullptr;
        member.name_at = static_cast<uint32_t>(names.size());
        if (!escaped_string(out, &names, start)) return false;
        member.name_size = static_cast<uint32_t>(names.size() - member.name_at);
        return colon();
      }
      if (byte < 0x20 || !skip_utf8()) return false;
    }
    member.name_data = start;
    member.name_size = static_cast<uint32_t>(at_ - start);
    // Compact JSON has the colon right after the name.
    if (end_ - at_ >= 2 && at_[1] == ':') {
      at_ += 2;
      return true;
    }
    ++at_;
    return colon();
  }

  bool colon() {
    if (!at_char(':')) return false;
    ++at_;
    return true;
  }

  // The string literal at `at_`, re-escaped as the full reader's writer escapes it, onto `out`;
  // its decoded bytes onto `decoded` when given (a Buffer or a std::string).
  template <typename Sink>
  [[gnu::always_inline]] inline bool string(Buffer& out, Sink* decoded) {
    const char* start = ++at_;
    for (;;) {
      at_ = next_special(at_);
      if (at_ == end_) return false;
      const auto byte = static_cast<unsigned char>(*at_);
      if (byte == '"') break;
      if (byte == '\\') return escaped_string(out, decoded, start);
      if (byte < 0x20 || !skip_utf8()) return false;
    }
    // Nothing in a plain run needs escaping: the literal is already canonical.
    if (decoded != nullptr) decoded->append(start, static_cast<size_t>(at_ - start));
    ++at_;
    return true;
  }

  // The first special byte at or after `at`, or `end_`. The special bytes of a 64-byte window
  // of the text are kept as a mask: the end of the next string is then a shift and a bit scan
  // away, where a scan of its own would have waited for the load of its first bytes, and that
  // for the end of the string before.
  const char* next_special(const char* at) {
    for (;;) {
      const uintptr_t offset = reinterpret_cast<uintptr_t>(at) - window_;
      if (offset < 64) {
        const uint64_t bits = window_bits_ >> offset;
        if (bits != 0) return at + __builtin_ctzll(bits);
        at = reinterpret_cast<const char*>(window_) + 64;
      }
      if (end_ - at < 64) return find_special(at, end_);
      window_ = reinterpret_cast<uintptr_t>(at);
      window_bits_ = special_mask(at);
    }
  }

  // Moves over one well-formed multi-byte UTF-8 sequence (no overlongs, no surrogates, nothing
  // past U+10FFFF).
  bool skip_utf8() {
    const size_t length = text::utf8_sequence_length(reinterpret_cast<const unsigned char*>(at_),
                                                     static_cast<size_t>(end_ - at_));
    at_ += length;
    return length != 0;
  }

  // The rest of a string literal from its first backslash on (`start` is just past the opening
  // quote), in the canonical writer's form: an escape the writer would not use (`\/`, a `\u`
  // of a printable character) becomes the character itself, encoded as UTF-8; everything else
  // stays in the run.
  template <typename Sink>
  [[gnu::noinline]] bool escaped_string(Buffer& out, Sink* decoded, const char* start) {
    decode_run(decoded, start, at_);
    for (;;) {
      const auto byte = static_cast<unsigned char>(*at_);
      if (byte == '"') {
        ++at_;
        return true;
      }
      if (byte == '\\') {
        if (!escape(out, decoded)) return false;
      } else if (byte < 0x20) {
        return false;
      } else {
        const char* from = at_;
        if (!skip_utf8()) return false;
        decode_run(decoded, from, at_);
      }
      const char* run = at_;
      at_ = next_special(at_);
      if (at_ == end_) return false;
      decode_run(decoded, run, at_);
    }
  }

  template <typename Sink>
  static void decode_run(Sink* decoded, const char* from, const char* to) {
    if (decoded != nullptr) decoded->append(from, static_cast<size_t>(to - from));
  }

  // One escape sequence at `at_`.
  template <typename Sink>
  bool escape(Buffer& out, Sink* decoded) {
    if (end_ - at_ < 2) return false;
    char plain;
    switch (at_[1]) {
      case '/':
        // The slash after the backslash is the canonical text: the next run starts at it.
        flush();
        run_ = at_ + 1;
        at_ += 2;
        if (decoded != nullptr) decoded->append("/", 1);
        return true;
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': return unicode_escape(out, decoded);
      default: return false;
    }
    // The writer uses these very escapes: they stay in the run.
    at_ += 2;
    if (decoded != nullptr) decoded->append(&plain, 1);
    return true;
  }

  template <typename Sink>
  bool unicode_escape(Buffer& out, Sink* decoded) {
    if (end_ - at_ < 6) return false;
    const char* escape_at = at_;
    uint32_t code;
    {
      const int unit = hex4(at_ + 2);
      if (unit < 0) return false;
      code = static_cast<uint32_t>(unit);
    }
    at_ += 6;
    if (code >= 0xDC00 && code <= 0xDFFF) return false;  // a low surrogate alone
    if (code >= 0xD800 && code <= 0xDBFF) {
      if (end_ - at_ < 6 || at_[0] != '\\' || at_[1] != 'u') return false;
      const int low = hex4(at_ + 2);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      at_ += 6;
      code = 0x10000 + ((code - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
    }
    flush_to(escape_at);
    char* to = out.room(6);
    const size_t length = code < 0x20 || code == '"' || code == '\\' ? canonical_escape(code, to)
                                                                     : text::encode_utf8(code, to);
    out.commit(length);
    run_ = at_;
    if (decoded != nullptr) {
      char bytes[4];
      decoded->append(bytes, text::encode_utf8(code, bytes));
    }
    return true;
  }

  // Integers are kept exact (unsigned when not negative, as the full reader keeps them);
  // an integer past 64 bits, a fraction or an exponent makes a double, written by the same
  // routine the full reader's canonical text uses.
  bool number(Buffer& out, Picked* picked) {
    const char* start = at_;
    const bool negative = at_ < end_ && *at_ == '-';
    if (negative) ++at_;
    if (at_ == end_) return false;
    if (*at_ == '0') {
      ++at_;
    } else if (*at_ >= '1' && *at_ <= '9') {
      while (at_ < end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    } else {
      return false;
    }
    bool is_float = false;
    if (at_ < end_ && *at_ == '.') {
      ++at_;
      if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
      while (at_ < end_ && *at_ >= '0' && *at_ <= '9') ++at_;
      is_float = true;
    }
    if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      if (at_ < end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      if (at_ == end_ || *at_ < '0' || *at_ > '9') return false;
      while (at_ < end_ && *at_ >= '0' && *at_ <= '9') ++at_;
      is_float = true;
    }
    if (!is_float) {
      // Eighteen digits always fit 64 bits: unless its value is wanted, such an integer is its
      // own canonical text ("-0" aside).
      const auto digits = static_cast<size_t>(at_ - start) - (negative ? 1 : 0);
      if (picked == nullptr && digits <= 18) {
        if (negative && start[1] == '0') rewrite(out, start, "0");
        return true;
      }
      if (!negative) {
        uint64_t value = 0;
        const auto [end, error] = std::from_chars(start, at_, value);
        if (error == std::errc() && end == at_) {
          if (picked != nullptr) {
            picked->kind = Kind::kUnsigned;
            picked->unsigned_value = value;
          }
          return true;
        }
      } else {
        int64_t value = 0;
        const auto [end, error] = std::from_chars(start, at_, value);
        if (error == std::errc() && end == at_) {
          if (value == 0) rewrite(out, start, "0");  // "-0" is the integer 0
          // "-0" is zero, which is not negative: picked as the full reader's pick reads it.
          if (picked != nullptr) {
            picked->kind = value == 0 ? Kind::kUnsigned : Kind::kInteger;
            picked->unsigned_value = 0;
          }
          return true;
        }
      }
    }
    double value = 0;
    const auto [end, error] = std::from_chars(start, at_, value);
    if (error == std::errc::result_out_of_range && end == at_) {
      // Too small or too large for a double: the full reader rounds the one (as its strtod
      // does) and refuses the other, and says which. Rare enough that its cost does not count.
      const std::optional<std::string> text =
          number_text({start, static_cast<size_t>(at_ - start)});
      if (!text) return false;
      rewrite(out, start, *text);
    } else {
      if (error != std::errc() || end != at_ || !std::isfinite(value)) return false;
      rewrite(out, start, double_text(value));
    }
    if (picked != nullptr) picked->kind = Kind::kFloat;
    return true;
  }

  // The input from `from` up to `at_` is written as `text` instead.
  void rewrite(Buffer& out, const char* from, std::string_view text) {
    flush_to(from);
    out.append(text);
    run_ = at_;
  }

  const char* at_;
  const char* end_;
  std::optional<TextArena> own_arena_;
  TextArena* arena_;
  std::vector<Level> levels_;
  Buffer scratch_;
  Buffer item_;
  uintptr_t window_ = 0;  // see next_special; 0: none yet
  uint64_t window_bits_ = 0;
  Buffer* out_ = nullptr;  // see begin_output
  const char* run_ = nullptr;
  Picked key_;  // the key member of the list element being read
  std::string name_;
  bool too_long_ = false;  // a list held more elements than its shape allows
};

}  // namespace

void grow_items(std::vector<ListItem>& items, size_t max_items, size_t bytes_left) {
  constexpr size_t kDoubleUpTo = size_t{1} << 16;
  const size_t most = std::min(max_items, items.size() + bytes_left / 2 + 1);
  const size_t doubled = std::max<size_t>(16, items.capacity() * 2);
  items.reserve(std::min(most, items.capacity() < kDoubleUpTo ? doubled : most));
}

bool fast_canonical_text(std::string_view text, std::string& out) {
  out.clear();
  Reader reader(without_bom(text));
  Buffer written;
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
