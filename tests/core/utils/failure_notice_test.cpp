#include "core/failure_notice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tolvi;

namespace {

struct FailureNotices : ::testing::Test {
    void SetUp() override { ResetFailureNotices(); }
    void TearDown() override { ResetFailureNotices(); }
};

} // namespace

TEST_F(FailureNotices, WaitForTheSinkAndAreToldOnceUntilTheirKindSucceeds)
{
    std::vector<std::string> shown;
    EXPECT_TRUE(RaiseFailureNotice({"save:a", "t", "first"}));
    EXPECT_TRUE(RaiseFailureNotice({"read:b", "t", "second"}));
    // The same failure again while it stands: not a new notice.
    EXPECT_FALSE(RaiseFailureNotice({"save:a", "t", "again"}));

    SetFailureNoticeSink([&](const FailureNotice& n) { shown.push_back(n.text); });
    EXPECT_EQ(shown, (std::vector<std::string>{"first", "second"}));

    EXPECT_FALSE(RaiseFailureNotice({"save:a", "t", "still failing"}));
    ClearFailureNotice("save:a");
    EXPECT_FALSE(FailureNoticeRaised("save:a"));
    EXPECT_TRUE(RaiseFailureNotice({"save:a", "t", "failed after a success"}));
    EXPECT_EQ(shown.back(), "failed after a success");
    ASSERT_EQ(RaisedFailureNotices().size(), 2u);
    EXPECT_EQ(RaisedFailureNotices()[0].key, "read:b");
}

TEST_F(FailureNotices, ANoticeClearedBeforeTheSinkCameIsNotShown)
{
    RaiseFailureNotice({"save:a", "t", "gone"});
    ClearFailureNotice("save:a");
    int calls = 0;
    SetFailureNoticeSink([&](const FailureNotice&) { ++calls; });
    EXPECT_EQ(calls, 0);
}

// A notice that names the cause of a standing notice is told by that one already; another cause,
// or none, is told on its own, and once the first is cleared the cause is told again.
TEST_F(FailureNotices, OneCauseIsToldOnce)
{
    std::vector<std::string> shown;
    SetFailureNoticeSink([&](const FailureNotice& n) { shown.push_back(n.key); });
    EXPECT_TRUE(RaiseFailureNotice({"run-folder", "t", "disk", "write:1:30"}));
    const struct {
        FailureNotice notice;
        bool told;
    } cases[] = {
        {{"save:a", "t", "same disk, same reason", "write:1:30"}, false},
        {{"save:b", "t", "same disk, other reason", "write:1:28"}, true},
        {{"save:c", "t", "other disk", "write:2:30"}, true},
        {{"save:d", "t", "a failure of its own"}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RaiseFailureNotice(c.notice), c.told) << c.notice.text;
        EXPECT_EQ(FailureNoticeRaised(c.notice.key), c.told) << c.notice.text;
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"run-folder", "save:b", "save:c", "save:d"}));

    ClearFailureNotice("run-folder");
    EXPECT_TRUE(RaiseFailureNotice(cases[0].notice));
}
