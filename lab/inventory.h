#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lab {

// How big the simulated estate is. Everything generated from it is deterministic: the same
// sizes give byte-identical answers on every run.
struct InventorySizes {
  uint64_t snipeit_assets = 1200;
  uint32_t proxmox_nodes = 3;
  uint32_t qemu_per_node = 4;
  uint32_t lxc_per_node = 2;
  uint32_t vcenter_vms = 10;
  uint32_t vcenter_hosts = 3;
};

// How the Snipe-IT server writes its JSON. Snipe-IT answers through PHP's json_encode with its
// default flags, which write every `/` as `\/` and every character outside ASCII as `\uXXXX`
// (a surrogate pair above U+FFFF); `kPlain` is compact JSON with UTF-8 text, as most servers
// write it.
enum class SnipeitEncoding { kPhp, kPlain };

// The estate was imported in bulk, as a real one usually is: kSnipeitAssetsPerSecond assets
// share each second of `created_at`, from kSnipeitImportedAt (a Unix time) on, in id order.
inline constexpr int64_t kSnipeitImportedAt = 1'646'121'600;  // 2022-03-01 08:00:00 UTC
inline constexpr uint64_t kSnipeitAssetsPerSecond = 8;
int64_t snipeit_created_at(uint64_t id);

// One Snipe-IT hardware row (about 1 KB of JSON) per asset, ids 1..count, members in the
// order the server sends them rather than sorted.
std::vector<std::string> snipeit_rows(uint64_t count,
                                      SnipeitEncoding encoding = SnipeitEncoding::kPhp);
// The row of asset `id` created at `created_at` (a Unix time), as snipeit_rows writes it.
std::string snipeit_row_text(uint64_t id, int64_t created_at, SnipeitEncoding encoding);

// Compact JSON text (UTF-8) rewritten as PHP's json_encode writes it by default. Only strings
// hold slashes and non-ASCII bytes, so every one of them is escaped wherever it stands.
std::string php_json_encoding(std::string_view json);

// Proxmox VE list entries, each the text of one JSON object.
std::string proxmox_node_name(uint32_t node);
std::vector<std::string> proxmox_nodes(const InventorySizes& sizes);
std::vector<std::string> proxmox_guests(const InventorySizes& sizes, uint32_t node, bool lxc);

// One host carries at most this many machines (vSphere's configuration maximum).
inline constexpr uint32_t kVcenterMachinesPerHost = 1024;

// vCenter documents: the machine summaries of /api/vcenter/vm, one machine's detail document,
// and the host summaries of /api/vcenter/host. Machines are dealt out over the hosts in turn
// (machine n runs on host n mod hosts), so a host's machines are not a run of the full list.
std::string vcenter_vm_id(uint32_t vm);
std::string vcenter_host_id(uint32_t host);
uint32_t vcenter_vm_host(const InventorySizes& sizes, uint32_t vm);
std::vector<std::string> vcenter_vm_summaries(const InventorySizes& sizes);
std::string vcenter_vm_detail(uint32_t vm);
std::vector<std::string> vcenter_hosts(const InventorySizes& sizes);

// Joins JSON texts into one array text, written between `before` and `after` so that an
// envelope around a large array is built in one allocation.
std::string json_array(const std::vector<std::string>& items, size_t begin, size_t end,
                       std::string_view before = {}, std::string_view after = {});

}  // namespace lab
