/*
 * Pins the tables and functions that turn vendor codes, replies and transport failures into text
 * for the user. The first two tests look up single values and check the fallback for inputs
 * without a row. The third fixes what the wildcard matcher accepts, and the chat tests then show
 * such patterns at work together with a substring table, where the order of rows decides between
 * two that fit. Nothing here needs a server: inputs are literal strings or hand-built errors.
 */
#include "api/engine_maps.h"

#include <gtest/gtest.h>

using namespace tolvi;

TEST(EngineMaps, TargetLanguageLookups)
{
    // Every engine gets its traditional-Chinese code for TC, Aliyun's being "zh-tw".
    EXPECT_EQ(LanguageValue(AliyunLanguageMap, "TC"), "zh-tw");
    // The LLM table is not in this list; it holds language names for people, such as "简体中文", and
    // gets its own check below.
    const TextMap* others[] = {&AliyunLanguageMap,  &BaiduLanguageMap,     &CaiyunLanguageMap,
                               &HuoshanLanguageMap, &MicrosoftLanguageMap, &TencentLanguageMap,
                               &XiaoniuLanguageMap, &YoudaoLanguageMap};
    for (const TextMap* map : others) {
        // Were the two values equal, a request for traditional Chinese could not be told from one
        // for simplified.
        EXPECT_NE(LanguageValue(*map, "TC"), LanguageValue(*map, "CHS"));
        EXPECT_EQ(LanguageValue(*map, ""), "");
        EXPECT_EQ(LanguageValue(*map, "auto"), "");
    }
    // Caiyun's value names a direction, source and target in one, so it is more than a bare
    // language code.
    EXPECT_EQ(LanguageValue(CaiyunLanguageMap, "TC"), "auto2zh-Hant");
    EXPECT_EQ(LanguageValue(LLMLanguageNameMap, "CHS"), "简体中文");
}

TEST(EngineMaps, EngineCodeLookupRules)
{
    EXPECT_EQ(BaiduNLPErrorMessage("58002", "SERVICE CLOSED"), "服务当前已关闭, 请前往管理控制台开启服务");
    // The differing messages "x" and "y" matter: a code with a row ignores the vendor's message,
    // while the fallback would give "52003-x" and "54001-y".
    EXPECT_EQ(BaiduNLPErrorMessage("52003", "x"), BaiduNLPErrorMessage("54001", "y"));
    EXPECT_EQ(BaiduNLPErrorMessage("99999", "Unknown"), "99999-Unknown");
    EXPECT_EQ(XiaoniuErrorMessage("000001", ""), "Content-Type不支持【multipart/form-data】");
    EXPECT_EQ(XiaoniuErrorMessage("1", "bad"), "1-bad");

    // The codes are listed singly because they form no range: 417 lies between 416 and 420 yet
    // must reach the fallback checked below.
    for (const char* code : {"413", "414", "415", "416", "420", "430", "436"}) {
        EXPECT_EQ(YoudaoErrorMessage(code), "账户已经欠费停") << code;
    }
    for (const char* code : {"501", "502", "503", "504"}) {
        EXPECT_EQ(YoudaoErrorMessage(code), "词典查询失败") << code;
    }
    // This text differs from that of 501 to 504 in its first character, 辞 against 词, so the rows
    // cannot be merged.
    EXPECT_EQ(YoudaoErrorMessage("301"), "辞典查询失败");
    EXPECT_EQ(YoudaoErrorMessage("417"), "errorCode-417");

    // With the number 0 the textual code leads the fallback. With -1 the number leads and "X" is
    // dropped.
    EXPECT_EQ(HuoshanErrorMessage(0, "InvalidParameter", "bad text"), "InvalidParameter-bad text");
    EXPECT_EQ(HuoshanErrorMessage(100009, "InvalidAccessKey", "AK"), "请求的AK不合法");
    EXPECT_EQ(HuoshanErrorMessage(-1, "X", "gone"), "-1-gone");

    // The message must equal the row's key as a whole; a longer one that merely starts with it
    // comes back unchanged.
    EXPECT_EQ(CaiyunErrorMessage("Invalid token"), "无效的令牌");
    EXPECT_EQ(CaiyunErrorMessage("Invalid token: expired"), "Invalid token: expired");
}

