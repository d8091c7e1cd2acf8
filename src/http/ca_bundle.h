#pragma once

#include <string_view>

namespace agent::http {

// The PEM bundle of public root certificates compiled into the binary. It is the only trust
// anchor of the shared client: no file or store on the machine is ever consulted.
std::string_view builtin_ca_bundle();

}  // namespace agent::http
