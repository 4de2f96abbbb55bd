/*
 * Keeps the settings as X-macro lists, where a table expands to nothing but calls X(type, name,
 * key, rule) and the macro passed in picks the arguments it needs. TOLVI_DECLARE_FIELD in
 * user_config.h uses the type and the name and drops the rest, so a new record starts with false,
 * 0 and empty texts, not with the defaults listed here. Nothing is included at this point: the
 * types must be in scope where a table is expanded, and so must the rule names and constants once
 * an expansion makes use of the fourth argument.
 */
#pragma once

// The field tables of the per-user settings: one line per field with its C++ type, its name, its
// JSON key and the default rule of UserConfigConvert. The record, its JSON encoder and decoder,
// the quoted-boolean filter and the defaults are all generated from these tables, in this order,
// which is also the key order of the JSON text.
//
// Default rules (see user_config.cpp):
//   None                      no default
//   Empty(v)                  an empty text becomes v
//   Absent(v)                 v when the key is missing from the text that was read
//   AbsentOrOutside(v, a, b)  v when the key is missing or the value lies outside a..b
//   Within(a, b, v)           v when the value lies outside a..b (inclusive)
//   AtLeast(a, v)             v when the value is below a
//   AboveUpTo(a, b, v)        v when the value is at most a or above b
//   HotkeyPair(f, v1, v2)     both texts of a hotkey pair (this field and f) when both are empty
//   EngineName(v)             v when the text is not the display name of an engine
//   NodeDefault()             the config centre's OCR endpoint when empty
//   ShadowByBgUse()           "固定颜色" with MangaBgColorUse, else "自动识别", when empty
//   OneOf(list, v)            v when the text is none of the list

// clang-format off

#define TOLVI_KEY_PAIR_FIELDS(X) \
    X(std::string, Key, "Key", None()) \
    X(std::string, Secret, "Secret", None())

// The JSON key is spelled apart from the C++ name, and the two may differ, as HighPrecision and
// "highPrecision" do. Renaming the field therefore leaves stored settings readable, while changing
// the key text makes an already stored value count as missing. The bool type matters too: it is
// what lets UserConfigFilter turn a quoted "true" under this key into a JSON boolean, whereas the
// same word in Key or Secret stays text. Rows are joined by backslashes, so a // comment inside a
// table would swallow the rows after it.
#define TOLVI_OCR_KEY_PAIR_FIELDS(X) \
    X(std::string, Key, "Key", None()) \
    X(std::string, Secret, "Secret", None()) \
    X(bool, HighPrecision, "highPrecision", None())

// Empty covers a missing key as well as a cleared one, because a text that was never read is still
// the empty text it was initialised with. A stored object holding just "baidu": "#FF0000" thus
// keeps that colour, and the other fourteen become #5B8FF9. Emptiness is the sole test: a text
// such as "red" is not replaced, so code that parses these colours has to cope with it.
// kDefaultEngineColor is defined below the struct in user_config.h, which works because the
// declaring macro discards the rule.
#define TOLVI_FONT_COLOR_SET_FIELDS(X) \
    X(std::string, Microsoft, "microsoft", Empty(kDefaultEngineColor)) \
    X(std::string, Baidu, "baidu", Empty(kDefaultEngineColor)) \
    X(std::string, CaiyunPrivate, "caiyunPrivate", Empty(kDefaultEngineColor)) \
    X(std::string, Original, "original", Empty(kDefaultEngineColor)) \
    X(std::string, Tencent, "tencent", Empty(kDefaultEngineColor)) \
    X(std::string, ChatgptPrivate, "chatgptPrivate", Empty(kDefaultEngineColor)) \
    X(std::string, Tolvi, "tolvi", Empty(kDefaultEngineColor)) \
    X(std::string, Tgw, "textGenerationWebui", Empty(kDefaultEngineColor)) \
    X(std::string, AliyunPrivate, "aliyunPrivate", Empty(kDefaultEngineColor)) \
    X(std::string, YoudaoPrivate, "youdaoPrivate", Empty(kDefaultEngineColor)) \
    X(std::string, XiaoniuPrivate, "xiaoniuPrivate", Empty(kDefaultEngineColor)) \
    X(std::string, HuoshanPrivate, "huoshanPrivate", Empty(kDefaultEngineColor)) \
    X(std::string, Llama, "llama", Empty(kDefaultEngineColor)) \
    X(std::string, GeneralLLM_1, "generalLLM1", Empty(kDefaultEngineColor)) \
    X(std::string, GeneralLLM_2, "generalLLM2", Empty(kDefaultEngineColor))

