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
