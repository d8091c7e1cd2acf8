// PLACEHOLDER: replaced by the JSON module.
#include "json/json.h"
namespace agent::json {
Result<Value> parse(std::string_view, const ParseOptions&) { return Error("not built yet"); }
std::string canonical_text(const Value& v) { return v.dump(); }
}