// Speed uses AboveUpTo since its lower bound is exclusive: 0 is no usable speed, and it is also
// what a missing key leaves behind. So 0, -1 and 5.1 all become 1.0, while 0.1 and 5.0 are kept.
// The two switches need no rule, as a missing key leaves them at false. Unlike most keys of the
// main table, these begin with a capital letter, and stored settings depend on that exact
// spelling.
#define TOLVI_SPEAKERS_CONFIG_FIELDS(X) \
    X(std::string, Speaker, "Speaker", Empty(kDefaultSpeaker)) \
    X(bool, IsTrans, "IsTrans", None()) \
    X(double, Speed, "Speed", AboveUpTo(0.0, 5.0, 1.0)) \
    X(bool, UseGPU, "UseGPU", None())

// Both general slots of UserConfig use this table and so share its defaults, and ChatgptKey
// returns the same shape, so a field added here needs a look there as well. Some keys differ from
// the names: SwitchUse is stored as "transUse" and Prompt as "promptText". Address and model are
// filled independently: a custom address with an empty model gets "deepseek-chat". ContextCount
// keeps 1 and 10, but 0 or 11 becomes 5. IsJsonParseFormat is a number, 1 or 2, despite its name;
// a missing one is 0 and becomes 2, and the quoted-boolean filter passes it by.
#define TOLVI_GENERAL_LLM_KEY_FIELDS(X) \
    X(bool, SwitchUse, "transUse", None()) \
    X(std::string, ApiKey, "apiKey", None()) \
    X(std::string, Proxy, "proxy", None()) \
    X(std::string, ApiAddr, "apiAddr", Empty(kDefaultGeneralLLMApiAddr)) \
    X(std::string, Model, "model", Empty("deepseek-chat")) \
    X(bool, ContextUse, "contextUse", None()) \
    X(int64_t, ContextCount, "contextCount", Within(1, 10, 5)) \
    X(std::string, Prompt, "promptText", Empty(kDefaultGeneralLLMPrompt)) \
    X(int64_t, IsJsonParseFormat, "isJsonParseFormat", Within(1, 2, 2)) \
    X(std::string, JsonPrompt, "jsonPrompt", Empty(kDefaultJsonPrompt)) \
    X(std::string, ParseFormat, "parseFormat", None())

