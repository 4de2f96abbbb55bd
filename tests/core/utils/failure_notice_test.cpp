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

// A notice that names the cause of a standing notice that tells all its cause loses is told by
// that one already; another cause, or none, is told on its own, and once the first is cleared the
// cause is told again.
TEST_F(FailureNotices, OneCauseIsToldOnce)
{
    std::vector<std::string> shown;
    SetFailureNoticeSink([&](const FailureNotice& n) { shown.push_back(n.key); });
    EXPECT_TRUE(RaiseFailureNotice({"run-folder", "t", "disk", "write:1:30", true}));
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

// The box of a cause tells what every notice of that cause loses: a notice it does not tell yet
// is added below its own text, and the box shows again, also after it was closed; a notice it
// tells already shows nothing. What a notice added follows that notice: replaced by its next
// text, kept through the box's own updates, taken out by its success.
TEST_F(FailureNotices, ANoticeOfAStandingCauseIsAddedToItsBoxUnlessTheBoxTellsIt)
{
    struct Shown {
        std::string key;
        std::string text;
        bool update;
        bool operator==(const Shown&) const = default;
    };
    std::vector<Shown> shown;
    const auto next = [&]() -> Shown {
        if (shown.empty()) {
            return {"nothing shown", "", false};
        }
        Shown last = shown.back();
        shown.clear();
        return last;
    };
    const std::string cause = "write:1:13";
    // Raised before the boxes exist: the first box shows with both texts at once.
    EXPECT_TRUE(RaiseFailureNotice({"save:settings", "保存设置失败", "settings kept this run", cause}));
    EXPECT_TRUE(
        RaiseFailureNotice({"save:user", "保存用户设置失败", "user settings lost at the end", cause}));
    SetFailureNoticeSink([&](const FailureNotice& n) { shown.push_back({n.key, n.text, n.update}); });
    EXPECT_EQ(next(),
              (Shown{"save:settings", "settings kept this run\n\nuser settings lost at the end", false}));

    const struct {
        const char* what;
        FailureNotice notice;
        bool told;
        Shown box;
    } cases[] = {
        {"the same again",
         {"save:user", "t", "user settings lost at the end", cause},
         false,
         {"nothing shown", "", false}},
        {"the box's own words",
         {"save:other", "t", "kept this run", cause},
         false,
         {"nothing shown", "", false}},
        {"other consequences",
         {"save:user", "t", "user settings uploaded", cause},
         true,
         {"save:settings", "settings kept this run\n\nuser settings uploaded", false}},
        {"a third loss",
         {"save:words", "t", "word table lost", cause},
         true,
         {"save:settings", "settings kept this run\n\nuser settings uploaded\n\nword table lost", false}},
        {"another cause",
         {"save:db", "t", "rows waiting", "write:2:13"},
         true,
         {"save:db", "rows waiting", false}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RaiseFailureNotice(c.notice), c.told) << c.what;
        EXPECT_EQ(next(), c.box) << c.what;
    }
    EXPECT_FALSE(FailureNoticeRaised("save:user")) << "no box of its own";

    EXPECT_TRUE(UpdateFailureNotice("save:settings", "settings still kept"));
    EXPECT_EQ(next(), (Shown{"save:settings",
                             "settings still kept\n\nuser settings uploaded\n\nword table lost", true}));
    ClearFailureNotice("save:user");
    EXPECT_EQ(RaisedFailureNotices().front().text, "settings still kept\n\nword table lost");
    EXPECT_EQ(next(), (Shown{"nothing shown", "", false}));
    EXPECT_TRUE(RaiseFailureNotice({"save:user", "t", "user settings lost at the end", cause}));
    EXPECT_EQ(next(),
              (Shown{"save:settings",
                     "settings still kept\n\nword table lost\n\nuser settings lost at the end", false}));

    // Once the box's own failure is gone, the next notice of the cause has a box of its own.
    ClearFailureNotice("save:settings");
    EXPECT_TRUE(RaiseFailureNotice({"save:user2", "t", "lost", cause}));
    EXPECT_EQ(next(), (Shown{"save:user2", "lost", false}));
}
