#pragma once

// What the switch press guards need to know about the rest of the program: the user's keys and
// engine choices, the settings window's test results, overlay mode, the local OCR command and
// the process list. The default context reads the keys, choices and the OCR command from the
// settings records and asks the process table; only the test results belong to the settings
// window, which installs a context of its own for them (until then no test has passed).

#include <memory>
#include <string>

namespace tolvi {

// The engines whose switches need keys and a configured status chip.
enum class KeyEngine { Huoshan, Xiaoniu, Baidu, Caiyun, Youdao, Aliyun, Tencent };
// The engines whose switches need a passed test in their dialog.
enum class TestEngine { ChatGPT, GeneralLLM1, GeneralLLM2, Llama, Tgw };

class SwitchGuardContext {
public:
    virtual ~SwitchGuardContext() = default;

    // UserConfig.OCR Key and Secret both non-empty.
    virtual bool BaiduOCRKeySet() const;
    // UserConfig.BaiduOCR.
    virtual bool BaiduOCROn() const;
    // The engine's key fields non-empty (Key and Secret where it has both).
    virtual bool EngineKeySet(KeyEngine engine) const;
    // The settings window's test-passed flag of the engine.
    virtual bool TestPassed(TestEngine) const { return false; }
    // Overlay mode (IsCoverMode).
    virtual bool CoverModeOn() const;
    // LocalYamlConfig.OCRCommandPath.
    virtual std::string OCRCommandPath() const;
    // Whether a process of this executable name runs (".exe" optional).
    virtual bool IsProcessExists(const std::string& name) const;
};

// Installs the context every guard reads (any thread). Null restores the default.
void SetSwitchGuardContext(std::shared_ptr<SwitchGuardContext> context);
std::shared_ptr<SwitchGuardContext> GetSwitchGuardContext();

// The process name the local OCR guard looks for: the base name of the command path with ".cmd"
// replaced by ".exe" ("./ocr/startOCR.cmd" → "startOCR.exe").
std::string OfflineOCRProcessName(const std::string& commandPath);

} // namespace tolvi
