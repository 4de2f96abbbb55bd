#pragma once

#include "core/atomic_file.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tolvi::test {

// Every test starts with no ./config folder and empty records.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::remove_all("config");
        GlobalLocalYamlConfig.Set({});
        GlobalUserConfig.Set({});
        SetUserConfigDefaultSources({});
    }

    static std::string Fixture(const std::string& name)
    {
        return ReadWholeFile(std::string(TOLVI_TEST_DATA) + "/config/" + name).value;
    }

    static void Write(const std::string& path, const std::string& text)
    {
        ASSERT_FALSE(CreateFolders(std::filesystem::path(path).parent_path().string(), 0700));
        ASSERT_FALSE(WriteFileAtomic(path, text, 0600));
    }

    static std::string Read(const std::string& path) { return ReadWholeFile(path).value; }
};

} // namespace tolvi::test
