#include "core/config/local_yaml_config.h"

#include <gtest/gtest.h>

using namespace tolvi;

// Run with TOLVI_PASSWORD_KEY set (see CMakeLists.txt).
TEST(PasswordKeySetting, TheEnvironmentReplacesTheBuiltInKey)
{
    const std::string key = "abcdefghijklmnopqrstuvwxyz0123456789!#$%";
    ASSERT_EQ(PasswordKey(), key);
    EXPECT_EQ(EncryStr("a"), "194" + std::string(kPasswordSeparator)); // 'a' + 'a'
    EXPECT_EQ(DecryStr(EncryStr("密码")), "密码");
}
