#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/shared_text.h"
#include "json/output_buffer.h"
#include "json/text_arena.h"

namespace agent::json {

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
// per object once the buffers have grown, and the writing of its unordered objects as the full
// reader's map holds them: members sorted by their decoded names, of equal names only the last
// in the text.
//
// The object being written is `members`, whose texts lie in the output one after another from
// `body_at` on, each past the one before, up to the closing brace (not written yet); what is
// before `body_at` is the object's opening. An object with no member is never unordered.
struct Level {
  OutputBuffer text;  // an unordered object's members, while they are written back sorted
  OutputBuffer names;
  std::vector<Member> members;
  // The member orders of the last few unordered objects at this level (see sorted_order).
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

  // Moves the members aside and writes them back in order, in place of those written.
  void write_sorted(OutputBuffer& out, size_t body_at) {
    text.clear();
    text.append(out.data() + body_at, out.size() - body_at);
    out.truncate(body_at);
    bool unique = false;
    const std::vector<uint32_t>& order = sorted_order(unique);
    bool first = true;
    for (size_t k = 0; k < order.size(); ++k) {
      if (superseded(order, k, unique)) continue;
      const Member& m = members[order[k]];
      if (!first) out.put(',');
      first = false;
      out.append(text.data() + (m.text_at - body_at), m.text_size);
    }
  }

  // The whole object (opening, members in order, closing brace) as a text of the arena, one
  // copy of each member; `out` is left as it was, as scratch.
  SharedText write_sorted_to(TextArena& arena, const OutputBuffer& out, size_t body_at) {
    bool unique = false;
    const std::vector<uint32_t>& order = sorted_order(unique);
    size_t size = body_at + 1;
    size_t kept = 0;
    for (size_t k = 0; k < order.size(); ++k) {
      if (superseded(order, k, unique)) continue;
      size += members[order[k]].text_size;
      ++kept;
    }
    assert(kept > 0 && "the last of equal names is always kept");
    size += kept - 1;  // the commas
    char* to = arena.room(size);
    [[maybe_unused]] const char* const start = to;
    std::memcpy(to, out.data(), body_at);
    to += body_at;
    bool first = true;
    for (size_t k = 0; k < order.size(); ++k) {
      if (superseded(order, k, unique)) continue;
      const Member& m = members[order[k]];
      if (!first) *to++ = ',';
      first = false;
      copy_bytes(to, out.data() + m.text_at, m.text_size);
      to += m.text_size;
    }
    *to = '}';
    assert(static_cast<size_t>(to + 1 - start) == size && "the room asked for, filled exactly");
    return arena.take(size);
  }

 private:
  // The objects of a page mostly share a few shapes (every row names the same members in the
  // same order, and so do its nested objects of one kind), so the orders found for the last
  // few unordered objects at this level are tried first: one is kept when it puts this
  // object's names in strictly ascending order, which also means that none repeats.
  static constexpr size_t kOrders = 4;

  bool sorts(const std::vector<uint32_t>& order) const {
    if (order.size() != members.size()) return false;
    for (size_t k = 1; k < order.size(); ++k) {
      if (compare(members[order[k - 1]], members[order[k]]) >= 0) return false;
    }
    return true;
  }

  // The order that sorts the members by name (equal names by their place in the text);
  // `unique` when no name repeats.
  const std::vector<uint32_t>& sorted_order(bool& unique) {
    assert(members.size() <= UINT32_MAX && "an order indexes every member");
    const std::vector<uint32_t>* found = nullptr;
    for (const std::vector<uint32_t>& order : orders) {
      if (sorts(order)) {
        found = &order;
        break;
      }
    }
    unique = found != nullptr;
    if (found == nullptr) {
      if (orders.size() < kOrders) orders.emplace_back();
      std::vector<uint32_t>& order = orders[next_order++ % orders.size()];
      order.resize(members.size());
      for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
      std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        const int c = compare(members[a], members[b]);
        return c != 0 ? c < 0 : a < b;
      });
      found = &order;
    }
    assert(found->size() == members.size());
    return *found;
  }

  // Of a run of equal names only the last (the latest in the text) is written.
  bool superseded(const std::vector<uint32_t>& order, size_t k, bool unique) const {
    return !unique && k + 1 < order.size() &&
           compare(members[order[k]], members[order[k + 1]]) == 0;
  }
};

}  // namespace agent::json
