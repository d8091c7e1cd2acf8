#include "http/hop.h"

#include <gtest/gtest.h>

#include <string>

namespace agent::http {
namespace {

TEST(BasicAuthorization, IsBase64OfUserColonPassword) {
  struct Case {
    std::string user;
    std::string password;
    std::string want;
  };
  const Case cases[] = {
      {"", "", "Basic Og=="},
      {"a", "", "Basic YTo="},
      {"ab", "", "Basic YWI6"},
      {"user", "password", "Basic dXNlcjpwYXNzd29yZA=="},
      {"administrator@vsphere.local", "p\xc3\xa4ss:word",
       "Basic YWRtaW5pc3RyYXRvckB2c3BoZXJlLmxvY2FsOnDDpHNzOndvcmQ="},
      {"\xff\xfe", "\x01", "Basic //46AQ=="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.want, basic_authorization(c.user, c.password));
  }
}

}  // namespace
}  // namespace agent::http
