/*
 * Pins down two file helpers: CleanPath, which shortens a path by its text, and
 * KeepUnreadableCopy, which sets file contents aside under a .bad name.
 */
#include "core/config/config_files.h"

#include "config_test_util.h"

using namespace tolvi;

TEST(CleanPath, CleansLexically)
{
    // A ".." removes the part before it, is dropped at the root and stays at the head of a
    // relative path: a/../../b gives ../b.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "."},
        {".", "."},
        {"/", "/"},
        {"//", "/"},
        {"a/b/", "a/b"},
        {"a//b", "a/b"},
        {"./a", "a"},
        {"a/./b/../c", "a/c"},
        {"a/..", "."},
        {"/../a", "/a"},
        {"../a", "../a"},
        {"a/../../b", "../b"},
        {"/home/u/漫画/", "/home/u/漫画"},
        {"C:\\comics\\one\\", "C:\\comics\\one\\"}, // "\" is a file-name character here
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CleanPath(c.in), c.out) << c.in;
    }
}

class KeepCopy : public test::ConfigTest {};

TEST_F(KeepCopy, KeepsEachDistinctContentOnce)
{
    Write("config/x.json", "one");
    // The same text finds its earlier copy; new text takes the next name, here .bad.2 after .bad.
    EXPECT_EQ(KeepUnreadableCopy("config/x.json", "one").value, "config/x.json.bad");
    EXPECT_EQ(KeepUnreadableCopy("config/x.json", "one").value, "config/x.json.bad");
    EXPECT_EQ(KeepUnreadableCopy("config/x.json", "two").value, "config/x.json.bad.2");
    EXPECT_EQ(Read("config/x.json.bad"), "one");
    EXPECT_EQ(Read("config/x.json.bad.2"), "two");
}
