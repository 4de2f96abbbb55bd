/*
 * Carries out the login away from the GUI thread and starts the work that follows it. StartLogin()
 * and StartAutoLogin() run ClickLoginButton() in the background, which picks one of three ways to
 * sign in, stores the tokens in the local settings and, on success, loads the user's settings,
 * starts the service loops and opens the working window. Windows are reached only through the
 * LoginView callbacks, the handoff functions and work queued to the GUI thread. A renewal loop
 * later replaces the tokens, and a logout counter stops it from restoring tokens that a logout has
 * cleared.
 */
#include "ui/login/session.h"

#include "api/baidu.h"
#include "core/background.h"
#include "core/config/dict_info_config.h"
#include "core/config/local_yaml_config.h"
#include "core/config/user_config.h"
#include "core/db/sqlite.h"
#include "core/logger/logger.h"
#include "core/model/flags.h"
#include "ui/login/account.h"
#include "ui/message/message.h"
#include "ui/signal_hub/gui_call.h"
#include "ui/signal_hub/signal_hub.h"
#include "ui/windows/handoff.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <tuple>

namespace tolvi {

// True from the start of a login until its follow-up work is done; a login that finds it set gives
// up at once.
std::atomic<bool> LoginInProgress{false};
std::atomic<bool> IsMobileLogin{false};

namespace {

// Counts all calls, the first one included.
constexpr int kTries = 3;
constexpr std::chrono::seconds kDefaultRenewalInterval{600};

// Guards g_codeIdentifier and g_view, which the GUI thread and the login threads share. The logout
// counter below has a different lock.
std::mutex g_mutex;
std::string g_codeIdentifier;

// Counts the logouts; changed and compared under the local settings' lock, so a renewal that
// started before a logout cannot store its answer after it.
std::uint64_t g_logouts = 0;
LoginView g_view;

// One latch per loop that exists once per process.
std::once_flag g_renewalOnce;
std::once_flag g_sqliteOnce;
std::once_flag g_displayOnce;
std::once_flag g_windowTopOnce;

// Returns a copy, so the callbacks run after the lock is released and may themselves use functions
// that take it.
LoginView View()
{
    std::lock_guard lock(g_mutex);
    return g_view;
}

// The members of a LoginView are empty until SetLoginView() has been called, and calling an empty
// std::function throws.
void Call(const std::function<void()>& fn)
{
    if (fn) {
        fn();
    }
}

// Runs `fn` on the GUI thread after the widget changes queued before it.
void OnGui(std::function<void()> fn)
{
    if (SignalHub* hub = Hub()) {
        RunOnGui(hub, std::move(fn));
    }
}

// Calls `request` up to three times while it fails with a transport failure.
template <typename Request> auto WithTries(Request&& request)
{
    auto result = request();
    // Repeats follow at once, without a pause. Two timeouts and then a success make three calls; a
    // refused password is no transport failure and returns after one.
    for (int attempt = 1; attempt < kTries && result.error && IsTransportFailure(result.error); ++attempt) {
        result = request();
    }
    return result;
}

// Only the launch is covered by the latch, not the task's run time. A second login in the same
// process thus finds the loops of the first still running and adds none.
void StartOnce(std::once_flag& once, std::function<void()> task, const char* name)
{
    std::call_once(once, [&] { RunBackground(std::move(task), name); });
}

// Marks a first-use guide as shown and saves, but only when this build has the guide: a guide
// that was never shown must still come the first time it exists.
void ShowGuideOnce(Handoff<void()>& guide, bool LocalYamlConfig::*displayed)
{
    // The member pointer selects which guide's flag is tested and set, so one function serves both
    // guides.
    if (GlobalLocalYamlConfig.Read([displayed](const LocalYamlConfig& c) { return c.*displayed; }) ||
        !guide.IsSet()) {
        return;
    }
    guide();
    GlobalLocalYamlConfig.Update([displayed](LocalYamlConfig& c) { c.*displayed = true; });
    SaveLocalYamlConfig();
}

} // namespace

std::string LoginCodeIdentifier()
{
    std::lock_guard lock(g_mutex);
    return g_codeIdentifier;
}

void SetLoginCodeIdentifier(std::string identifier)
{
    std::lock_guard lock(g_mutex);
    g_codeIdentifier = std::move(identifier);
}

void SetLoginView(LoginView view)
{
    std::lock_guard lock(g_mutex);
    g_view = std::move(view);
}

bool HasAccountWhitespace(std::string_view text)
{
    return text.find_first_of(" \t\n\f\r") != std::string_view::npos;
}

// Emptiness is tested first: an empty name with a password that holds a space reports `emptyText`.
// The default Error returned at the end tests as false, which callers take as valid input.
Error CheckAccountInput(std::string_view first, std::string_view second, const char* emptyText,
                        const char* spaceText)
{
    if (first.empty() || second.empty()) {
        return Error(emptyText, ErrorKind::Invalid);
    }
    if (HasAccountWhitespace(first) || HasAccountWhitespace(second)) {
        return Error(spaceText, ErrorKind::Invalid);
    }
    return {};
}

// Decides what WithTries() repeats: failures to reach the service or get a usable answer, and
// server errors. Status 503 is tried again, while 401 and the kinds not listed are final, since
// the same request would get the same answer.
bool IsTransportFailure(const Error& error)
{
    switch (error.Kind()) {
    case ErrorKind::Connect:
    case ErrorKind::ProxyConnect:
    case ErrorKind::Resolve:
    case ErrorKind::Timeout:
    case ErrorKind::TimeoutRewritten:
    case ErrorKind::Tls:
    case ErrorKind::EmptyBody:
    case ErrorKind::Other:
        return true;
    case ErrorKind::Status:
        return error.HttpStatus() >= 500;
    default:
        return false;
    }
}

void ClickLoginButton(const LoginInput& input)
{
    // exchange() tests and sets in one step, so of two quick clicks only one gets past this line.
    if (LoginInProgress.exchange(true)) {
        return;
    }
    // Read once, so the way of signing in and the handling of a failure below agree.
    const bool autoLogin = IsAutoLogin.load();
    const LoginView view = View();
    Call(view.HideSplash);

    Error err;
    if (autoLogin) {
        err = LoginByAuto();
    } else if (IsMobileLogin.load()) {
        err = LoginByMobile(input);
    } else {
        err = LoginByUsername(input);
    }
    Call(view.HideSplash);

    if (err) {
        LogInfo("login failed", {{"auto", autoLogin ? "true" : "false"}});
        Call(view.ShowWindow);
        // A failed automatic login brings back the window without a box, as the user did not ask
        // for that login.
        if (!autoLogin) {
            CreateMessageBox("登录失败", err.Text());
        }
    } else {
        LogonSuccessTodo();
        // Queued, because this function runs on a background thread and the working windows belong
        // to the GUI thread.
        OnGui(&OpenKeptMode);
    }
    // Cleared before LoginInProgress. The other way round, a login starting between the two lines
    // could still read the automatic flag and ignore the typed input.
    IsAutoLogin.store(false);
    LoginInProgress.store(false);
}

void StartLogin(const LoginInput& input)
{
    RunBackground([input] { ClickLoginButton(input); }, "login");
}

void StartAutoLogin(std::function<void()> ended)
{
    // Set before the thread starts, since ClickLoginButton() reads it there. The input can be
    // empty because this way uses the stored refresh token. `ended` is queued after success and
    // failure alike.
    IsAutoLogin.store(true);
    RunBackground(
        [ended = std::move(ended)] {
            ClickLoginButton({});
            if (ended) {
                // Queued after the window the login has asked to show.
                OnGui(ended);
            }
        },
        "login");
}

Error LoginByUsername(const LoginInput& input)
{
    // Checked before the splash appears and before any request, so bad input costs no network
    // call.
    if (Error err = CheckAccountInput(input.User, input.Password, "用户名或密码不能为空",
                                      "用户名或密码不能含有空字符")) {
        return err;
    }
    const LoginView view = View();
    Call(view.ShowSplash);
    Call(view.HideWindow);

    const std::string url = GlobalDictInfoConfig.Read([](const DictInfoConfig& c) { return c.TolviLogin; });
    auto reply = WithTries(
        [&] { return AccountUserLogin(url, input.User, input.Password, "", "", "", kLoginByPassword); });
    if (reply.error) {
        return reply.error;
    }
    // Reached only after success, so a failed attempt leaves the stored account alone. Name and
    // password come from the input, the rest from the reply.
    GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) {
        c.User = input.User;
        c.Password = input.Password;
        c.Mobile = reply.value.Mobile;
        c.Email = reply.value.Email;
        c.UserToken = reply.value.Token;
        c.RefreshToken = reply.value.RefreshToken;
    });
    SaveLocalYamlConfig();
    return {};
}