TEST(EngineMaps, ErrorPatternsMatchAnywhereWithinOneLine)
{
    // A dot stands for one character, not one byte: \xe4\xb8\xad is a single UTF-8 character of
    // three bytes, so a matcher stepping by bytes would fail the last "Client.Timeout" row.
    const std::pair<const char*, const char*> matching[] = {
        {"Post .+? dial tcp", R"(Post "https://api.test/v1": dial tcp 10.0.0.1:443: connect: refused)"},
        {"Post .+? dial tcp", "x Post \xe4\xb8\xad dial tcp"},
        {"Client.Timeout", "(Client.Timeout exceeded while awaiting headers)"},
        {"Client.Timeout", "Client Timeout"},
        {"Client.Timeout", "Client\xe4\xb8\xadTimeout"},
        {"The model .+? does not exist", "The model `gpt-9` does not exist or you do not have access"},
    };
    for (const auto& [pattern, text] : matching) {
        EXPECT_TRUE(ErrorPattern(pattern).Matches(text)) << pattern << " / " << text;
    }
    // In the first row both spaces are taken by the literal parts of the pattern, which leaves
    // nothing for the run between them.
    const std::pair<const char*, const char*> not_matching[] = {
        {"Post .+? dial tcp", "Post  dial tcp"},         // the run needs a character
        {"Post .+? dial tcp", "Post \"u\":\n dial tcp"}, // and never crosses a line break
        {"Post .+? dial tcp", "dial tcp Post x"},
        {"Client.Timeout", "Client\nTimeout"},
        {"Client.Timeout", "ClientTimeout"},
        {"The model .+? does not exist", "The model does not exist"},
    };
    for (const auto& [pattern, text] : not_matching) {
        EXPECT_FALSE(ErrorPattern(pattern).Matches(text)) << pattern << " / " << text;
    }
    // A later match after a failed line still counts.
    EXPECT_TRUE(ErrorPattern("Post .+? dial tcp").Matches("Post a\nPost b\nPost c dial tcp"));
}

TEST(EngineMaps, ChatReplyErrorsTakeTheFirstMatchingRow)
{
    // A matching row replaces the whole message, and a message without a match is returned as it
    // came. The transport test below differs: there the original text is kept after the
    // explanation.
    const std::pair<const char*, const char*> cases[] = {
        {"Rate limit reached for gpt-4 in organization org-1",
         "请求次数超限制, 请稍后重试, 或使用不带次数限制的密钥"},
        {"Incorrect API key provided. You can find your API key at https://x",
         "无效的密钥, 请检查密钥是否正确"},
        // Both the substring table and a pattern fit: the substring table is tried first.
        {"The model m does not exist. Rate limit reached",
         "请求次数超限制, 请稍后重试, 或使用不带次数限制的密钥"},
        {"The model `llama-9` does not exist", "错误的模型, 该模型不存在"},
        {"something else went wrong", "something else went wrong"},
    };
    for (const auto& [message, want] : cases) {
        EXPECT_EQ(ChatGPTReplyErrorMessage(message), want) << message;
    }
}

TEST(EngineMaps, ChatTransportErrorsAreClassedByKindThenText)
{
    struct Case {
        Error failure;
        std::string want;
    };
    const std::string timeout = "Operation timed out after 30000 milliseconds";
    // A rewritten timeout is already readable and gets no prefix, unlike a raw one. For status
    // failures the text decides: the 404 body fits the model pattern, while the bare 500 fits no
    // row and stays unchanged.
    const Case cases[] = {
        {Error(timeout, ErrorKind::Timeout), "翻译超时, 如有挂载代理, 请检查代理稳定性后重试: " + timeout},
        {Error("调用超时, 请尝试重试", ErrorKind::TimeoutRewritten), "调用超时, 请尝试重试"},
        {Error("Failed to connect to 127.0.0.1 port 9", ErrorKind::Connect),
         "网络连接错误, 无法访问到API地址: Failed to connect to 127.0.0.1 port 9"},
        {Error("Could not resolve host: api.test", ErrorKind::Resolve),
         "网络连接错误, 无法访问到API地址: Could not resolve host: api.test"},
        // A proxy failure that also reads like a failed dial: the proxy row comes first.
        {Error("Post \"u\": proxyconnect tcp: dial tcp 127.0.0.1:8:", ErrorKind::ProxyConnect),
         "代理访问错误, 请检查是否有开启代理, 且代理地址正确: Post \"u\": proxyconnect tcp: dial tcp "
         "127.0.0.1:8:"},
        {Error("错误的响应码: 404; body: {\"error\":\"The model `x` does not exist\"}", ErrorKind::Status,
               404),
         "错误的模型, 该模型不存在: 错误的响应码: 404; body: {\"error\":\"The model `x` does not exist\"}"},
        {Error("错误的响应码: 500", ErrorKind::Status, 500), "错误的响应码: 500"},
    };
    for (const auto& c : cases) {
        const Error out = ChatGPTTransportError(c.failure);
        EXPECT_EQ(out.Text(), c.want) << c.failure.Text();
        // Only the text may change. Kind and status have to survive so that code further up can
        // still branch on them.
        EXPECT_EQ(out.Kind(), c.failure.Kind());
        EXPECT_EQ(out.HttpStatus(), c.failure.HttpStatus());
    }
    // A default Error means no failure, and the mapping must not turn it into one.
    EXPECT_FALSE(ChatGPTTransportError(Error()));
}
