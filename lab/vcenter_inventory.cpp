/*
 * Builds the made-up vCenter inventory as ready JSON texts: machine summaries, one detail document
 * per machine, and hosts. Nothing is stored between calls: each value follows from the machine or
 * host number and from dice seeded with the machine number. Summaries and details are built by
 * separate functions that share no data, so they agree only because both use the same seed and
 * make their first three draws in the same order. Host ids and the machine-to-host mapping come
 * from small helpers, so callers can index the same inventory.
 */
#include "inventory.h"

#include "dice.h"

namespace lab {

// Machine numbers count from 0, ids from 1001: machine 0 is `vm-1001`, while its name is built
// from 1.
std::string vcenter_vm_id(uint32_t vm) { return "vm-" + std::to_string(1001 + vm); }

std::string vcenter_host_id(uint32_t host) { return "host-" + std::to_string(10 + host); }

uint32_t vcenter_vm_host(const InventorySizes& sizes, uint32_t vm) {
  // Machines are dealt to hosts in turn: with 3 hosts, machines 0, 3 and 6 share host 0. The test
  // for zero avoids a division by zero.
  return sizes.vcenter_hosts == 0 ? 0 : vm % sizes.vcenter_hosts;
}

std::vector<std::string> vcenter_vm_summaries(const InventorySizes& sizes) {
  std::vector<std::string> vms;
  for (uint32_t vm = 0; vm < sizes.vcenter_vms; ++vm) {
    // A fresh seed per machine keeps its values independent of how many machines the list has.
    Dice dice(2'000'000 + vm);
    // A braced list is evaluated left to right, so the draws run power state, CPUs, memory.
    // `vcenter_vm_detail` repeats that order; moving a drawn field here would make the two
    // disagree.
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
  // Same seed as the summary, and the next three lines must stay the first draws. Draws for disks
  // and NICs come after them, so adding devices cannot disturb power, CPU count or memory.
  Dice dice(2'000'000 + vm);
  const bool on = dice.below(5) != 0;
  const uint64_t cpus = 1 << dice.below(4);
  const uint64_t memory = 1024 << dice.below(5);
  const std::string name = "lab-vm-" + padded(vm + 1, 4);
  const bool efi = vm % 2 == 0;
  Ordered disks = Ordered::object();
  // One to three disks by machine number: machine 4 gets 1 + 4 % 3 = 2.
  const uint64_t disk_count = 1 + vm % 3;
  for (uint64_t d = 0; d < disk_count; ++d) {
    // The first disk's file carries the bare machine name and later ones a suffix, `_1` for the
    // second. A capacity draw of 2 gives 16 << 2 = 64 GiB, written in bytes.
    disks[std::to_string(2000 + d)] = {
        {"label", "Hard disk " + std::to_string(d + 1)},
        {"type", "SCSI"},
        {"scsi", {{"bus", 0}, {"unit", d}}},
        {"backing",
         {{"type", "VMDK_FILE"},
          {"vmdk_file", "[datastore1] " + name + "/" + name +
                            (d == 0 ? "" : "_" + std::to_string(d)) + ".vmdk"}}},
        {"capacity", (16ULL << dice.below(4)) * 1024 * 1024 * 1024},
    };
  }
  Ordered nics = Ordered::object();
  // Every fifth machine, from machine 0 on, has a second NIC.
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
        {"backing",
         {{"type", "STANDARD_PORTGROUP"},
          {"network", "network-" + std::to_string(11 + n)},
          {"network_name", n == 0 ? "VM Network" : "Backup Network"}}},
        {"state", on ? "CONNECTED" : "NOT_CONNECTED"},
        {"start_connected", true},
        {"allow_guest_control", true},
    };
  }
  Ordered cdroms = Ordered::object();
  Ordered sata_adapters = Ordered::object();
  // This uses the same remainder as the disk count, so the variants go together: one disk with an
  // IDE drive, two with a SATA drive and its controller, three with no drive.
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
      sata_adapters["15000"] = {
          {"label", "SATA controller 0"}, {"type", "AHCI"}, {"bus", 0}, {"pci_slot_number", 33}};
      cdroms["16000"] = {
          {"label", "CD/DVD drive 1"},
          {"type", "SATA"},
          {"sata", {{"bus", 0}, {"unit", 0}}},
          {"backing",
           {{"type", "ISO_FILE"},
            {"iso_file", "[datastore1] iso/ubuntu-22.04-live-server-amd64.iso"}}},
          {"state", on ? "CONNECTED" : "NOT_CONNECTED"},
          {"start_connected", true},
          {"allow_guest_control", false},
      };
      break;
    default: break;  // no drive at all
  }
  Ordered boot = {{"type", efi ? "EFI" : "BIOS"}};
  // Only EFI machines have this key; on BIOS machines it is absent rather than false.
  if (efi) boot["efi_legacy_boot"] = false;
  boot.update(
      Ordered{{"delay", 0}, {"retry", false}, {"retry_delay", 10000}, {"enter_setup_mode", false}});
  Ordered detail = {
      {"guest_OS", vm % 2 ? "UBUNTU_64" : "WINDOWS_SERVER_2021"},
      {"name", name},
      {"identity",
       {{"name", name},
        {"bios_uuid", "4210" + padded(vm, 4) + "-0000-4000-8000-" + padded(vm, 12)},
        {"instance_uuid", "5010" + padded(vm, 4) + "-0000-4000-8000-" + padded(vm, 12)}}},
      {"power_state", on ? "POWERED_ON" : "POWERED_OFF"},
      {"instant_clone_frozen", false},
      {"hardware",
       {{"version", vm % 4 ? "VMX_19" : "VMX_15"},
        {"upgrade_policy", "NEVER"},
        {"upgrade_status", "NONE"}}},
      {"boot", boot},
      {"boot_devices", Ordered::array()},
      {"cpu",
       {{"count", cpus},
        {"cores_per_socket", 1},
        {"hot_add_enabled", false},
        {"hot_remove_enabled", false}}},
      {"memory", {{"size_MiB", memory}, {"hot_add_enabled", vm % 7 == 0}}},
      {"disks", disks},
      {"nics", nics},
      {"cdroms", cdroms},
      {"floppies", Ordered::object()},
      {"parallel_ports", Ordered::object()},
      {"serial_ports", Ordered::object()},
      {"sata_adapters", sata_adapters},
      {"scsi_adapters",
       {{"1000",
         {{"label", "SCSI controller 0"},
          {"type", "PVSCSI"},
          {"scsi", {{"bus", 0}, {"unit", 7}}},
          {"pci_slot_number", 160},
          {"sharing", "NONE"}}}}},
      {"nvme_adapters", Ordered::object()},
  };
  // The two extra keys exist only where hot add is on, which is every seventh machine. With 2048
  // MiB of memory the limit is 8192.
  if (detail["memory"]["hot_add_enabled"].get<bool>()) {
    detail["memory"]["hot_add_increment_size_MiB"] = 128;
    detail["memory"]["hot_add_limit_MiB"] = memory * 4;
  }
  return detail.dump();
}

std::vector<std::string> vcenter_hosts(const InventorySizes& sizes) {
  std::vector<std::string> hosts;
  // No dice here: hosts differ only in id and name, and all are connected and powered on.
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

}  // namespace lab