Error LoginByMobile(const LoginInput& input)
{
    if (Error err = CheckAccountInput(input.Mobile, input.CodeKey, "手机号或验证码不能为空",
                                      "手机号或验证码不能含有空字符")) {
        return err;
    }
    const LoginView view = View();
    Call(view.ShowSplash);
    Call(view.HideWindow);

    const std::string url = GlobalDictInfoConfig.Read([](const DictInfoConfig& c) { return c.TolviLogin; });
    // Set by the last successful code request and sent along with the code. It is empty if no code
    // has been requested in this process.
    const std::string identifier = LoginCodeIdentifier();
    auto reply = WithTries(
        [&] { return AccountUserLogin(url, "", "", input.Mobile, input.CodeKey, identifier, kLoginBySms); });
    if (reply.error) {
        return reply.error;
    }
    GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) {
        c.Mobile = input.Mobile;
        c.User = reply.value.User;
        c.Email = reply.value.Email;
        c.UserToken = reply.value.Token;
        c.RefreshToken = reply.value.RefreshToken;
    });
    SaveLocalYamlConfig();
    return {};
}

Error LoginByAuto()
{
    const LoginView view = View();
    Call(view.ShowSplash);
    Call(view.HideWindow);
    return GetTolviUserToken();
}

Error GetTolviUserToken()
{
    // Name, token and logout count are taken in one read, so they belong to the same moment. The
    // lock is not held during the request below, which is why the count is compared again
    // afterwards.
    const auto [user, refreshToken, logouts] = GlobalLocalYamlConfig.Read(
        [](const LocalYamlConfig& c) { return std::make_tuple(c.User, c.RefreshToken, g_logouts); });
    // After a logout nothing is renewed and nobody is signed in again until the next login.
    if (refreshToken.empty()) {
        return Error("未登录", ErrorKind::Invalid);
    }
    const std::string url =
        GlobalDictInfoConfig.Read([](const DictInfoConfig& c) { return c.TolviRefreshToken; });
    auto reply = WithTries([&] { return AccountRefreshToken(url, user, refreshToken); });
    if (reply.error) {
        return reply.error;
    }
    bool stored = false;
    GlobalLocalYamlConfig.Update([&](LocalYamlConfig& c) {
        // If the count was 2 at the read and a logout made it 3 during the request, the reply is
        // dropped and the cleared tokens stay cleared.
        if (g_logouts != logouts) {
            return;
        }
        c.User = reply.value.User;
        c.UserToken = reply.value.Token;
        c.RefreshToken = reply.value.RefreshToken;
        stored = true;
    });
    if (!stored) {
        LogInfo("token renewal dropped: logged out meanwhile");
        return Error("未登录", ErrorKind::Invalid);
    }
    SaveLocalYamlConfig();
    return {};
}

