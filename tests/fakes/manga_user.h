#pragma once

// The comic settings the pipeline and editor tests start from: the "栗糕" engine into "CHS", the
// stand-in's recognition thresholds, no translation memory, and the stored global style as a
// fresh install has it.

#include "core/config/user_config.h"

#include <string>

namespace tolvi::testkit {

inline UserConfig MangaTestUser(const std::string& language)
{
    UserConfig u;
    u.MangaTrans = "栗糕";
    u.MangaLanguage = language;
    u.MangaTransLanguage = "CHS";
    u.MangaFilterCharUse = true;
    u.MangaFilterCharCount = 1;
    u.MangaDetectScale = 1;
    u.MangaMergeThreshold = 1.0;
    u.MangaProbThreshold = 0.5;
    u.MangaShadowColorType = "自动识别";
    u.MangaFontType = "Noto_Sans_SC/NotoSansSC-Regular";
    u.MangaFontSize = 36;
    u.MangaAlignment = "自动";
    u.MangaTextLineHeight = 1.0;
    u.MangaTextSpacing = 1.0;
    u.MangaLayoutMethodHor = "middle";
    u.MangaLayoutMethodVer = "middle";
    u.TransHistoryUse = false;
    return u;
}

} // namespace tolvi::testkit
