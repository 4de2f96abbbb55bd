#pragma once

// The rules of the comic text styles that need no widget: how the stored global style is stamped
// on a text block at typesetting, and how the style templates of the local settings are added,
// overwritten and deleted.
//
//   const UserConfig style = GlobalUserConfig.Snapshot();   // once per typesetting step
//   for (MangaTextBlock& block : blocks) ApplyGlobalStyle(block, style);
//
//   if (std::string why = TemplateNameRefusal(StyleTemplates(), name); !why.empty()) ...
//   AddStyleTemplate(TemplateFromGlobalStyle(GlobalUserConfig.Snapshot(), name));

#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/model/manga_records.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi::manga {

// The outline colour rules, in box order.
inline constexpr std::array<const char*, 4> kShadowColorTypes = {"自动识别", "固定颜色", "字体色相反",
                                                                 "字体色极端色"};
// The writing directions, in box order.
inline constexpr std::array<const char*, 3> kAlignments = {"自动", "竖向", "横向"};
// The layouts by button id 0, 1, 2.
inline constexpr std::array<const char*, 3> kLayouts = {"start", "middle", "end"};

// "#RRGGBB" as red, green, blue; nothing for any other text.
std::optional<std::array<int, 3>> ParseHexColor(std::string_view text);
// The button id of a layout: "start" 0, "end" 2, anything else 1.
int LayoutId(std::string_view layout);

// The outline colour a rule gives a block with text colour `font` and recognised outline `bg`;
// `fixedBg` is the stored outline colour of "固定颜色" (ignored when it does not parse).
std::vector<int> OutlineColour(std::string_view rule, const std::vector<int>& font,
                               const std::vector<int>& bg, std::string_view fixedBg);

// Stamps the stored global style on one block.
void ApplyGlobalStyle(MangaTextBlock& block, const UserConfig& style);

// The template list of the local settings (a copy).
std::vector<MangaStyleTemplate> StyleTemplates();

// Why a new template named `name` (already trimmed) is refused: "模版名字不能为空",
// "模板数不能超过10", "重复的模版名称", or "" when it may be added.
std::string TemplateNameRefusal(const std::vector<MangaStyleTemplate>& list, const std::string& name);

// The template the global style makes, named `name`.
MangaStyleTemplate TemplateFromGlobalStyle(const UserConfig& style, const std::string& name);

// The list operations. Each changes the local settings under their lock and then saves them (a
// failed save is logged; the change stays in memory). Add re-checks the name rules and returns the
// refusal text, or "" when the template was appended. Modify keeps the stored Name and BgColorUse;
// an empty layout in `values` keeps the stored one. Modify and Delete return false for a row
// outside the list.
std::string AddStyleTemplate(const MangaStyleTemplate& tpl);
bool ModifyStyleTemplate(int row, const MangaStyleTemplate& values);
bool DeleteStyleTemplate(int row);

} // namespace tolvi::manga
