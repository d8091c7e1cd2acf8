/*
 * Generates the JSON text of a simulated Proxmox cluster, one string per node and one per guest,
 * for a caller to join into lists. Each entry draws its figures from a Dice of its own,
 * constructed from the node index or the vmid, so a larger inventory does not change the seeds of
 * existing entries. Draws happen in sequence, so one added or removed midway shifts the later ones
 * of that entry.
 */
#include "inventory.h"

#include "dice.h"

namespace lab {

// Indexes count from 0 and names from 1: node 0 carries the number 1.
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
    // Node 2's container 7 gets 100 + 2000 + 500 + 7 = 2607. Ids stay distinct as long as a node
    // has at most 500 guests of either kind.
    const uint32_t vmid = 100 + node * 1000 + (lxc ? 500 : 0) + guest;
    Dice dice(vmid);
    const bool template_guest = dice.below(16) == 0;
    const bool running = !template_guest && dice.below(4) != 0;
    const uint64_t maxmem = (1ULL << dice.below(4)) * 1024 * 1024 * 1024;
    // `vmid` has to stay the first member: with_vmid_strings finds it by the entry's opening
    // characters.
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
      // The 1 added to the draw keeps a running guest's figure above 0; a draw of 499,999 gives
      // 0.05.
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
      // A virtual machine carries `template` only when it is one, while a container above always
      // carries it, as 0 or 1.
      if (running) entry["pid"] = 1000 + dice.below(4'000'000);
      if (template_guest) entry["template"] = 1;
    }
    if (dice.below(8) == 0) entry["tags"] = dice.below(2) ? "prod;web" : "lab";
    if (!running && !template_guest && dice.below(6) == 0) entry["lock"] = "backup";
    guests.push_back(entry.dump());
  }
  return guests;
}

}  // namespace lab
