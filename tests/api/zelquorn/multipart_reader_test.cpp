/*
 * Checks the reader that splits a multipart body into parts, and the function that finds the
 * boundary in a content type. The reader is driven through ReadAll, which pulls parts until there
 * are no more and then takes the final error, so each test can compare both the parts handed out
 * and how the reading ended. Bodies are written out by hand to pin down the exact bytes of
 * delimiters, headers and line breaks.
 */
#include "api/multipart_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvi::api {
namespace {

// What one full reading gave: the parts in body order and the final error. Both can be set, since
// parts read before a fault are kept.
struct Read {
    std::vector<MultipartPart> parts;
    Error error;
};

// Next returns false at the proper end as well as on a fault, so LastError has to be asked
// afterwards to tell them apart. The same part object is reused for each call, so the tests on
// empty fields also show that nothing of an earlier part stays behind.
Read ReadAll(std::string_view body, const std::string& boundary)
{
    Read out;
    MultipartReader reader(body, boundary);
    MultipartPart part;
    while (reader.Next(part)) {
        out.parts.push_back(part);
    }
    out.error = reader.LastError();
    return out;
}

// A quoted boundary may hold spaces and semicolons, an unquoted one ends at the semicolon, and a
// content type without one gives nullopt, not an empty string.
TEST(MultipartBoundary, QuotesAndParametersAfterIt)
{
    struct Case {
        std::string contentType;
        std::optional<std::string> boundary;
    } cases[] = {
        {"multipart/form-data; boundary=abc123", "abc123"},
        {"multipart/form-data; boundary=\"abc 123\"", "abc 123"},
        {"multipart/form-data; boundary=abc123; charset=utf-8", "abc123"},
        {"multipart/form-data; boundary=\"a;b\"; charset=utf-8", "a;b"},
        {"multipart/form-data;boundary=x", "x"},
        {"multipart/form-data", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MultipartBoundary(c.contentType), c.boundary) << c.contentType;
    }
}

TEST(MultipartReader, PartsWithBinaryContentAndNearMissDelimiters)
{
    // The image holds a line break followed by the boundary with more characters after it: that
    // is content, not a delimiter.
    const std::string image = std::string("\x89PNG\r\n\0\x01", 8) + "\r\n--XyZX not a delimiter\r\n--XyZ-";
    // The lines before the first delimiter and after the closing one must be ignored. The second
    // delimiter has trailing blanks and the header after it is in lower case; both must still be
    // recognised.
    const std::string body = "preamble line\r\n"
                             "--XyZ\r\n"
                             "Content-Disposition: form-data; name=\"code\"\r\n"
                             "\r\n"
                             "0\r\n"
                             "--XyZ  \r\n"
                             "content-disposition: form-data; name=\"mask\"; filename=\"mask.png\"\r\n"
                             "Content-Type: image/png\r\n"
                             "\r\n" +
                             image +
                             "\r\n"
                             "--XyZ--\r\n"
                             "epilogue";
    const Read r = ReadAll(body, "XyZ");
    ASSERT_FALSE(r.error) << r.error.Text();
    ASSERT_EQ(r.parts.size(), 2u);
    EXPECT_EQ(r.parts[0].Disposition, "form-data");
    EXPECT_EQ(r.parts[0].Name, "code");
    EXPECT_EQ(r.parts[0].Body, "0");
    EXPECT_EQ(r.parts[1].Name, "mask");
    EXPECT_EQ(r.parts[1].FileName, "mask.png");
    EXPECT_EQ(r.parts[1].ContentType, "image/png");
    EXPECT_EQ(r.parts[1].Body, image);
}

// The disposition type is turned to lower case but not filtered: an attachment is handed out like
// any other part. In a quoted value the escaped quotes are resolved and a semicolon does not end
// it. A part that opens with an empty line has no headers and is still a part.
TEST(MultipartReader, DispositionParameters)
{
    const std::string body =
        "--b\r\n"
        "Content-Disposition: attachment; name=\"skip\"\r\n\r\nx\r\n"
        "--b\r\n"
        "Content-Disposition: Form-Data; filename=\"a \\\"q\\\"; b.png\"; name=message\r\n"
        "\r\n\r\n"
        "--b\r\n"
        "\r\nno headers\r\n"
        "--b--";
    const Read r = ReadAll(body, "b");
    ASSERT_FALSE(r.error) << r.error.Text();
    ASSERT_EQ(r.parts.size(), 3u);
    EXPECT_EQ(r.parts[0].Disposition, "attachment");
    EXPECT_EQ(r.parts[1].Disposition, "form-data");
    EXPECT_EQ(r.parts[1].Name, "message");
    EXPECT_EQ(r.parts[1].FileName, "a \"q\"; b.png");
    EXPECT_EQ(r.parts[1].Body, "");
    EXPECT_EQ(r.parts[2].Disposition, "");
    EXPECT_EQ(r.parts[2].Body, "no headers");
}

// Plain line feeds work like CR LF. The break just before a delimiter belongs to the delimiter, so
// the body ends in "line2" without one.
TEST(MultipartReader, BareLineFeeds)
{
    const Read r = ReadAll("--b\nContent-Disposition: form-data; name=\"a\"\n\nline1\nline2\n--b--\n", "b");
    ASSERT_FALSE(r.error) << r.error.Text();
    ASSERT_EQ(r.parts.size(), 1u);
    EXPECT_EQ(r.parts[0].Body, "line1\nline2");
}

// A closing delimiter alone is a valid form with no parts, in contrast to the empty body below,
// which is an error.
TEST(MultipartReader, EndsWithoutPartsAtOnceClosingDelimiter)
{
    const Read r = ReadAll("--b--\r\n", "b");
    EXPECT_FALSE(r.error);
    EXPECT_TRUE(r.parts.empty());
}

TEST(MultipartReader, MalformedBodiesAreErrors)
{
    // One complete part without a closing delimiter. Cases that start with it show that this part
    // is handed out before the fault behind it is found.
    const std::string part = "--b\r\nContent-Disposition: form-data; name=\"code\"\r\n\r\n0\r\n";
    struct Case {
        const char* what;
        std::string body;
        std::string boundary;
        size_t partsBefore;
    } cases[] = {
        {"empty body", "", "b", 0},
        {"no delimiter line", "just text\r\nand more", "b", 0},
        {"cut off inside a part", part + "--b\r\nContent-Disposition: form-data; name=\"x\"\r\n\r\nhalf", "b",
         1},
        {"no closing delimiter", part + "--b\r\n", "b", 1},
        {"header block cut off", "--b\r\nContent-Disposition: form-data", "b", 0},
        {"header line without colon", "--b\r\nbroken header\r\n\r\nx\r\n--b--", "b", 0},
        {"header block too large",
         "--b\r\nX: " + std::string(kMultipartMaxHeaderBytes, 'a') + "\r\n\r\nx\r\n--b--", "b", 0},
        {"empty boundary", part, "", 0},
        {"boundary too long", "--" + std::string(kMultipartMaxBoundary + 1, 'b') + "--",
         std::string(kMultipartMaxBoundary + 1, 'b'), 0},
    };
    for (const Case& c : cases) {
        const Read r = ReadAll(c.body, c.boundary);
        EXPECT_TRUE(r.error) << c.what;
        EXPECT_EQ(r.error.Kind(), ErrorKind::Decode) << c.what;
        EXPECT_EQ(r.error.Text().rfind("multipart: ", 0), 0u) << c.what << ": " << r.error.Text();
        EXPECT_EQ(r.parts.size(), c.partsBefore) << c.what;
    }
}

// The loop runs to and including the limit, so the body holds one part too many. The reader gives
// out the permitted number and then stops with an error.
TEST(MultipartReader, PartCountIsBounded)
{
    std::string body;
    for (size_t i = 0; i <= kMultipartMaxParts; ++i) {
        body += "--b\r\n\r\n\r\n";
    }
    body += "--b--";
    const Read r = ReadAll(body, "b");
    EXPECT_TRUE(r.error);
    EXPECT_EQ(r.parts.size(), kMultipartMaxParts);
}

} // namespace
} // namespace tolvi::api
