// PLACEHOLDER: replaced by the UUID module.
#include "core/uuid.h"
namespace agent {
std::string Uuid::to_string() const { return ""; }
Result<Uuid> parse_uuid(std::string_view) { return Error("not built yet"); }
Result<Uuid> make_uuid_v4() { return Error("not built yet"); }
}
