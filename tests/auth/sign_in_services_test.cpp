// The services object of this build offers sign-in through this service.
#include <gtest/gtest.h>

#include "auth/firebase_auth_service.hpp"
#include "kit/test_platform.hpp"
#include "platform/engine.hpp"
#include "services/shell_services.hpp"
#include "zarnovel/shell_info.hpp"

namespace zarnovel {
namespace {

// Having the capability and having the service are separate: Has is true at once, while Auth stays
// null until EnsureAuth creates the service. Later calls return that same instance. Its object
// must survive scene loads, or a scene change would end the sign-in service.
TEST(SignInServices, TheDefaultPartsReportAndMakeTheSignInService) {
  testkit::TestPlatform platform;
  ShellServices services(DefaultServiceParts());
  for (auto capability :
       {ShellCapability::Auth, ShellCapability::AuthGoogle, ShellCapability::PlayGames})
    EXPECT_TRUE(services.Has(capability)) << capability;
  EXPECT_EQ(services.Auth(), nullptr);
  IShellAuth* made = services.EnsureAuth();
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made, auth::FirebaseAuthService::Instance());
  EXPECT_EQ(services.Auth(), made);
  EXPECT_EQ(services.EnsureAuth(), made);
  const auto* object = platform.engine().world.Find(auth::FirebaseAuthService::kObjectName);
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(object->surviveSceneLoad());
}

}  // namespace
}  // namespace zarnovel
