// PLACEHOLDER: replaced by the collection cycle.
#include "main/collection_cycle.h"
namespace agent {
void run_collection_cycle(http::HttpClient&, const config::Config&, const Uuid&) {}
void run_collector(std::string_view, std::string_view, collectors::Collector&, http::HttpClient&, const config::Config&, const Uuid&) {}
}