// Counter and tokens change in one update, so a renewal sees either the state before the logout or
// the one after it. Name and password are kept.
void ForgetLoginTokens()
{
    GlobalLocalYamlConfig.Update([](LocalYamlConfig& c) {
        ++g_logouts;
        c.UserToken.clear();
        c.RefreshToken.clear();
    });
    SaveLocalYamlConfig();
}

std::chrono::seconds TokenRenewalInterval()
{
    if (const char* text = std::getenv("TOLVI_TOKEN_RENEWAL_SECONDS"); text != nullptr && *text != '\0') {
        char* end = nullptr;
        const long seconds = std::strtol(text, &end, 10);
        // The whole text must be a positive number: "30" gives 30 seconds, while "30s", "0" and
        // "-5" fall back to the default of 600.
        if (*end == '\0' && seconds > 0) {
            return std::chrono::seconds(seconds);
        }
    }
    return kDefaultRenewalInterval;
}

// Sleeps first, because the login that started it has just stored fresh tokens. The loop does not
// end at a logout: its rounds then fail on the empty token, and it resumes renewing after the next
// login.
void RefreshTokenForLoop()
{
    const std::chrono::seconds interval = TokenRenewalInterval();
    for (;;) {
        std::this_thread::sleep_for(interval);
        if (Error err = GetTolviUserToken()) {
            LogWarning("token renewal failed; the tokens stay as they were");
        } else {
            LogInfo("token renewed");
        }
    }
}

