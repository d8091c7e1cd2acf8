/*
 * Generates the JSON text of simulated Snipe-IT hardware rows. snipeit_rows numbers the assets
 * from 1 and derives each creation time from the id; snipeit_row_text builds one row and, where
 * asked, rewrites it in PHP's escaping. A row's varied fields come from a Dice constructed from
 * its id, while the creation time is passed in and leaves the draws alone. The name and place
 * tables are tied to the code that reads them by length, order and spelling, so they have to
 * change together.
 */
#include "inventory.h"

#include <cstdio>
#include <ctime>
#include <string_view>
#include <utility>

#include "core/text.h"
#include "dice.h"

namespace lab {
namespace {

// The year falls within four years from `first_year`. Days stop at 28, so every month gives a real
// date without a leap-year check.
std::string date(Dice& dice, int first_year) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", first_year + static_cast<int>(dice.below(4)),
                1 + static_cast<int>(dice.below(12)), 1 + static_cast<int>(dice.below(28)));
  return text;
}

// Each pair is a decimal number from 10 to 99, which also reads as two valid hex digits.
std::string mac(Dice& dice) {
  std::string text;
  for (int i = 0; i < 6; ++i) {
    if (i) text += ':';
    text += padded(dice.below(90) + 10, 2);
  }
  return text;
}

// The lengths of these tables are repeated as literal bounds in snipeit_row: 5 categories, 6
// models, 8 locations, 4 statuses. Shortening one without lowering its bound would read past its
// end, and an added entry would not be drawn until the bound grows.
constexpr const char* kCategories[] = {"Laptops", "Desktops", "Servers", "Monitors", "Phones"};
// Makers line up with the models below by index modulo 5: model 1, the ThinkPad, gets Lenovo, and
// model 5, the OptiPlex, wraps round to Dell.
constexpr const char* kMakers[] = {"Dell", "Lenovo", "HP", "Apple", "Supermicro"};
// The image name uses a model's first byte alone, so each model must begin with an ASCII
// character.
constexpr const char* kModels[] = {"Latitude 7440",  "ThinkPad T14", "EliteBook 840",
                                   "MacBook Pro 14", "SYS-1029P",    "OptiPlex 7010"};
// Names and places as a European estate has them: accented Latin letters, Greek, CJK and the
// odd symbol outside the Basic Multilingual Plane, so an encoder that escapes non-ASCII
// characters has work on every row.
constexpr const char* kFirstNames[] = {"Ada",     "Grace",  "Linus", "Ken",    "Barbara", "Edsger",
                                       "Frances", "Donald", "Zoë",   "Łukasz", "José",    "Søren"};
constexpr const char* kLastNames[] = {"Lovelace",
                                      "Hopper",
                                      "Torvalds",
                                      "Thompson",
                                      "Liskov",
                                      "Dijkstra",
                                      "Allen",
                                      "Knuth",
                                      "Müller",
                                      "Nørgaard",
                                      "Papadopoulos (Παπαδόπουλος)",
                                      "Çelik"};
constexpr const char* kLocations[] = {"Amsterdam HQ", "Berlin Office", "Lisbon DC",
                                      "Remote",       "Zürich Büro",   "São Paulo",
                                      "東京オフィス", "Kraków Lab"};
// The empty note makes rows whose text ends without a colon. The slashes and the parcel symbol
// give php_json_encoding its slash and surrogate-pair cases.
constexpr const char* kNotes[] = {"",
                                  "Spare charger in the drawer",
                                  "Screen replaced 2023 – under warranty",
                                  "Owner’s choice: keyboard “DE” layout",
                                  "Rack A/3, slot 12 (see wiki/racks/a3)",
                                  "Übergabe an IT am Empfang ✓",
                                  "Sticker missing 📦 — re-label",
                                  "Dépôt à l’accueil"};
// Order matters: snipeit_row tests for index 1 as deployed, 2 as pending and 3 as archived.
constexpr const char* kStatuses[] = {"Ready to Deploy", "Deployed", "Pending", "Archived"};