// Absent is for fields where 0 or false is a valid choice: a stored "fontSize": 0 stays 0 and only
// a missing key gives 15. The record alone cannot tell the two apart, which is why
// UserConfigConvert also takes the text. RecognizeConf likewise keeps a stored 0, but 0.9 or a
// missing key gives 0.25. MergeThreshold turns 0 into 5.0. A hotkey pair has its rule on the first
// field, so the second says None; with one text set, the other stays empty. Nested records say
// None here because their own tables carry the rules.
#define TOLVI_USER_CONFIG_FIELDS(X) \
    X(std::string, AccessToken, "AccessToken", None()) \
    X(WordTable, Filter, "Filter", None()) \
    X(OCRKeyPair, OCR, "OCR", None()) \
    X(KeyPair, BaiduAPI, "baiduAPI", None()) \
    X(bool, BaiduOCR, "baiduOCR", None()) \
    X(bool, BaiduUse, "baiduUse", None()) \
    X(std::string, CaiyunAPI, "caiyunAPI", None()) \
    X(bool, CaiyunPrivateUse, "caiyunPrivateUse", None()) \
    X(FontColorSet, FontColor, "fontColor", None()) \
    X(int64_t, FontSize, "fontSize", Absent(int64_t{15})) \
    X(std::string, FontType, "fontType", Empty("微软雅黑")) \
    X(int64_t, Horizontal, "horizontal", Absent(int64_t{30})) \
    X(double, ImageSimilarity, "imageSimilarity", Absent(98.0)) \
    X(std::string, Language, "language", Empty("auto")) \
    X(bool, OfflineOCR, "offlineOCR", None()) \
    X(bool, OnlineOCR, "onlineOCR", None()) \
    X(std::string, RangeHotkeyValue1, "rangeHotkeyValue1", HotkeyPair(&UserConfig::RangeHotkeyValue2, "Ctrl", "F")) \
    X(std::string, RangeHotkeyValue2, "rangeHotkeyValue2", None()) \
    X(bool, ShowClipboard, "showClipboard", None()) \
    X(bool, ShowColorType, "showColorType", None()) \
    X(bool, ShowHotKey1, "showHotKey1", None()) \
    X(bool, ShowHotKey2, "showHotKey2", None()) \
    X(bool, ShowOriginal, "showOriginal", None()) \
    X(KeyPair, TencentAPI, "tencentAPI", None()) \
    X(bool, TencentUse, "tencentUse", None()) \
    X(double, TextSimilarity, "textSimilarity", Absent(98.0)) \
    X(std::string, TranslateHotkeyValue1, "translateHotkeyValue1", HotkeyPair(&UserConfig::TranslateHotkeyValue2, "Ctrl", "D")) \
    X(std::string, TranslateHotkeyValue2, "translateHotkeyValue2", None()) \
    X(double, TranslateSpeed, "translateSpeed", Absent(0.5)) \
    X(std::string, NodeURL, "nodeURL", NodeDefault()) \
    X(bool, ShowStatusbarUse, "showStatusbarUse", Absent(true)) \
    X(bool, WindowTransparentForInputUse, "windowTransparentForInputUse", None()) \
    X(std::string, HideRangeHotkeyValue1, "hideRangeHotkeyValue1", HotkeyPair(&UserConfig::HideRangeHotkeyValue2, "Ctrl", "E")) \
    X(std::string, HideRangeHotkeyValue2, "hideRangeHotkeyValue2", None()) \
    X(bool, ShowHotKey3, "showHotKey3", None()) \
    X(bool, SetTop, "setTop", None()) \
    X(bool, Switch1Use, "switch1Use", Absent(true)) \
    X(bool, Switch2Use, "switch2Use", None()) \
    X(bool, Switch3Use, "switch3Use", None()) \
    X(bool, Switch4Use, "switch4Use", None()) \
    X(std::string, ChoiceRangeHotkeyValue, "choiceRangeHotkeyValue", Empty("Ctrl")) \
    X(bool, ChoiceRangeHotKeyUse, "choiceRangeHotKeyUse", None()) \
    X(bool, AutoPlaysoundUse, "autoPlaysoundUse", None()) \
    X(bool, ChatgptPrivateUse, "chatgptPrivateUse", None()) \
    X(std::string, ChatgptAPI, "chatgptAPI", None()) \
    X(std::string, ChatgptProxy, "chatgptProxy", None()) \
    X(std::string, MangaTrans, "mangaTrans", EngineName("微软")) \
    X(int64_t, MangaDetectScale, "mangaDetectScale", Absent(int64_t{1})) \
    X(std::string, MangaLanguage, "mangaLanguage", Empty("auto")) \
    X(std::string, MangaFontColor, "mangaFontColor", Empty("#83AAF9")) \
    X(std::string, MangaBgColor, "mangaBgColor", Empty("#83AAF9")) \
    X(bool, MangaFontColorUse, "mangaFontColorUse", None()) \
    X(bool, MangaBgColorUse, "mangaBgColorUse", None()) \
    X(std::string, MangaFontType, "mangaFontType", Empty("Noto_Sans_SC/NotoSansSC-Regular")) \
    X(bool, MangaOutputRenameUse, "mangaOutputRenameUse", None()) \
    X(bool, TolviUse, "tolviUse", None()) \
    X(bool, LlamaUse, "llamaUse", None()) \
    X(bool, TgwUse, "textGenerationWebuiUse", None()) \
    X(double, MangaShadowSize, "mangaShadowSize", None()) \
    X(bool, MangaFiltrateUse, "mangaFiltrateUse", Absent(true)) \
    X(bool, MangaIptUseLargeModel, "mangaIptUseLargeModel", None()) \
    X(bool, AliyunPrivateUse, "aliyunPrivateUse", None()) \
    X(KeyPair, AliyunAPI, "aliyunAPI", None()) \
    X(std::string, ChatgptApiAddr, "chatgptApiAddr", Empty(kDefaultChatgptApiAddr)) \
    X(std::string, ChatgptModel, "chatgptModel", Empty("gpt-3.5-turbo-1106")) \
    X(bool, MangaFontSizeUse, "mangaFontSizeUse", None()) \
    X(int64_t, MangaFontSize, "mangaFontSize", AtLeast(1, 36)) \
    X(double, MangaMergeThreshold, "mangaMergeThreshold", Absent(1.0)) \
    X(bool, YoudaoPrivateUse, "youdaoPrivateUse", None()) \
    X(KeyPair, YoudaoAPI, "youdaoAPI", None()) \
    X(bool, XiaoniuPrivateUse, "xiaoniuPrivateUse", None()) \
    X(bool, HuoshanPrivateUse, "huoshanPrivateUse", None()) \
    X(bool, MangaChatgptDelayUse, "mangaChatgptDelayUse", None()) \
    X(int64_t, MangaChatgptDelayTime, "mangaChatgptDelayTime", Absent(int64_t{1})) \
    X(std::string, XiaoniuAPI, "xiaoniuAPI", None()) \
    X(KeyPair, HuoshanAPI, "huoshanAPI", None()) \
    X(bool, ChatgptContextUse, "chatgptContextUse", None()) \
    X(int64_t, ChatgptContextCount, "chatgptContextCount", Within(1, 10, 5)) \
    X(bool, MangaFilterCharUse, "mangaFilterCharUse", Absent(true)) \
    X(int64_t, MangaFilterCharCount, "mangaFilterCharCount", Absent(int64_t{1})) \
    X(std::string, ChatgptPrompt, "chatgptPrompt", Empty(kDefaultChatgptPrompt)) \
    X(bool, FixedOutlineColorUse, "fixedOutlineColorUse", None()) \
    X(std::string, FixedOutlineColor, "fixedOutlineColor", Empty("#FFFFFF")) \
    X(std::string, FixedInlineColor, "fixedInlineColor", Empty("#FFFFFF")) \
    X(double, FixedOutlineWidth, "fixedOutlineWidth", Absent(0.7)) \
    X(bool, TransHistoryUse, "transHistoryUse", Absent(true)) \
    X(bool, TransHistoryPerfectUse, "transHistoryPerfectUse", Absent(true)) \
    X(SpeakersConfig, Speakers, "Speakers", None()) \
    X(bool, AutoRunOfflineOCR, "autoRunOfflineOCR", None()) \
    X(bool, AutoRunOfflineTTS, "autoRunOfflineTTS", Absent(true)) \
    X(std::string, TgwApiAddr, "textGenerationWebuiApiAddr", Empty("http://127.0.0.1:5000/v1/chat/completions")) \
    X(std::string, LlamaApiAddr, "llamaApiAddr", Empty("http://127.0.0.1:8080/v1/chat/completions")) \
    X(bool, TextAlignment, "textAlignment", None()) \
    X(int64_t, MangaInputThumbnailImageCount, "mangaInputThumbnailImageCount", Absent(int64_t{100})) \
    X(bool, TTSHotKeyUse, "ttsHotKeyUse", None()) \
    X(std::string, TTSHotkeyValue1, "ttsHotkeyValue1", HotkeyPair(&UserConfig::TTSHotkeyValue2, "Ctrl", "R")) \
    X(std::string, TTSHotkeyValue2, "ttsHotkeyValue2", None()) \
    X(bool, MangaAfterCureUse, "mangaAfterCureUse", Absent(true)) \
    X(double, MangaProbThreshold, "mangaProbThreshold", Absent(0.5)) \
    X(bool, AutoOutputUse, "AutoOutputUse", None()) \
    X(std::string, OutputExt, "OutputExt", Empty(".png")) \
    X(int64_t, OutputQuality, "OutputQuality", Within(1, 100, 100)) \
    X(bool, TransModeHotKeyUse, "transModeHotKeyUse", None()) \
    X(std::string, TransModeHotkeyValue1, "transModeHotkeyValue1", HotkeyPair(&UserConfig::TransModeHotkeyValue2, "Ctrl", "T")) \
    X(std::string, TransModeHotkeyValue2, "transModeHotkeyValue2", None()) \
    X(std::string, MangaAlignment, "mangaAlignment", Empty("自动")) \
    X(double, MangaTextSpacing, "mangaTextSpacing", AboveUpTo(0.0, 15.0, 1.0)) \
    X(double, MangaTextLineHeight, "mangaTextLineHeight", Within(0.1, 3.0, 1.0)) \
    X(std::string, MangaLayoutMethodHor, "mangaLayoutMethodHor", Empty("middle")) \
    X(std::string, MangaLayoutMethodVer, "mangaLayoutMethodVer", Empty("middle")) \
    X(bool, MangaFontBold, "mangaFontBold", None()) \
    X(std::string, MangaBrushDrawColor, "mangaBrushDrawColor", Empty("#FFFFFF")) \
    X(double, RecognizeConf, "recognizeConf", AbsentOrOutside(0.25, 0.0, 0.8)) \
    X(std::string, TransLanguage, "transLanguage", Empty("CHS")) \
    X(std::string, MangaTransLanguage, "mangaTransLanguage", Empty("CHS")) \
    X(std::string, MangaShadowColorType, "mangaShadowColorType", ShadowByBgUse()) \
    X(int64_t, MangaTransRetryCount, "mangaTransRetryCount", None()) \
    X(GeneralLLMKey, GeneralLLMKey_1, "generalLLMKey1", None()) \
    X(GeneralLLMKey, GeneralLLMKey_2, "generalLLMKey2", None()) \
    X(int64_t, ChatgptIsJsonParseFormat, "chatgptIsJsonParseFormat", Within(1, 2, 2)) \
    X(std::string, ChatgptJsonPrompt, "chatgptJsonPrompt", Empty(kDefaultJsonPrompt)) \
    X(std::string, ChatgptParseFormat, "chatgptParseFormat", None()) \
    X(bool, MicrosoftUse, "MicrosoftUse", None()) \
    X(double, MergeThreshold, "mergeThreshold", AboveUpTo(0.0, 5.0, 5.0)) \
    X(std::string, TextMergeType, "textMergeType", OneOf(kTextMergeTypes, "智能合并")) \
    X(bool, FixedHeightUse, "fixedHeightUse", None())

// clang-format on
