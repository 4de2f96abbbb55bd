/*
 * Turns a yaml-cpp exception into one line of Chinese text for the user. A table pairs the
 * library's message constants with translations, and the exception's bare message is looked up in
 * it; nesting that is too deep is recognised by exception type instead. The original text is
 * logged on each call, and an unlisted message still yields a general reason. The position goes in
 * front when the exception carries one.
 */
#include "core/config/yaml_error.h"

#include "core/logger/logger.h"

#include <yaml-cpp/depthguard.h>

#include <string_view>
#include <utility>

namespace tolvi {

std::string YamlErrorText(const YAML::Exception& e)
{
    // clang-format off
    static const std::pair<const char*, const char*> kReasons[] = {
        {YAML::ErrorMsg::EOF_IN_SCALAR, "引号中的文字没有结束, 文件就已结束"},
        {YAML::ErrorMsg::CHAR_IN_SCALAR, "文字中含有不允许的字符"},
        {YAML::ErrorMsg::DOC_IN_SCALAR, "文字中出现了文档分隔符"},
        {YAML::ErrorMsg::TAB_IN_INDENTATION, "缩进中含有制表符"},
        {YAML::ErrorMsg::FLOW_END, "多出了右括号"},
        {YAML::ErrorMsg::BLOCK_ENTRY, "列表项 (-) 的位置不对"},
        {YAML::ErrorMsg::MAP_KEY, "键的位置不对"},
        {YAML::ErrorMsg::MAP_VALUE, "冒号的位置不对, 或缩进不对"},
        {YAML::ErrorMsg::END_OF_MAP, "缩进不对, 键值没有正确结束"},
        {YAML::ErrorMsg::END_OF_MAP_FLOW, "花括号 { 没有闭合"},
        {YAML::ErrorMsg::END_OF_SEQ, "缩进不对, 列表没有正确结束"},
        {YAML::ErrorMsg::END_OF_SEQ_FLOW, "方括号 [ 没有闭合"},
        {YAML::ErrorMsg::UNKNOWN_TOKEN, "含有无法识别的内容"},
        {YAML::ErrorMsg::INVALID_ESCAPE, "含有无法识别的转义字符: "},
        {YAML::ErrorMsg::INVALID_UNICODE, "含有无效的 Unicode 字符: "},
        {YAML::ErrorMsg::INVALID_HEX, "转义字符的十六进制数有误"},
        {YAML::ErrorMsg::ALIAS_NOT_FOUND, "* 后缺少别名"},
        {YAML::ErrorMsg::ANCHOR_NOT_FOUND, "& 后缺少锚点名"},
        {YAML::ErrorMsg::CHAR_IN_ALIAS, "别名中含有不允许的字符"},
        {YAML::ErrorMsg::CHAR_IN_ANCHOR, "锚点名中含有不允许的字符"},
        {YAML::ErrorMsg::UNKNOWN_ANCHOR, "引用的锚点没有定义"},
        {YAML::ErrorMsg::MULTIPLE_TAGS, "一个值带有多个标签"},
        {YAML::ErrorMsg::MULTIPLE_ANCHORS, "一个值带有多个锚点"},
        {YAML::ErrorMsg::MULTIPLE_ALIASES, "一个值带有多个别名"},
        {YAML::ErrorMsg::ALIAS_CONTENT, "别名不能带有内容或标签"},
        {YAML::ErrorMsg::CHAR_IN_TAG_HANDLE, "标签写法有误"},
        {YAML::ErrorMsg::TAG_WITH_NO_SUFFIX, "标签写法有误"},
        {YAML::ErrorMsg::END_OF_VERBATIM_TAG, "标签写法有误"},
        {YAML::ErrorMsg::ZERO_INDENT_IN_BLOCK, "多行文字的缩进不能为 0"},
        {YAML::ErrorMsg::CHAR_IN_BLOCK, "多行文字的标记后含有不允许的字符"},
        {YAML::ErrorMsg::YAML_DIRECTIVE_ARGS, "YAML 版本声明有误"},
        {YAML::ErrorMsg::YAML_VERSION, "YAML 版本声明有误: "},
        {YAML::ErrorMsg::YAML_MAJOR_VERSION, "YAML 版本过高"},
        {YAML::ErrorMsg::REPEATED_YAML_DIRECTIVE, "YAML 版本声明重复"},
        {YAML::ErrorMsg::TAG_DIRECTIVE_ARGS, "标签声明有误"},
        {YAML::ErrorMsg::REPEATED_TAG_DIRECTIVE, "标签声明重复"},
    };
    // clang-format on
    std::string reason;
    // Setting the reason before the loop also keeps a table entry from replacing it.
    if (dynamic_cast<const YAML::DeepRecursion*>(&e) != nullptr) {
        reason = "嵌套层数过多";
    }
    for (const auto& [english, chinese] : kReasons) {
        const std::string_view known = english;
        // A few name what they found after a colon: that part stays.
        const bool withDetail = known.ends_with(": ");
        // Compares e.msg, since what() puts the position in front of the message. The first match
        // wins because reason must still be empty. An entry ending in ": " matches as a prefix and
        // the rest is appended, so "unknown escape character: q" ends in ": q" here too; its
        // translation needs the same ending.
        if (reason.empty() && (withDetail ? std::string_view(e.msg).starts_with(known) : e.msg == known)) {
            reason = chinese + (withDetail ? e.msg.substr(known.size()) : std::string());
        }
    }
    // Must run before the fallback fills reason: an empty reason is what marks a message as
    // unlisted.
    LogWarning(reason.empty() ? "unknown yaml-cpp error" : "yaml-cpp error", {{"text", e.what()}});
    if (reason.empty()) {
        reason = "格式有误";
    }
    if (e.mark.is_null()) {
        return reason;
    }
    return "第 " + std::to_string(e.mark.line + 1) + " 行第 " + std::to_string(e.mark.column + 1) +
           " 列: " + reason;
}

} // namespace tolvi
