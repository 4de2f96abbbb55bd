/*
 * Pins the JSON text that the record types write and accept, through EncodeJsonRecord and
 * DecodeJsonRecord alone, with no server involved. Encoding is compared as exact text or searched
 * for exact fragments, so key spelling and order are part of the contract. Decoding fills a record
 * that already exists, so a field the reply leaves out keeps its earlier value. Both directions
 * meet in the manga test, which encodes a request and decodes it again.
 */
#include "core/model/local_engine_records.h"
#include "core/model/manga_records.h"
#include "core/model/zelquorn_account_records.h"
#include "core/model/zelquorn_ocr_records.h"

#include <gtest/gtest.h>

namespace tolvi {
namespace {

TEST(WireRecords, RequestsCarryEveryKeyInFieldOrder)
{
    TolviLoginRequest login;
    login.User = "alice";
    login.Password = "p";
    EXPECT_EQ(EncodeJsonRecord(login),
              R"({"User":"alice","Password":"p","Mobile":"","CodeKey":"","Identifier":"","Type":0})");

    EXPECT_EQ(EncodeJsonRecord(TolviUserDelAccountRequest{}),
              R"({"Email":"","Mobile":"","CodeKey":"","Identifier":""})");

    ZelquornNLPRequest nlp;
    nlp.Token = "t";
    nlp.Texts = {"a", ""};
    // Filter is set here yet has no key in the expected text: encoding leaves it out. The empty
    // second text keeps its place in the array.
    nlp.Filter = {{"x", "y", "固定翻译"}};
    EXPECT_EQ(EncodeJsonRecord(nlp), R"({"token":"t","texts":["a",""],"from":"","to":""})");
}

TEST(WireRecords, RepliesDecodeLeniently)
{
    TolviLoginResponse reply;
    // Filled before decoding, so that a field left alone can be told from one reset to empty.
    reply.Result.Email = "kept@example.test";
    const Error err = DecodeJsonRecord(
        R"({"Code":0,"Unknown":{"x":1},"Result":{"User":"alice","Token":"tk","Mobile":null},"Message":"ok"})",
        reply);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_EQ(reply.Code, 0);
    EXPECT_EQ(reply.Result.User, "alice");
    EXPECT_EQ(reply.Result.Token, "tk");
    EXPECT_EQ(reply.Result.Email, "kept@example.test"); // missing key: field unchanged
    EXPECT_EQ(reply.Result.Mobile, "");                 // null: field unchanged
    EXPECT_EQ(reply.Message, "ok");
}

TEST(WireRecords, UndecodableRepliesAreDecodeErrors)
{
    // One input for each kind of failure: not JSON, an array at the top, a string where a number
    // belongs, an array where an object belongs, and an empty body.
    for (const char* text : {"<html>busy</html>", "[1,2]", R"({"Code":"zero"})", R"({"Result":[]})", ""}) {
        TolviLoginResponse reply;
        const Error err = DecodeJsonRecord(text, reply);
        EXPECT_TRUE(err) << text;
        EXPECT_EQ(err.Kind(), ErrorKind::Decode) << text;
    }
}

TEST(WireRecords, MangaRecordsRoundTripWithSnakeCaseKeys)
{
    MangaTextBlock block;
    block.BlockCoordinate = {{1, 2}, {3, 2}, {3, 4}, {1, 4}};
    block.Coordinate = {block.BlockCoordinate};
    block.IsVertical = true;
    block.TextSize = 36;
    block.Texts = {"こんにちは"};
    block.ForegroundColor = {0, 0, 0};
    block.BackgroundColor = {255, 255, 255};
    block.ShadowSize = 1.5;
    block.FontSelector = "SourceHanSans";
    block.LayoutMethodHor = "middle";
    block.FontWeight = 400;

    MangaRdrRequest rdr;
    rdr.Token = "t";
    rdr.TranslatedText = {"你好"};
    rdr.TextBlock = {block};
    // One selector holding one font. On the wire the font name becomes a key with a null value,
    // not an array element.
    rdr.FontSelector = {{{"SourceHanSans"}}};
    const std::string text = EncodeJsonRecord(rdr);
    // Spelling is checked in the text itself, because the round trip below would also pass with a
    // wrong key that both directions share.
    EXPECT_NE(text.find(R"("font_selector":[{"SourceHanSans":null}])"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("block_coordinate":{"upper_left":[1,2],"upper_right":[3,2])"), std::string::npos)
        << text;

    MangaRdrRequest back;
    ASSERT_FALSE(DecodeJsonRecord(text, back));
    EXPECT_EQ(back.TextBlock, rdr.TextBlock);
    EXPECT_EQ(back.FontSelector, rdr.FontSelector);
    EXPECT_EQ(back.TranslatedText, rdr.TranslatedText);

    // A padded (null) selector entry reads as an entry without fonts.
    ASSERT_FALSE(DecodeJsonRecord(R"({"font_selector":[null,{"A":null,"B":null}]})", back));
    // The record still held one selector from the round trip, so a size of 2 also shows that
    // decoding replaces the list: appending would give 3.
    ASSERT_EQ(back.FontSelector.size(), 2u);
    EXPECT_TRUE(back.FontSelector[0].Fonts.empty());
    EXPECT_EQ(back.FontSelector[1].Fonts, (std::vector<std::string>{"A", "B"}));
}

TEST(WireRecords, LocalEngineRepliesKeepTheirOwnSpelling)
{
    OfflineOCRResponse ocr;
    ASSERT_FALSE(DecodeJsonRecord(
        R"({"Code":0,"RequestId":"r1","Data":[{"Words":"a","Score":0.5,"Coordinate":{"UpperLeft":[1.5,2]}}]})",
        ocr));
    EXPECT_EQ(ocr.RequestId, "r1");
    ASSERT_EQ(ocr.Data.size(), 1u);
    EXPECT_EQ(ocr.Data[0].Coordinate.UpperLeft, (std::vector<double>{1.5, 2}));

    // This reply spells its key RequestID, where the one above has RequestId. The two differ only
    // in case, so the records cannot share one spelling.
    MangaPPCSetTokenResponse ppc;
    ASSERT_FALSE(DecodeJsonRecord(R"({"Code":0,"RequestID":"r2","Data":"ok"})", ppc));
    EXPECT_EQ(ppc.RequestID, "r2");
    EXPECT_EQ(ppc.Data, "ok");
}

} // namespace
} // namespace tolvi
