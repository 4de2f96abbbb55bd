/*
 * Runs two writers against three readers to show that the two global records change as a whole and
 * their files are replaced as a whole. The writers update both records and save now and then; two
 * readers compare paired fields in memory and a third looks for the closing text of the files on
 * disk. They share the torn flag and the writersLeft count that ends the readers; after the joins
 * the saved files are loaded again and compared.
 */
#include "core/atomic_file.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

using namespace tolvi;
namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 200;

} // namespace

// Writers change two fields together and save; readers must never see one without the other,
// and a reader of the file must never see a half-written one.
TEST(ConfigThreads, ReadersSeeWholeRecordsAndWholeFiles)
{
    fs::remove_all("config");
    GlobalLocalYamlConfig.Set({});
    GlobalUserConfig.Set({});
    std::atomic<bool> torn{false};
    std::atomic<int> writersLeft{2};
    std::vector<std::thread> threads;

    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 1; i <= kRounds; ++i) {
                // Writer 0 uses 1 to 200 and writer 1 uses 100001 to 100200, so no two updates
                // share a value and a mix of two shows as unequal fields. kRounds has to stay
                // below 100000 for that.
                const int64_t v = w * 100000 + i;
                GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) {
                    c.Range1.X = v;
                    c.Range1.Y = v;
                    c.Password = "p" + std::to_string(v);
                });
                GlobalUserConfig.Update([&](UserConfig& c) {
                    c.FontSize = v;
                    c.Horizontal = v;
                    c.Filter.push_back({"a", "b", "原文"});
                });
                if (i % 10 == 0) {
                    // EXPECT, since a failing ASSERT would return before writersLeft drops and the
                    // readers would spin for good.
                    EXPECT_FALSE(SaveLocalYamlConfig());
                    EXPECT_FALSE(SaveLocalUserConfig("tester"));
                }
            }
            --writersLeft;
        });
    }
    for (int r = 0; r < 2; ++r) {
        threads.emplace_back([&] {
            while (writersLeft > 0) {
                const LocalYamlConfig local = GlobalLocalYamlConfig.Snapshot();
                const bool samePair =
                    GlobalUserConfig.Read([](const UserConfig& c) { return c.FontSize == c.Horizontal; });
                if (local.Range1.X != local.Range1.Y || !samePair) {
                    torn = true;
                }
            }
        });
    }
    threads.emplace_back([&] {
        while (writersLeft > 0) {
            const Result<std::string> yaml = ReadWholeFile("config/config.yaml");
            // This line ends a whole file. An unreadable file is passed over, as none exists
            // before the first save.
            if (yaml.Ok() && yaml.value.find("screen_cast_restore_token: \"\"\n") == std::string::npos) {
                torn = true;
            }
            const Result<std::string> json = ReadWholeFile("config/tester.json");
            if (json.Ok() && json.value.find("\"fixedHeightUse\": false\n}") == std::string::npos) {
                torn = true;
            }
        }
    });
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_FALSE(torn);

    // The last save holds the last state, and no temporary file is left behind.
    ASSERT_FALSE(SaveLocalYamlConfig());
    ASSERT_FALSE(SaveLocalUserConfig("tester"));
    const LocalYamlConfig expected = GlobalLocalYamlConfig.Snapshot();
    const UserConfig expectedUser = GlobalUserConfig.Snapshot();
    // Two writers with 200 appends each: a lost update would leave fewer than 400.
    EXPECT_EQ(expectedUser.Filter.size(), 2u * kRounds);
    GlobalLocalYamlConfig.Set({});
    ASSERT_FALSE(ReadLocalYamlConfig("config/config.yaml"));
    EXPECT_EQ(GlobalLocalYamlConfig.Snapshot().Range1, expected.Range1);
    EXPECT_EQ(GlobalLocalYamlConfig.Snapshot().Password, expected.Password);
    GlobalUserConfig.Set({});
    ASSERT_FALSE(ReadLocalUserConfig("tester"));
    EXPECT_EQ(GlobalUserConfig.Snapshot().FontSize, expectedUser.FontSize);
    EXPECT_EQ(GlobalUserConfig.Snapshot().Filter.size(), expectedUser.Filter.size());
    // config.yaml and tester.json; a hidden temporary file would count as well.
    EXPECT_EQ(std::distance(fs::directory_iterator("config"), fs::directory_iterator()), 2);
}
