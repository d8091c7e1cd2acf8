#pragma once

#include <string>

#include <httplib.h>

#include "faults.h"
#include "inventory.h"
#include "rate_limiter.h"
#include "recorder.h"

namespace lab {

// The credentials each simulated system accepts; anything else is answered with 401.
struct Credentials {
  std::string snipeit_token = "lab-snipeit-token";
  std::string proxmox_token_id = "agent@pve!halvix";
  std::string proxmox_token_secret = "lab-proxmox-secret";
  std::string vcenter_user = "administrator@vsphere.local";
  std::string vcenter_password = "lab-vcenter-password";
};

// Each installs the routes of one simulated system on its own server. The servers keep
// references to the arguments, which must outlive them.
void install_api(httplib::Server& server, Recorder& recorder, FaultSet& faults);
void install_snipeit(httplib::Server& server, const InventorySizes& sizes,
                     const Credentials& credentials, const VendorLimits& limits, Recorder& recorder,
                     FaultSet& faults, SnipeitEncoding encoding = SnipeitEncoding::kPhp);
void install_proxmox(httplib::Server& server, const InventorySizes& sizes,
                     const Credentials& credentials, const VendorLimits& limits, Recorder& recorder,
                     FaultSet& faults);
void install_vcenter(httplib::Server& server, const InventorySizes& sizes,
                     const Credentials& credentials, const VendorLimits& limits, Recorder& recorder,
                     FaultSet& faults);

}  // namespace lab