// A login made of the user's names, as a directory would make it: ASCII letters only, the
// accented ones of the name lists without their marks, nothing after a space.
std::string login_of(const char* first, const char* last, uint64_t user) {
  // An accented letter added to the name lists needs an entry here, or it vanishes from the login.
  // The replacements are lower case already, because this path skips the ASCII conversion below.
  static constexpr std::pair<std::string_view, char> kPlain[] = {{"ë", 'e'}, {"é", 'e'},
                                                                 {"Ł", 'l'}, {"ø", 'o'},
                                                                 {"ü", 'u'}, {"Ç", 'c'}};
  std::string login;
  for (const std::string_view name :
       {std::string_view(first), std::string_view("."), std::string_view(last)}) {
    // Each part stops at its own first space, so "Papadopoulos (Παπαδόπουλος)" contributes only
    // "papadopoulos". "Zoë", "Müller" and 7 give "zoe.muller7".
    for (size_t at = 0; at < name.size() && name[at] != ' ';) {
      const auto byte = static_cast<unsigned char>(name[at]);
      if (byte < 0x80) {
        login += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
        ++at;
        continue;
      }
      // An unlisted character is passed over a byte at a time and adds nothing. Its continuation
      // bytes cannot match an entry by accident, since every entry begins with a UTF-8 lead byte.
      size_t length = 1;
      for (const auto& [accented, plain] : kPlain) {
        if (name.substr(at).starts_with(accented)) {
          login += plain;
          length = accented.size();
          break;
        }
      }
      at += length;
    }
  }
  return login + std::to_string(user);
}

constexpr const char* kImageBase = "https://snipeit.lab.example/uploads/";

