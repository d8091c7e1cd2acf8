#include "inventory.h"

#include <cstdio>
#include <ctime>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/text.h"

namespace lab {
namespace {

using Ordered = nlohmann::ordered_json;

// splitmix64: a tiny, well-mixed generator, so each item's details depend only on its number.
class Dice {
 public:
  explicit Dice(uint64_t seed) : state_(seed * 0x9e3779b97f4a7c15ULL + 1) {}
  uint64_t next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t n) { return next() % n; }
  template <size_t N>
  const char* pick(const char* const (&choices)[N]) { return choices[below(N)]; }

 private:
  uint64_t state_;
};

std::string padded(uint64_t number, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*llu", width, static_cast<unsigned long long>(number));
  return text;
}

std::string date(Dice& dice, int first_year) {
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", first_year + static_cast<int>(dice.below(4)),
                1 + static_cast<int>(dice.below(12)), 1 + static_cast<int>(dice.below(28)));
  return text;
}

std::string mac(Dice& dice) {
  std::string text;
  for (int i = 0; i < 6; ++i) {
    if (i) text += ':';
    text += padded(dice.below(90) + 10, 2);
  }
  return text;
}

constexpr const char* kCategories[] = {"Laptops", "Desktops", "Servers", "Monitors", "Phones"};
constexpr const char* kMakers[] = {"Dell", "Lenovo", "HP", "Apple", "Supermicro"};
constexpr const char* kModels[] = {"Latitude 7440", "ThinkPad T14", "EliteBook 840",
                                   "MacBook Pro 14", "SYS-1029P", "OptiPlex 7010"};
// Names and places as a European estate has them: accented Latin letters, Greek, CJK and the
// odd symbol outside the Basic Multilingual Plane, so an encoder that escapes non-ASCII
// characters has work on every row.
constexpr const char* kFirstNames[] = {"Ada", "Grace", "Linus", "Ken", "Barbara", "Edsger",
                                       "Frances", "Donald", "Zoë", "Łukasz", "José", "Søren"};
constexpr const char* kLastNames[] = {"Lovelace", "Hopper", "Torvalds", "Thompson", "Liskov",
                                      "Dijkstra", "Allen", "Knuth", "Müller", "Nørgaard",
                                      "Papadopoulos (Παπαδόπουλος)", "Çelik"};
constexpr const char* kLocations[] = {"Amsterdam HQ", "Berlin Office", "Lisbon DC", "Remote",
                                      "Zürich Büro", "São Paulo", "東京オフィス", "Kraków Lab"};
constexpr const char* kNotes[] = {
    "", "Spare charger in the drawer", "Screen replaced 2023 – under warranty",
    "Owner’s choice: keyboard “DE” layout", "Rack A/3, slot 12 (see wiki/racks/a3)",
    "Übergabe an IT am Empfang ✓", "Sticker missing 📦 — re-label", "Dépôt à l’accueil"};
constexpr const char* kStatuses[] = {"Ready to Deploy", "Deployed", "Pending", "Archived"};

