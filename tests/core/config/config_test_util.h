#pragma once

#include "core/atomic_file.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/failure_notice.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tolvi::test {

// Every test starts with no ./config folder, empty records and no failure notice.
class ConfigTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::remove_all("config");
        GlobalLocalYamlConfig.Set({});
        GlobalUserConfig.Set({});
        SetUserConfigDefaultSources({});
        ResetFailureNotices();
    }

    // The text of the standing notice of `key`, empty when none stands.
    static std::string NoticeText(const std::string& key)
    {
        for (const FailureNotice& notice : RaisedFailureNotices()) {
            if (notice.key == key) {
                return notice.text;
            }
        }
        return {};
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