void LogonSuccessTodo()
{
    // The start-up builds the working windows only after the login window shows; a login that
    // succeeds sooner (a stored session) waits for them before it refreshes and opens them.
    handoff::EnsureWindowsBuilt();
    // Taken before any window opens, so a logout cannot come first: a registration still pending
    // at that logout then stays this login's and leaves the next account's alone.
    const std::uint64_t hotkeyLogin = handoff::HotkeyLogin();
    const std::string user = GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.User; });
    // A set Error means the local copy could not be read, and only then is the service asked. Its
    // answer is saved for the next login. If both fail, a box tells the user and the login goes
    // on.
    if (Error local = ReadLocalUserConfig(user)) {
        if (Error remote = ReadUserConfig(AccountUserConfigFetch())) {
            CreateMessageBox("获取用户配置失败", remote.Text());
        } else {
            SaveLocalUserConfig(user);
            LogInfo("user settings loaded", {{"from", "service"}});
        }
    } else {
        LogInfo("user settings loaded", {{"from", "local"}});
    }

    RaiseLoginSuccess();

    StartOnce(g_renewalOnce, &RefreshTokenForLoop, "token-renewal");
    // Unlike the loops, this runs after each login, since the key pair is part of the settings
    // just loaded.
    RunBackground(&RefreshAccessToken, "baidu-token");
    StartOnce(g_sqliteOnce, &SqliteInit, "sqlite-init");
    RunBackground([hotkeyLogin] { handoff::InitRegisterHotkey(hotkeyLogin); }, "hotkeys");
    StartOnce(
        g_displayOnce, [] { handoff::DisplayTextForLoop(); }, "display-loop");
    StartOnce(
        g_windowTopOnce, [] { handoff::WindowTopForLoop(); }, "window-top");

    const auto [runOCR, runTTS] = GlobalUserConfig.Read([](const UserConfig& c) {
        return std::make_pair(c.AutoRunOfflineOCR || c.OfflineOCR, c.AutoRunOfflineTTS);
    });
    if (runOCR) {
        RunBackground([] { handoff::RunOCR(false); }, "run-ocr");
    }
    if (runTTS) {
        RunBackground([] { handoff::RunTTS(false); }, "run-tts");
    }
    LogInfo("logon success", {{"user", user}});
}

// Returns false for any other text, the empty one included, without opening anything. The caller
// then has to offer a choice, as OpenKeptMode() does.
bool OpenWorkingMode(const std::string& mode)
{
    if (mode == "manga") {
        handoff::ShowMangaWindow();
        ShowGuideOnce(handoff::ShowMangaGuide, &LocalYamlConfig::MangaGuideDisplayed);
    } else if (mode == "real-time") {
        handoff::ShowTranslationWindow();
        if (IsCoverMode.load() &&
            GlobalUserConfig.Read([](const UserConfig& c) { return c.WindowTransparentForInputUse; })) {
            handoff::ShowCoverRangeFrame();
        }
        ShowGuideOnce(handoff::ShowRealTimeGuide, &LocalYamlConfig::RealTimeGuideDisplayed);
    } else {
        return false;
    }
    return true;
}

void OpenKeptMode()
{
    const std::string mode =
        GlobalLocalYamlConfig.Read([](const LocalYamlConfig& c) { return c.ModeKeepChoose; });
    if (!OpenWorkingMode(mode)) {
        handoff::ShowModeWindow();
    }
    LogInfo("working window opened", {{"mode", mode.empty() ? "choose" : mode}});
}

void RefreshAccessToken()
{
    const auto [key, secret] =
        GlobalUserConfig.Read([](const UserConfig& c) { return std::make_pair(c.OCR.Key, c.OCR.Secret); });
    if (key.empty() || secret.empty()) {
        return;
    }
    auto token = api::BaiduGetAccessToken(key, secret);
    if (token.error) {
        LogError(token.error.Text());
        return;
    }
    // An empty token without an error leaves the old one in place.
    if (!token.value.empty()) {
        GlobalUserConfig.Update([&](UserConfig& c) { c.AccessToken = token.value; });
    }
}

void ClickSendCodeKeyButton(const std::string& mobile)
{
    if (mobile.empty()) {
        CreateMessageBox("发送失败", "手机号不能为空");
        return;
    }
    if (HasAccountWhitespace(mobile)) {
        CreateMessageBox("发送失败", "手机号不能含有空字符");
        return;
    }
    const std::string url = GlobalDictInfoConfig.Read([](const DictInfoConfig& c) { return c.TolviSendMsm; });
    // Sent once and not through WithTries(): repeating after a timeout could send the user a
    // second message.
    auto identifier = AccountSendLoginCode(url, mobile);
    if (identifier.error) {
        CreateMessageBox("发送验证码失败", identifier.error.Text());
        return;
    }
    // Stored before the success box, so a login started from then on uses it. A failed request
    // returns earlier and keeps the previous identifier.
    SetLoginCodeIdentifier(identifier.value);
    CreateMessageBox("发送成功", "验证码已发送至手机号 " + mobile + ", 请查阅短信获取");
}

} // namespace tolvi