// A login made of the user's names, as a directory would make it: ASCII letters only, the
// accented ones of the name lists without their marks, nothing after a space.
std::string login_of(const char* first, const char* last, uint64_t user) {
  static constexpr std::pair<std::string_view, char> kPlain[] = {
      {"ë", 'e'}, {"é", 'e'}, {"Ł", 'l'}, {"ø", 'o'}, {"ü", 'u'}, {"Ç", 'c'}};
  std::string login;
  for (const std::string_view name : {std::string_view(first), std::string_view("."),
                                      std::string_view(last)}) {
    for (size_t at = 0; at < name.size() && name[at] != ' ';) {
      const auto byte = static_cast<unsigned char>(name[at]);
      if (byte < 0x80) {
        login += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte);
        ++at;
        continue;
      }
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
  gmtime_r(&at, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc);
  const std::string datetime = text;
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
  Ordered row = {
      {"id", id},
      {"name", std::string(kCategories[category]).substr(0, 3) + "-" + padded(id, 6)},
      {"asset_tag", "HX" + padded(id, 7)},
      {"serial", "SN" + padded(dice.next() % 10'000'000'000ULL, 10)},
      {"model", {{"id", model + 1}, {"name", kModels[model]}}},
      {"image", std::string(kImageBase) + "assets/" + padded(id, 7) + "-" + kModels[model][0] +
                    ".jpg"},
      {"model_number", "MN-" + padded(model * 7 + 3, 4)},
      {"eol", nullptr},
      {"status_label",
       {{"id", status + 1},
        {"name", kStatuses[status]},
        {"status_type", status == 3 ? "archived" : status == 2 ? "pending" : "deployable"},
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
        {"RAM", {{"field", "_snipeit_ram_2"},
                 {"value", std::to_string(8 << dice.below(4)) + " GB"},
                 {"field_format", "ANY"}}}}},
      {"available_actions",
       {{"checkout", true}, {"checkin", true}, {"update", true}, {"delete", false}}},
  };
  return row.dump();
}

}  // namespace

int64_t snipeit_created_at(uint64_t id) {
  return kSnipeitImportedAt + static_cast<int64_t>((id - 1) / kSnipeitAssetsPerSecond);
}

std::string snipeit_row_text(uint64_t id, int64_t created_at, SnipeitEncoding encoding) {
  std::string row = snipeit_row(id, created_at);
  return encoding == SnipeitEncoding::kPhp ? php_json_encoding(row) : row;
}

std::vector<std::string> snipeit_rows(uint64_t count, SnipeitEncoding encoding) {
  std::vector<std::string> rows;
  rows.reserve(count);
  for (uint64_t id = 1; id <= count; ++id) {
    rows.push_back(snipeit_row_text(id, snipeit_created_at(id), encoding));
  }
  return rows;
}

std::string php_json_encoding(std::string_view json) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(json.size() + json.size() / 8);
  const auto unit = [&](uint32_t value) {
    out += "\\u";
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
      if (code >= 0x10000) {
        unit(0xD800 + ((code - 0x10000) >> 10));
        unit(0xDC00 + ((code - 0x10000) & 0x3FF));
      } else {
        unit(code);
      }
      at += point.length;
    }
  }
  return out;
}

std::string proxmox_node_name(uint32_t node) { return "pve" + padded(node + 1, 2); }

std::vector<std::string> proxmox_nodes(const InventorySizes& sizes) {
  std::vector<std::string> nodes;
  for (uint32_t node = 0; node < sizes.proxmox_nodes; ++node) {
    Dice dice(1'000'000 + node);
    const uint64_t memory = (64ULL << dice.below(3)) * 1024 * 1024 * 1024;
    Ordered entry = {
        {"node", proxmox_node_name(node)},
        {"status", "online"},
        {"type", "node"},
        {"id", "node/" + proxmox_node_name(node)},
        {"cpu", static_cast<double>(dice.below(1000)) / 1000.0},
        {"maxcpu", 16 << dice.below(3)},
        {"mem", memory / 3},
        {"maxmem", memory},
        {"disk", 12'000'000'000ULL + dice.below(1'000'000'000)},
        {"maxdisk", 100'000'000'000ULL},
        {"uptime", 86400 + dice.below(8'000'000)},
        {"level", ""},
        {"ssl_fingerprint", "AB:CD:" + padded(node, 2) + ":EF"},
    };
    nodes.push_back(entry.dump());
  }
  return nodes;
}

