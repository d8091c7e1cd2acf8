// PLACEHOLDER: replaced by the identity module.
#include "identity/agent_id.h"
namespace agent::identity {
Result<Uuid> load_or_create_agent_id(const std::string&, const std::string&) { return Error("not built yet"); }
Result<Uuid> load_or_create_agent_id() { return Error("not built yet"); }
}
