#pragma once

// The help popup: one small always-on-top window that shows the explanation of a setting, the
// contact pictures, and the outcome of an engine test.
//
//   BuildDesc();                              // once at start-up, hidden
//   ShowDescTopic("TransContext");            // a "?" button
//   TestTencentTrans();                       // a "测试" button: returns at once
//
// A test clears the popup, shows what it sends and runs its request on a background task; the
// result is appended on the GUI thread when it arrives. Tests are not serialised: a later test's
// start clears the popup and an earlier test's late result is appended below it. Everything that
// comes from outside (recognised words, translations, error texts with reply bodies) is added as
// plain text; only the pictures the program builds itself are rich text.

#include "core/result.h"

#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

class QTextBrowser;
class QWidget;

namespace tolvi {

// The fixed Japanese sample of the translation and read-aloud tests and of the status probes:
// two sentences on one line.
extern const char* const JapaneseSampleText;

struct Desc {
    QPointer<QWidget> Window;
    QPointer<QTextBrowser> DescText;
};

Desc& GlobalDesc();

// Builds the popup once (a second call does nothing). GUI thread.
void BuildDesc();

// Shows the explanation of `topic` (the names of the explanation operations: "TransContext",
// "MangaSettingDetectScale", "QQGroup", "CSRqq", ...). False for an unknown topic, which shows
// nothing. GUI thread.
bool ShowDescTopic(const std::string& topic);
// Every topic ShowDescTopic knows, in table order.
std::vector<std::string> DescTopics();

// The group popup: the number first, then the downloaded picture (https only, decoded before it
// is shown); and the contact picture.
void QQGroup();
void CSRqq();

// The engine tests (GUI thread; each returns at once).
void TestOnlineOCR();
void TestOfflineOCR();
void TestBaiduOCR();
void TestTolviTrans();
void TestTencentTrans();
void TestBaiduTrans();
void TestCaiyunTrans();
void TestAliyunTrans();
void TestYoudaoTrans();
void TestXiaoniuTrans();
void TestHuoshanTrans();
void TestMicrosoftTrans();
void TestChatGPTTrans();
void TestGeneralLLMTrans_1();
void TestGeneralLLMTrans_2();
void TestLlamaTrans();
void TestTgwTrans();
void TestOfflineTTS();

// The popup's whole text as a user reads it.
QString DescPlainText();
// Appends one paragraph of plain text (GUI thread).
void AppendDescText(const QString& text);

// Called after every test result has been appended (tests wait on it); empty to switch off.
void SetDescResultHook(std::function<void()> hook);

} // namespace tolvi