// A guest's list entry as Proxmox VE's API documents it: sizes and counters are integers, `cpu`
// is a fraction of the guest's processors (a plain 0 when stopped), flags are 0 or 1, and
// members that only some guests have (`pid`, `lock`, `tags`, `template`) are left out, not
// sent empty, on the others.
std::vector<std::string> proxmox_guests(const InventorySizes& sizes, uint32_t node, bool lxc) {
  std::vector<std::string> guests;
  const uint32_t count = lxc ? sizes.lxc_per_node : sizes.qemu_per_node;
  for (uint32_t guest = 0; guest < count; ++guest) {
    const uint32_t vmid = 100 + node * 1000 + (lxc ? 500 : 0) + guest;
    Dice dice(vmid);
    const bool template_guest = dice.below(16) == 0;
    const bool running = !template_guest && dice.below(4) != 0;
    const uint64_t maxmem = (1ULL << dice.below(4)) * 1024 * 1024 * 1024;
    Ordered entry = {
        {"vmid", vmid},
        {"name", std::string(lxc ? "ct-" : "vm-") + std::to_string(vmid)},
        {"status", running ? "running" : "stopped"},
        {"cpus", 1 + dice.below(8)},
        {"maxmem", maxmem},
        {"mem", running ? dice.below(maxmem) : 0},
        {"maxdisk", (8ULL << dice.below(4)) * 1024 * 1024 * 1024},
        {"disk", lxc && running ? dice.below(4ULL << 30) : 0},
        {"uptime", running ? dice.below(5'000'000) : 0},
        {"netin", running ? dice.below(1ULL << 40) : 0},
        {"netout", running ? dice.below(1ULL << 40) : 0},
        {"diskread", running ? dice.below(1ULL << 36) : 0},
        {"diskwrite", running ? dice.below(1ULL << 36) : 0},
    };
    if (running) {
      entry["cpu"] = static_cast<double>(1 + dice.below(999'999)) / 10'000'000.0;
    } else {
      entry["cpu"] = 0;
    }
    if (lxc) {
      entry["type"] = "lxc";
      entry["maxswap"] = 512 * 1024 * 1024;
      entry["swap"] = running ? dice.below(64 * 1024 * 1024) : 0;
      entry["template"] = template_guest ? 1 : 0;
    } else {
      if (running) entry["pid"] = 1000 + dice.below(4'000'000);
      if (template_guest) entry["template"] = 1;
    }
    if (dice.below(8) == 0) entry["tags"] = dice.below(2) ? "prod;web" : "lab";
    if (!running && !template_guest && dice.below(6) == 0) entry["lock"] = "backup";
    guests.push_back(entry.dump());
  }
  return guests;
}

std::string vcenter_vm_id(uint32_t vm) { return "vm-" + std::to_string(1001 + vm); }

std::string vcenter_host_id(uint32_t host) { return "host-" + std::to_string(10 + host); }

uint32_t vcenter_vm_host(const InventorySizes& sizes, uint32_t vm) {
  return sizes.vcenter_hosts == 0 ? 0 : vm % sizes.vcenter_hosts;
}

std::vector<std::string> vcenter_vm_summaries(const InventorySizes& sizes) {
  std::vector<std::string> vms;
  for (uint32_t vm = 0; vm < sizes.vcenter_vms; ++vm) {
    Dice dice(2'000'000 + vm);
    Ordered entry = {
        {"vm", vcenter_vm_id(vm)},
        {"name", "lab-vm-" + padded(vm + 1, 4)},
        {"power_state", dice.below(5) ? "POWERED_ON" : "POWERED_OFF"},
        {"cpu_count", 1 << dice.below(4)},
        {"memory_size_MiB", 1024 << dice.below(5)},
    };
    vms.push_back(entry.dump());
  }
  return vms;
}

// A machine's detail as vCenter's API documents it: nested `hardware`, `cpu`, `memory` and
// `boot`, and every kind of device as a map keyed by the device's identifier (disks from 2000,
// NICs from 4000, IDE CD-ROMs 3000, SATA ones from 16000, controllers 1000 and 15000).
std::string vcenter_vm_detail(uint32_t vm) {
  Dice dice(2'000'000 + vm);
  const bool on = dice.below(5) != 0;
  const uint64_t cpus = 1 << dice.below(4);
  const uint64_t memory = 1024 << dice.below(5);
  const std::string name = "lab-vm-" + padded(vm + 1, 4);
  const bool efi = vm % 2 == 0;
  Ordered disks = Ordered::object();
  const uint64_t disk_count = 1 + vm % 3;
  for (uint64_t d = 0; d < disk_count; ++d) {
    disks[std::to_string(2000 + d)] = {
        {"label", "Hard disk " + std::to_string(d + 1)},
        {"type", "SCSI"},
        {"scsi", {{"bus", 0}, {"unit", d}}},
        {"backing", {{"type", "VMDK_FILE"},
                     {"vmdk_file", "[datastore1] " + name + "/" + name +
                                       (d == 0 ? "" : "_" + std::to_string(d)) + ".vmdk"}}},
        {"capacity", (16ULL << dice.below(4)) * 1024 * 1024 * 1024},
    };
  }
  Ordered nics = Ordered::object();
  const uint64_t nic_count = 1 + (vm % 5 == 0 ? 1 : 0);
  for (uint64_t n = 0; n < nic_count; ++n) {
    nics[std::to_string(4000 + n)] = {
        {"label", "Network adapter " + std::to_string(n + 1)},
        {"type", "VMXNET3"},
        {"upt_compatibility_enabled", false},
        {"mac_type", "ASSIGNED"},
        {"mac_address", "00:50:56:" + padded(vm % 90 + 10, 2) + ":" +
                            padded(dice.below(90) + 10, 2) + ":" + padded(dice.below(90) + 10, 2)},
        {"pci_slot_number", 192 + 32 * n},
        {"wake_on_lan_enabled", false},
        {"backing", {{"type", "STANDARD_PORTGROUP"},
                     {"network", "network-" + std::to_string(11 + n)},
                     {"network_name", n == 0 ? "VM Network" : "Backup Network"}}},
        {"state", on ? "CONNECTED" : "NOT_CONNECTED"},
        {"start_connected", true},
        {"allow_guest_control", true},
    };
  }
  Ordered cdroms = Ordered::object();
  Ordered sata_adapters = Ordered::object();
  switch (vm % 3) {
    case 0:
      cdroms["3000"] = {
          {"label", "CD/DVD drive 1"},
          {"type", "IDE"},
          {"ide", {{"primary", true}, {"master", false}}},
          {"backing", {{"type", "CLIENT_DEVICE"}, {"device_access_type", "PASSTHRU"}}},
          {"state", "NOT_CONNECTED"},
          {"start_connected", false},
          {"allow_guest_control", true},
      };
      break;
    case 1:
      sata_adapters["15000"] = {{"label", "SATA controller 0"}, {"type", "AHCI"}, {"bus", 0},
                                {"pci_slot_number", 33}};
      cdroms["16000"] = {
          {"label", "CD/DVD drive 1"},
          {"type", "SATA"},
          {"sata", {{"bus", 0}, {"unit", 0}}},
          {"backing", {{"type", "ISO_FILE"},
                       {"iso_file", "[datastore1] iso/ubuntu-22.04-live-server-amd64.iso"}}},
          {"state", on ? "CONNECTED" : "NOT_CONNECTED"},
          {"start_connected", true},
          {"allow_guest_control", false},
      };
      break;
    default:
      break;  // no drive at all
  }
  Ordered boot = {{"type", efi ? "EFI" : "BIOS"}};
  if (efi) boot["efi_legacy_boot"] = false;
  boot.update(Ordered{{"delay", 0}, {"retry", false}, {"retry_delay", 10000},
                      {"enter_setup_mode", false}});
  Ordered detail = {
      {"guest_OS", vm % 2 ? "UBUNTU_64" : "WINDOWS_SERVER_2021"},
      {"name", name},
      {"identity", {{"name", name},
                    {"bios_uuid", "4210" + padded(vm, 4) + "-0000-4000-8000-" + padded(vm, 12)},
                    {"instance_uuid", "5010" + padded(vm, 4) + "-0000-4000-8000-" +
                                          padded(vm, 12)}}},
      {"power_state", on ? "POWERED_ON" : "POWERED_OFF"},
      {"instant_clone_frozen", false},
      {"hardware", {{"version", vm % 4 ? "VMX_19" : "VMX_15"}, {"upgrade_policy", "NEVER"},
                    {"upgrade_status", "NONE"}}},
      {"boot", boot},
      {"boot_devices", Ordered::array()},
      {"cpu", {{"count", cpus}, {"cores_per_socket", 1}, {"hot_add_enabled", false},
               {"hot_remove_enabled", false}}},
      {"memory", {{"size_MiB", memory}, {"hot_add_enabled", vm % 7 == 0}}},
      {"disks", disks},
      {"nics", nics},
      {"cdroms", cdroms},
      {"floppies", Ordered::object()},
      {"parallel_ports", Ordered::object()},
      {"serial_ports", Ordered::object()},
      {"sata_adapters", sata_adapters},
      {"scsi_adapters", {{"1000", {{"label", "SCSI controller 0"}, {"type", "PVSCSI"},
                                   {"scsi", {{"bus", 0}, {"unit", 7}}},
                                   {"pci_slot_number", 160}, {"sharing", "NONE"}}}}},
      {"nvme_adapters", Ordered::object()},
  };
  if (detail["memory"]["hot_add_enabled"].get<bool>()) {
    detail["memory"]["hot_add_increment_size_MiB"] = 128;
    detail["memory"]["hot_add_limit_MiB"] = memory * 4;
  }
  return detail.dump();
}

std::vector<std::string> vcenter_hosts(const InventorySizes& sizes) {
  std::vector<std::string> hosts;
  for (uint32_t host = 0; host < sizes.vcenter_hosts; ++host) {
    Ordered entry = {
        {"host", vcenter_host_id(host)},
        {"name", "esx" + padded(host + 1, 2) + ".lab.example"},
        {"connection_state", "CONNECTED"},
        {"power_state", "POWERED_ON"},
    };
    hosts.push_back(entry.dump());
  }
  return hosts;
}

std::string json_array(const std::vector<std::string>& items, size_t begin, size_t end,
                       std::string_view before, std::string_view after) {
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
