#include "collectors/envelope.h"

#include <gtest/gtest.h>

#include <string>

#include "support/list_reference.h"

namespace agent::collectors {
namespace {

using agent::testing::describe;
using agent::testing::tree_read_list;

// Every collector's answers, poisoned by numbers past a double's range or by what the fast
// reader declines, are read exactly as the full reader's tree has them: the Snipe-IT pages, the
// Proxmox VE lists, the vCenter machine lists and, whole, its machine details.
TEST(Envelope, ReadsEveryCollectorsAnswersAsTheTreeHasThem) {
  struct Case {
    std::string body;
    json::ListShape shape;
  };
  const json::ListShape snipeit{"rows", "total", "id", 3};
  const json::ListShape proxmox{"data", "", "vmid"};
  const json::ListShape vcenter{"", "", "vm"};
  const Case cases[] = {
      {R"({"total":1e-400,"rows":[1e-400,{"id":7,"b":5e-325,"a":-1e-400}]})", snipeit},
      {R"({"total":2,"rows":[{"id":1e-400},{"id":-0},{"id":"9"}]})", snipeit},
      {R"({"total":4,"rows":[1e-400,2,3,4]})", snipeit},
      {R"({"total":1,"rows":[1e400]})", snipeit},
      {R"({"total":1,"rows":[],"total":1e-400})", snipeit},
      {R"({"data":[{"vmid":100,"maxmem":1e-400,"name":"a"},{"vmid":1e-400}]})", proxmox},
      {R"({"data":[{"vmid":100,"cpu":2.4703282292062328e-324}],"data":[]})", proxmox},
      {R"({"data":{"vmid":1e-400}})", proxmox},
      {R"([{"vm":"vm-1","memory_size_MiB":1e-400},{"vm":"vm-2","cpu":-5e-325}])", vcenter},
      {R"([{"vm":"vm-1"},-1e400])", vcenter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(describe(tree_read_list(c.body, c.shape)), describe(read_list(c.body, c.shape)));
  }
  const std::string details[] = {
      R"({"name":"a","memory":{"size_MiB":1e-400},"cpu":{"count":5e-325,"cores":-1e-400}})",
      R"({"disks":{"2000":{"capacity":1e-400},"16000":{"capacity":1}},"name":"\u00e9\/"})",
      R"({"memory":1e400})",
      R"({"name":"a"} x)",
  };
  for (const std::string& detail : details) {
    SCOPED_TRACE(detail);
    Result<json::Value> tree = json::parse(detail);
    Result<std::string> read = read_canonical(detail);
    ASSERT_EQ(tree.ok(), read.ok());
    EXPECT_EQ(tree.ok() ? json::canonical_text(tree.value()) : tree.error().chain(),
              read.ok() ? read.value() : read.error().chain());
  }
}

}  // namespace
}  // namespace agent::collectors
