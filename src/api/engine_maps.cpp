/*
 * Translates between the system and the engines: language codes into request values, and engine
 * errors into texts for the user. Coded errors are looked up by exact key, and a miss falls back
 * to a text built from what the engine sent. Chat-model errors have no such key, so their messages
 * are searched for known fragments and then tried against ErrorPattern, a small matcher that knows
 * only "." and ".+?". The tables are filled during static initialisation and only read afterwards,
 * so initialisers of globals in other files can't count on them.
 */
#include "api/engine_maps.h"

#include <algorithm>
#include <fmt/format.h>

namespace tolvi {

// Each map: system code → the value the engine's request carries for that target language.
const TextMap AliyunLanguageMap = {
    {"JAP", "ja"}, {"ENG", "en"}, {"KOR", "ko"}, {"CHS", "zh"}, {"TC", "zh-tw"}, {"RU", "ru"},
};
// The language maps share the same six keys, so a new language needs a row in each. Values can't
// be copied between them: TC is "cht" here, but "zh-tw", "zh-Hant" or "zh-CHT" in others.
const TextMap BaiduLanguageMap = {
    {"JAP", "jp"}, {"ENG", "en"}, {"KOR", "kor"}, {"CHS", "zh"}, {"TC", "cht"}, {"RU", "ru"},
};
// The value carries a direction, not just a target: the source side is "auto" in each row.
const TextMap CaiyunLanguageMap = {
    {"JAP", "auto2ja"}, {"ENG", "auto2en"},     {"KOR", "auto2ko"},
    {"CHS", "auto2zh"}, {"TC", "auto2zh-Hant"}, {"RU", "auto2ru"},
};
const TextMap HuoshanLanguageMap = {
    {"JAP", "ja"}, {"ENG", "en"}, {"KOR", "ko"}, {"CHS", "zh"}, {"TC", "zh-Hant"}, {"RU", "ru"},
};
const TextMap MicrosoftLanguageMap = {
    {"JAP", "ja"}, {"ENG", "en"}, {"KOR", "ko"}, {"CHS", "zh-CN"}, {"TC", "zh-TW"}, {"RU", "ru"},
};
const TextMap TencentLanguageMap = {
    {"JAP", "ja"}, {"ENG", "en"}, {"KOR", "ko"}, {"CHS", "zh"}, {"TC", "zh-TW"}, {"RU", "ru"},
};
const TextMap XiaoniuLanguageMap = {
    {"JAP", "ja"}, {"ENG", "en"}, {"KOR", "ko"}, {"CHS", "zh"}, {"TC", "cht"}, {"RU", "ru"},
};
const TextMap YoudaoLanguageMap = {
    {"JAP", "ja"}, {"ENG", "en"}, {"KOR", "ko"}, {"CHS", "zh-CHS"}, {"TC", "zh-CHT"}, {"RU", "ru"},
};
// Holds the languages' Chinese names in place of codes.
const TextMap LLMLanguageNameMap = {
    {"JAP", "日语"},     {"ENG", "英语"},    {"KOR", "韩语"},
    {"CHS", "简体中文"}, {"TC", "繁体中文"}, {"RU", "俄语"},
};

// The result points into the map's own string, so it lasts only as long as the map and must not be
// taken from a temporary one. An unknown code gives an empty view, which the caller has to check
// before sending it.
std::string_view LanguageValue(const TextMap& map, std::string_view code)
{
    const auto it = map.find(code);
    return it == map.end() ? std::string_view() : std::string_view(it->second);
}

const TextMap BaiduNLPErrorCodeMap = {
    {"52001", "请求超时, 请重试"},
    {"52002", "系统错误, 请重试"},
    {"52003", "APPID 或 密钥 不正确"},
    {"54001", "APPID 或 密钥 不正确"},
    {"54003", "访问频率受限, 请降低您的调用频率，或进行身份认证后切换为高级版/尊享版"},
    {"54004", "账户余额不足"},
    {"54005", "长query请求频繁, 请降低长query的发送频率，3s后再试"},
    {"58000", "客户端IP非法, 注册时错误填入服务器地址, 请前往开发者信息-基本信息修改, 服务器地址必须为空"},
    {"58002", "服务当前已关闭, 请前往管理控制台开启服务"},
    {"58003", "该IP将被封禁当日请求权限，次日解封"},
    {"90107", "认证未通过或未生效"},
};

// Keyed by number, unlike the other code tables. There is no row for 0, which HuoshanErrorMessage
// relies on to fall through to the textual code.
const std::map<int, std::string> HuoshanErrorCodeMap = {
    {100001, "Undefined Internal Error. Pls Contact With Admin."},
    {100002, "关键参数缺失，例如Action, Version参数"},
    {100003, "缺少身份认证的必要信息，例如Auth信息"},
    {100004, "缺少请求必要信息，例如：Accesskey，service，region等"},
    {100005, "缺少签名结果"},
    {100006, "请求过期或请求的签名时间来自未来"},
    {100007, "请求的服务不存在"},
    {100008, "请求接口不存在"},
    {100009, "请求的AK不合法"},
    {100010, "签名结果不正确"},
    {100011, "使用service aksk访问请求，仅能访问自己的接口和公共服务的接口。公共服务例如：iam"},
    {100012, "子用户请求缺少权限（默认是deny的）"},
    {100013, "子用户拥有的权限不支持当前操作"},
    {100014, "业务服务存在故障，这里的业务一般指具体的imagex、vod。故障不来自TOP"},
    {100015, "业务服务连接不上，这里的业务一般指具体的imagex、vod。"},
    {100016, "内部服务执行超时，请查看服务在TOP上配置的超时时间。"},
    {100017, "Service aksk请求内部服务时缺少了账号信息"},
    {100018, "请求过于频繁，超出了基本限速"},
    {100019, "处于熔断状态的服务暂时不可访问，稍后重试"},
    {100020, "Http method不合法"},
    {100021, "请求需要验证Project的权限，当前Project权限验证不合法"},
};

// The keys have to stay texts: as numbers "000000" and "000001" would lose their leading zeros.
const TextMap XIAONIU_ERROR_CODE_MAP = {
    {"10000", "输入为空"},
    {"10001", "请求频繁，超出QPS限制"},
    {"10003", "请求字符串长度超过限制"},
    {"10005", "源语编码有问题，非UTF-8"},
    {"13001", "字符流量不足或者没有访问权限"},
    {"13002", "apikey参数不可以是空"},
    {"13003", "内容过滤异常"},
    {"13007", "语言不支持"},
    {"13008", "请求处理超时"},
    {"14001", "分句异常"},
    {"14002", "分词异常"},
    {"14003", "后处理异常"},
    {"14004", "对齐失败，不能够返回正确的对应关系"},
    {"000000", "请求参数有误，请检查参数"},
    {"000001", "Content-Type不支持【multipart/form-data】"},
};

const TextMap YOUDAO_ERROR_CODE_MAP = {
    {"101", "缺少必填的参数"},
    {"102", "不支持的语言类型"},
    {"103", "翻译文本过长"},
    {"104", "不支持的API类型"},
    {"105", "不支持的签名类型"},
    {"106", "不支持的响应类型"},
    {"107", "不支持的传输加密类型"},
    {"108", "appKey无效"},
    {"109", "batchLog格式不正确"},
    {"110", "无相关服务的有效实例"},
    {"111", "开发者账号无效"},
    {"201", "解密失败，可能为DES,BASE64,URLDecode的错误"},
    {"202", "签名检验失败"},
    {"203", "访问IP地址不在可访问IP列表"},
    {"205", "请求的接口与应用的平台类型不一致"},
    {"206", "因为时间戳无效导致签名错误"},
    {"207", "重放请求"},
    {"301", "辞典查询失败"},
    {"302", "翻译查询失败"},
    {"303", "服务端的其他异常"},
    {"401", "账户已经欠费，请进行账户充值"},
    {"411", "访问频率受限,请稍后访问"},
    {"412", "长请求过于频繁，请稍后访问"},
    {"413", "账户已经欠费停"},
    {"414", "账户已经欠费停"},
    {"415", "账户已经欠费停"},
    {"416", "账户已经欠费停"},
    {"420", "账户已经欠费停"},
    {"430", "账户已经欠费停"},
    {"436", "账户已经欠费停"},
    {"501", "词典查询失败"},
    {"502", "词典查询失败"},
    {"503", "词典查询失败"},
    {"504", "词典查询失败"},
};

const TextMap CaiyunNLPErrorCodeMap = {
    {"Invalid token", "无效的令牌"},
};

namespace {

// The caller builds the fallback before the lookup, even when the table has the code. The result
// is a string of its own, so changing it leaves the table alone.
std::string CodeOrFallback(const TextMap& table, std::string_view code, std::string fallback)
{
    const auto it = table.find(code);
    return it == table.end() ? std::move(fallback) : it->second;
}

} // namespace

std::string BaiduNLPErrorMessage(std::string_view error_code, std::string_view error_msg)
{
    return CodeOrFallback(BaiduNLPErrorCodeMap, error_code, fmt::format("{}-{}", error_code, error_msg));
}

std::string XiaoniuErrorMessage(std::string_view error_code, std::string_view error_msg)
{
    return CodeOrFallback(XIAONIU_ERROR_CODE_MAP, error_code, fmt::format("{}-{}", error_code, error_msg));
}

std::string YoudaoErrorMessage(std::string_view error_code)
{
    return CodeOrFallback(YOUDAO_ERROR_CODE_MAP, error_code, fmt::format("errorCode-{}", error_code));
}

// The number is tried first: 100010 gives its table row. An unlisted 100099 with message "x" gives
// "100099-x". Only 0, the value FieldInt gives for a missing field, lets the textual code in, as
// in "SomeCode-x".
std::string HuoshanErrorMessage(int code_n, std::string_view code, std::string_view message)
{
    if (const auto it = HuoshanErrorCodeMap.find(code_n); it != HuoshanErrorCodeMap.end()) {
        return it->second;
    }
    if (code_n != 0) {
        return fmt::format("{}-{}", code_n, message);
    }
    return fmt::format("{}-{}", code, message);
}

// The whole message is the key, so a longer message that merely contains "Invalid token" comes
// back unchanged.
std::string CaiyunErrorMessage(std::string_view message)
{
    return CodeOrFallback(CaiyunNLPErrorCodeMap, message, std::string(message));
}

// Keys are case-sensitive fragments looked for anywhere in the message, and the first row that
// fits wins, so order matters when rows overlap.
const std::vector<ChatGPTErrorRow> ChatGPTErrorCodeMap = {
    {"Rate limit reached", "请求次数超限制, 请稍后重试, 或使用不带次数限制的密钥"},
    {"You can find your API key", "无效的密钥, 请检查密钥是否正确"},
    {"You exceeded your current quota", "账户额度已耗尽, 请检查账户确保有额度后重试"},
    {"Invalid URL", "请求失败, 无效的API接口地址, 请检查API接口地址是否正确"},
    {"deactivated account", "账户已被停用, 请检查账户是否被封禁"},
};

// A row applies by its pattern or, for a transport failure, by its kinds; one without kinds can
// match by text alone. The proxy row must stay ahead of the dial row: "Post x: proxyconnect tcp:
// dial tcp y" fits both patterns and would otherwise be reported as a plain connection failure.
const std::vector<ChatGPTErrorRegexpRow> ChatGPTErrorRegexp = {
    {ErrorPattern("Post .+? proxyconnect tcp"),
     "代理访问错误, 请检查是否有开启代理, 且代理地址正确",
     {ErrorKind::ProxyConnect}},
    {ErrorPattern("Post .+? dial tcp"),
     "网络连接错误, 无法访问到API地址",
     {ErrorKind::Connect, ErrorKind::Resolve}},
    {ErrorPattern("Client.Timeout"), "翻译超时, 如有挂载代理, 请检查代理稳定性后重试", {ErrorKind::Timeout}},
    {ErrorPattern("The model .+? does not exist"), "错误的模型, 该模型不存在", {}},
};

namespace {

bool IsContinuation(unsigned char c)
{
    // UTF-8 continuation bytes have the form 10xxxxxx.
    return (c & 0xC0) == 0x80;
}

// Bytes of the character at `i`: a lead byte with its continuation bytes, or one stray byte.
size_t CharLength(std::string_view text, size_t i)
{
    const auto c = static_cast<unsigned char>(text[i]);
    // The lead byte announces the length, so 0xE8 asks for 3 bytes. The loop below takes fewer
    // when the text ends or another character begins, so cut-off or broken UTF-8 is never read
    // past its end. `i` must be inside the text.
    const size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    size_t len = 1;
    while (len < want && i + len < text.size() && IsContinuation(static_cast<unsigned char>(text[i + len]))) {
        ++len;
    }
    return len;
}

// End of `piece` matched at `i`, or npos.
size_t MatchPieceAt(std::string_view piece, std::string_view text, size_t i)
{
    // Literals are compared byte by byte, while "." takes one whole character, three bytes for a
    // typical Chinese one, and refuses a line break. An empty piece matches at once and returns
    // `i`.
    for (const char p : piece) {
        if (i >= text.size()) {
            return std::string_view::npos;
        }
        if (p == '.') {
            if (text[i] == '\n') {
                return std::string_view::npos;
            }
            i += CharLength(text, i);
        } else if (text[i] != p) {
            return std::string_view::npos;
        } else {
            ++i;
        }
    }
    return i;
}

bool IsBoundary(std::string_view text, size_t i)
{
    return i >= text.size() || !IsContinuation(static_cast<unsigned char>(text[i]));
}

} // namespace

// Cuts the pattern at each ".+?": "Post .+? dial tcp" becomes "Post " and " dial tcp". n runs give
// n + 1 pieces, so there is at least one and Matches can take the front without a check. It reads
// m_pattern because the parameter has been moved from.
ErrorPattern::ErrorPattern(std::string pattern) : m_pattern(std::move(pattern))
{
    static constexpr std::string_view lazy_run = ".+?";
    std::string_view rest = m_pattern;
    for (;;) {
        const auto at = rest.find(lazy_run);
        m_pieces.emplace_back(rest.substr(0, at));
        if (at == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(at + lazy_run.size());
    }
}

// Searches the whole text, not just its beginning. With "Post .+? dial tcp" on "Post x: dial tcp",
// the first piece ends at 5, the run takes "x:" and the second piece fits at 7.
bool ErrorPattern::Matches(std::string_view text) const
{
    size_t start = 0;
    while (start <= text.size()) {
        if (!IsBoundary(text, start)) {
            ++start;
            continue;
        }
        size_t end = MatchPieceAt(m_pieces.front(), text, start);
        if (end == std::string_view::npos) {
            ++start;
            continue;
        }
        // Each later piece goes at its earliest place after a non-empty run without a line break;
        // the earliest place leaves the most room for the pieces after it.
        bool placed_all = true;
        size_t stop = 0;
        for (size_t k = 1; k < m_pieces.size() && placed_all; ++k) {
            size_t found = std::string_view::npos;
            // Starting one past `end` makes the run non-empty, and the boundary test keeps it from
            // ending inside a character. text[q - 1] is the run's last byte, so a line break there
            // ends the search.
            size_t q = end + 1;
            for (; q <= text.size() && text[q - 1] != '\n'; ++q) {
                if (IsBoundary(text, q)) {
                    found = MatchPieceAt(m_pieces[k], text, q);
                    if (found != std::string_view::npos) {
                        break;
                    }
                }
            }
            if (found == std::string_view::npos) {
                placed_all = false;
                // After a line break `q` is the first position of the next line; otherwise it lies
                // beyond the text.
                stop = q;
            } else {
                end = found;
            }
        }
        if (placed_all) {
            return true;
        }
        // A later start on the same line would search a part of the same failed range.
        if (stop >= text.size()) {
            return false;
        }
        // In "Post a\nPost b: dial tcp" the first try stops at 7, and the search resumes there, on
        // the second line. Without the jump, a line with many "Post " would be scanned again from
        // each of them.
        start = std::max(start + 1, stop);
    }
    return false;
}

// Fragments are tried before patterns, and a hit replaces the message entirely. Only a text is at
// hand here, so the rows' kinds play no part.
std::string ChatGPTReplyErrorMessage(std::string_view message)
{
    for (const auto& row : ChatGPTErrorCodeMap) {
        if (message.find(row.key) != std::string_view::npos) {
            return row.message;
        }
    }
    for (const auto& row : ChatGPTErrorRegexp) {
        if (row.pattern.Matches(message)) {
            return row.message;
        }
    }
    return std::string(message);
}

// Unlike the reply's version, this keeps the original text behind the row's message. Rows are
// tried in order and either test is enough, so a Timeout failure whose text fits the dial pattern
// gets the connection message. TimeoutRewritten is in no row's kinds and can match by text alone.
Error ChatGPTTransportError(const Error& failure)
{
    if (!failure) {
        return failure;
    }
    for (const auto& row : ChatGPTErrorRegexp) {
        const bool by_kind = std::find(row.kinds.begin(), row.kinds.end(), failure.Kind()) != row.kinds.end();
        if (by_kind || row.pattern.Matches(failure.Text())) {
            return failure.WithText(row.message + ": " + failure.Text());
        }
    }
    return failure;
}

} // namespace tolvi
