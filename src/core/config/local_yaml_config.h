#pragma once

// The local settings of this installation, kept in ./config/config.yaml: the last user's login
// data and tokens, the four screen ranges, the translation window's place, the start commands of
// the local engine programs, the comic folders, the manga style templates, first-use flags, the
// kept working mode and the program version.
//
// Read once at start-up with ReadLocalYamlConfig; after that every module reads and changes the
// process-wide record through GlobalLocalYamlConfig (see config_store.h) and persists it with
// SaveLocalYamlConfig, which always writes the whole record:
//
//   const std::string token = GlobalLocalYamlConfig.Read([](const auto& c) { return c.UserToken; });
//   GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) { c.ModeKeepChoose = "manga"; });
//   SaveLocalYamlConfig();   // a failure is logged and told to the user by the save itself

#include "core/config/config_store.h"
#include "core/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tolvi {

// A screen rectangle in pixels.
struct Range {
    int64_t H = 0;
    int64_t W = 0;
    int64_t X = 0;
    int64_t Y = 0;

    bool operator==(const Range&) const = default;
};

// The translation window's stored place and width.
struct Coordinate {
    int64_t X = 0;
    int64_t Y = 0;
    int64_t W = 0;

    bool operator==(const Coordinate&) const = default;
};

// One named text style of the manga workbench.
struct MangaStyleTemplate {
    std::string Name;
    std::string FontType;     // font file name without extension under the renderer's fonts
    bool FontSizeUse = false; // use FontSize instead of the automatic size
    int64_t FontSize = 0;
    bool FontColorUse = false;   // use FontColor instead of the detected colour
    std::string FontColor;       // "#RRGGBB"
    double ShadowSize = 0;       // outline width
    bool BgColorUse = false;     // use ShadowColor for the outline
    std::string ShadowColorType; // "自动识别", "固定颜色", "字体色相反" or "字体色极端色"
    std::string ShadowColor;     // "#RRGGBB"
    std::string Alignment;       // "自动", "竖向" or "横向"
    double TextLineHeight = 0;
    double TextSpacing = 0;
    std::string LayoutHor; // "start", "middle" or "end"
    std::string LayoutVer; // "start", "middle" or "end"
    bool FontBold = false;

    bool operator==(const MangaStyleTemplate&) const = default;
};

// The most templates the workbench keeps.
inline constexpr size_t kMaxMangaStyleTemplates = 10;

struct LocalYamlConfig {
    bool AutoLogin = false;
    std::vector<std::string> MangaDirPath; // recently used comic folders, cleaned and unique
    std::string LastMangaDirPath;
    std::string OCRCommandPath;
    std::string Password; // plain in memory, scrambled in the file
    Range Range1;
    Range Range2;
    Range Range3;
    Range Range4;
    double ScreenScaleRate = 0;
    Coordinate TranslationUICoordinate;
    std::string User; // also names the per-user settings file
    std::string Version;
    bool SyncDB = false;
    int64_t SimilarScore = 0; // percent, for translation-memory matches by similarity
    std::string UserToken;
    int64_t RangeIndex = 0; // the chosen range, 1 to 4
    std::string TTSCommandPath;
    std::string RDRCommandPath;
    std::string LlamaCommandPath;
    std::string TgwCommandPath;
    std::string PPCCommandPath;
    bool MangaDebug = false;
    std::string Mobile;
    std::string Email;
    std::string RefreshToken;
    bool ISRUse = false;
    std::string ISRCommandPath;
    int64_t ISRDeviceID = 0; // -1 is the CPU
    bool DenoisingUse = false;
    int64_t DenoisingLevel = 0;
    int64_t ISRLevel = 0;
    std::string RdrV2CommandPath;
    std::string ModeKeepChoose; // "real-time", "manga" or empty (ask)
    std::vector<MangaStyleTemplate> MangaStyleTemplateList;
    bool MangaRdrBrowser = false;
    bool RealTimeGuideDisplayed = false;
    bool MangaGuideDisplayed = false;
    bool CoverSwitchTipDisplayed = false;
    // The desktop portal's token for the screen the user chose to share in a Wayland session: a
    // later screen cast given it starts without asking. A credential of this desktop: never logged.
    std::string ScreenCastRestoreToken;

    bool operator==(const LocalYamlConfig&) const = default;
};

// The file SaveLocalYamlConfig writes and start-up reads.
inline constexpr const char* kLocalYamlConfigPath = "./config/config.yaml";

// The default start commands. They keep the names stored files have always used; the platform
// layer maps them to the programs of this system when it starts them.
inline constexpr const char* kDefaultOCRCommandPath = "./ocr/startOCR.cmd";
inline constexpr const char* kDefaultTTSCommandPath = "./tts/startTTS.exe";
inline constexpr const char* kDefaultRDRCommandPath = "./rdr/startRDR.exe";
inline constexpr const char* kDefaultPPCCommandPath = "./ppc/startPPC.exe";
inline constexpr const char* kDefaultISRCommandPath = "./ppc/startISR.exe";
// Debian's Chromium: an installed browser replaces the download of a Windows one.
inline constexpr const char* kDefaultRdrV2CommandPath = "/usr/bin/chromium";

extern ConfigStore<LocalYamlConfig> GlobalLocalYamlConfig;

// Fills GlobalLocalYamlConfig from the file at `path`, creating the folder (0700) and an empty
// file (0600) when missing, and applies the defaults. A file that cannot be read gives
// "读取配置文件 %s 失败: %v" (ErrorKind::Permission when access was refused). A file that cannot be
// parsed is read as empty; a save that was cut short (it holds the first keys of the table, in the
// order a save writes them, and lacks the last one) is read up to its last whole entry; a value of
// the wrong type takes its field's default. None is an error: the file as read is kept as
// "<path>.bad" (see KeepUnreadableCopy), and the failure notice "read:<path>" tells which settings
// fell back to their defaults and where the copy is.
Error ReadLocalYamlConfig(const std::string& path);

// Writes GlobalLocalYamlConfig to ./config/config.yaml atomically (0600), with the password
// scrambled. A failed save is logged, raised as the failure notice "save:./config/config.yaml"
// (cleared by the next success) and returned, and leaves the old file whole; callers may ignore
// the error.
Error SaveLocalYamlConfig();

// The password scramble of the settings file. The key is 40 printable ASCII characters; the
// environment variable TOLVI_PASSWORD_KEY replaces the built-in one (files are readable only with
// the key that wrote them). Passwords longer than the key reuse it from its start.
inline constexpr std::string_view kPasswordKeyVariable = "TOLVI_PASSWORD_KEY";
inline constexpr std::string_view kDefaultPasswordKey = "K7#pQ2!vX9@mL4$wR8%tZ1^bN6&cJ3*dF5(gH0)s";
inline constexpr std::string_view kPasswordSeparator = "~@#%~";

// The key in force: TOLVI_PASSWORD_KEY when it is a valid key, else the built-in one.
std::string_view PasswordKey();
// True for exactly 40 characters in the range 33 to 126.
bool IsValidPasswordKey(std::string_view key);

// Each code point becomes the decimal of (code point + key character) and the separator.
std::string EncryStr(std::string_view plain, std::string_view key = PasswordKey());
// The inverse; a text without the separator is a plain password and comes back unchanged, and a
// piece that is no number (or no code point after unscrambling) gives U+FFFD.
std::string DecryStr(std::string_view scrambled, std::string_view key = PasswordKey());

} // namespace tolvi
