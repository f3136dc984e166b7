#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cloud/endpoint/BpServerConfig.h"
#include "support/ScopedEnv.h"

namespace tw {
namespace {

using support::ScopedEnv;

TEST(BpServerConfigTest, OneRootMovesEveryServerUnlessOneIsSetOnItsOwn) {
  struct Case {
    const char* what;
    std::optional<std::string> root;
    std::optional<std::string> login;
    std::string check, image, basicInfo, netdisk, hobcart, site;
  } cases[] = {
      {"the stand-in by default", std::nullopt, std::nullopt, "http://127.0.0.1:8701/check/",
       "http://127.0.0.1:8701//image?cachetime=7", "http://127.0.0.1:8701/aboutUser/getBasicInfo?",
       "http://127.0.0.1:8701/wireless_interface_netdisk?encrypt=1",
       "http://127.0.0.1:8701/wireless_interface_hobcart?encrypt=1", "http://127.0.0.1:8701/"},
      {"one root for all", "http://10.0.0.5:9000", std::nullopt, "http://10.0.0.5:9000/check/",
       "http://10.0.0.5:9000//image?cachetime=7", "http://10.0.0.5:9000/aboutUser/getBasicInfo?",
       "http://10.0.0.5:9000/wireless_interface_netdisk?encrypt=1",
       "http://10.0.0.5:9000/wireless_interface_hobcart?encrypt=1", "http://10.0.0.5:9000/"},
      {"a root of its own wins", "http://10.0.0.5:9000", "http://login.test:81",
       "http://login.test:81/check/", "http://10.0.0.5:9000//image?cachetime=7",
       "http://10.0.0.5:9000/aboutUser/getBasicInfo?",
       "http://10.0.0.5:9000/wireless_interface_netdisk?encrypt=1",
       "http://10.0.0.5:9000/wireless_interface_hobcart?encrypt=1", "http://10.0.0.5:9000/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedEnv root("TARNWICK_CLOUD_ROOT", c.root);
    ScopedEnv login("TARNWICK_CLOUD_LOGIN_ROOT", c.login);
    ScopedEnv picture("TARNWICK_CLOUD_PICTURE_ROOT", std::nullopt);
    ScopedEnv info("TARNWICK_CLOUD_USER_INFO_ROOT", std::nullopt);
    ScopedEnv portal("TARNWICK_CLOUD_PORTAL_ROOT", std::nullopt);
    ScopedEnv site("TARNWICK_CLOUD_SITE_ROOT", std::nullopt);
    EXPECT_EQ(BpServerConfig::checkUrl(), c.check);
    EXPECT_EQ(BpServerConfig::imageUrl(7), c.image);
    EXPECT_EQ(BpServerConfig::basicInfoUrl(), c.basicInfo);
    EXPECT_EQ(BpServerConfig::netdiskUrl(), c.netdisk);
    EXPECT_EQ(BpServerConfig::hobcartUrl(), c.hobcart);
    EXPECT_EQ(BpServerConfig::siteRoot(), c.site);
  }
}

}  // namespace
}  // namespace tw