// Snipe-IT's own form of a stored time: the database's text and the user's short form.
Ordered snipeit_time(int64_t unix_seconds) {
  const std::time_t at = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  // UTC keeps the text independent of the host's time zone, and the _r form writes to the local
  // `utc` instead of a buffer shared between threads.
  gmtime_r(&at, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  const std::string datetime = text;
  // The first 16 characters run up to the minutes: "2024-01-05 10:20:30" becomes "2024-01-05
  // 10:20".
  return {{"datetime", datetime}, {"formatted", datetime.substr(0, 16)}};
}

std::string snipeit_row(uint64_t id, int64_t created_at) {
  Dice dice(id);
  const uint64_t category = dice.below(5);
  const uint64_t model = dice.below(6);
  const uint64_t user = dice.below(400) + 1;
  const char* first = dice.pick(kFirstNames);
  const char* last = dice.pick(kLastNames);
  const uint64_t status = dice.below(4);
  const uint64_t location = dice.below(8);
  const char* note = dice.pick(kNotes);
  const std::string login = login_of(first, last, user);
  // Braced initialisers are evaluated left to right, so the draws made inside follow the order of
  // the members; moving a member that draws changes the values of others. `login` serves both the
  // username and the email, which keeps the two in step.
  Ordered row = {
      {"id", id},
      {"name", std::string(kCategories[category]).substr(0, 3) + "-" + padded(id, 6)},
      {"asset_tag", "HX" + padded(id, 7)},
      {"serial", "SN" + padded(dice.next() % 10'000'000'000ULL, 10)},
      {"model", {{"id", model + 1}, {"name", kModels[model]}}},
      {"image",
       std::string(kImageBase) + "assets/" + padded(id, 7) + "-" + kModels[model][0] + ".jpg"},
      {"model_number", "MN-" + padded(model * 7 + 3, 4)},
      {"eol", nullptr},
      {"status_label",
       {{"id", status + 1},
        {"name", kStatuses[status]},
        {"status_type", status == 3   ? "archived"
                        : status == 2 ? "pending"
                                      : "deployable"},
        {"status_meta", status == 1 ? "deployed" : "deployable"}}},
      {"category", {{"id", category + 1}, {"name", kCategories[category]}}},
      {"manufacturer", {{"id", model % 5 + 1}, {"name", kMakers[model % 5]}}},
      {"notes", "Lab asset " + std::to_string(id) + (*note ? ": " : "") + note},
      {"order_number", "PO-" + padded(dice.below(100000), 5)},
      {"location", {{"id", location + 1}, {"name", kLocations[location]}}},
      {"assigned_to",
       {{"id", user},
        {"username", login},
        {"name", std::string(first) + " " + last},
        {"first_name", first},
        {"last_name", last},
        {"email", login + "@lab.example"},
        {"employee_number", "E" + padded(user, 5)},
        {"type", "user"}}},
      {"warranty_months", "36 months"},
      {"created_at", snipeit_time(created_at)},
      {"last_audit_date", nullptr},
      {"purchase_date", {{"date", date(dice, 2021)}, {"formatted", "2021"}}},
      {"purchase_cost", std::to_string(400 + dice.below(2600)) + ".00"},
      {"checkin_counter", dice.below(5)},
      {"checkout_counter", dice.below(6)},
      {"requests_counter", 0},
      {"user_can_checkout", false},
      {"custom_fields",
       {{"MAC Address",
         {{"field", "_snipeit_mac_address_1"}, {"value", mac(dice)}, {"field_format", "MAC"}}},
        {"RAM",
         {{"field", "_snipeit_ram_2"},
          {"value", std::to_string(8 << dice.below(4)) + " GB"},
          {"field_format", "ANY"}}}}},
      {"available_actions",
       {{"checkout", true}, {"checkin", true}, {"update", true}, {"delete", false}}},
  };
  return row.dump();
}

}  // namespace

// Ids start at 1; an id of 0 would wrap round in the unsigned subtraction. The division drops the
// remainder, so at a rate of 10 ids 1 to 10 share the import second and 11 falls in the next.
int64_t snipeit_created_at(uint64_t id) {
  return kSnipeitImportedAt + static_cast<int64_t>((id - 1) / kSnipeitAssetsPerSecond);
}

// Escaping is applied to the finished text, so both encodings carry the same values and differ
// only in spelling.
std::string snipeit_row_text(uint64_t id, int64_t created_at, SnipeitEncoding encoding) {
  std::string row = snipeit_row(id, created_at);
  return encoding == SnipeitEncoding::kPhp ? php_json_encoding(row) : row;
}

std::vector<std::string> snipeit_rows(uint64_t count, SnipeitEncoding encoding) {
  std::vector<std::string> rows;
  rows.reserve(count);
  // The row of id n sits at index n - 1; a count of 0 gives an empty list.
  for (uint64_t id = 1; id <= count; ++id) {
    rows.push_back(snipeit_row_text(id, snipeit_created_at(id), encoding));
  }
  return rows;
}

// Works on JSON text without parsing it: slashes and non-ASCII characters can occur only inside
// strings, so they can be replaced wherever they turn up. Existing escapes pass through unchanged,
// but slashes must arrive unescaped, so a second pass over the same text would corrupt them.
std::string php_json_encoding(std::string_view json) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(json.size() + json.size() / 8);
  const auto unit = [&](uint32_t value) {
    out += "\\u";
    // Four hex digits, highest first: 0xEB is written as 00eb.
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xF];
  };
  for (size_t at = 0; at < json.size();) {
    const auto byte = static_cast<unsigned char>(json[at]);
    if (byte == '/') {
      out += "\\/";
      ++at;
    } else if (byte < 0x80) {
      out += static_cast<char>(byte);
      ++at;
    } else {
      const agent::text::CodePoint point = agent::text::decode_utf8(json, at);
      // The generator writes only well-formed UTF-8; PHP would refuse anything else whole.
      const uint32_t code = point.valid ? static_cast<uint32_t>(point.value) : 0xFFFD;
      // JSON escapes hold 16 bits, so larger code points need a surrogate pair. For U+1F4E6 the
      // remainder is 0xF4E6; its upper bits, 0x3D, give d83d and its low ten bits, 0xE6, give
      // dce6.
      if (code >= 0x10000) {
        unit(0xD800 + ((code - 0x10000) >> 10));
        unit(0xDC00 + ((code - 0x10000) & 0x3FF));
      } else {
        unit(code);
      }
      // The loop ends only because the decoded length is at least one byte, for malformed input
      // too.
      at += point.length;
    }
  }
  return out;
}

}  // namespace lab
