#pragma once

// The login session: the three ways to sign in (account and password, mobile and SMS code, the
// stored refresh token), the token renewal, and the post-login start that loads the user's
// settings, refreshes the windows, starts the background loops and opens the working window.
//
//   StartLogin(input);          // GUI thread: the login button, the Return key
//   StartAutoLogin();           // start-up, with auto-login on
//
// The login runs as a background task; every widget change it makes is queued to the GUI thread
// in the order it is made. A login that the service refuses (wrong password, unknown account,
// wrong code) is not tried again: only a transport failure is, up to three tries in a row.

#include "core/result.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace tolvi {

// A login task runs; a second one returns at once.
extern std::atomic<bool> LoginInProgress;
// The login window is in SMS mode.
extern std::atomic<bool> IsMobileLogin;

// The identifier of this window's last successful SMS-code request, sent with the SMS login.
std::string LoginCodeIdentifier();
void SetLoginCodeIdentifier(std::string identifier);

// What the login window holds when a login starts (read on the GUI thread).
struct LoginInput {
    std::string User;
    std::string Password;
    std::string Mobile;
    std::string CodeKey;
};

// The login window's part in a login; each function is called from the login task and must hand
// its work to the GUI thread itself. Empty functions are skipped.
struct LoginView {
    std::function<void()> ShowSplash;
    std::function<void()> HideSplash;
    std::function<void()> ShowWindow;
    std::function<void()> HideWindow;
};
void SetLoginView(LoginView view);

// True for the characters every account field refuses: space, tab, line feed, form feed and
// carriage return.
bool HasAccountWhitespace(std::string_view text);
// The input check of the account windows: `emptyText` when either field is empty, `spaceText`
// when either holds whitespace (ErrorKind::Invalid), else no error.
Error CheckAccountInput(std::string_view first, std::string_view second, const char* emptyText,
                        const char* spaceText);

// Whether a failed service call may be tried again: the request never got the service's answer
// (no connection, a time-out, a broken transfer, a gateway failure). A refusal by the service, a
// reply that does not decode and input refused before sending are final.
bool IsTransportFailure(const Error& error);

// The login task (background): one login at a time; the auto, mobile or account path; on success
// LogonSuccessTodo and the kept mode's window; on failure the login window again and, unless it
// was an auto-login, the box "登录失败" with the error.
void ClickLoginButton(const LoginInput& input);
// Starts ClickLoginButton as a background task.
void StartLogin(const LoginInput& input);
// Start-up with AutoLogin on: sets IsAutoLogin and starts the login task. `ended` runs on the GUI
// thread once the login has ended, after the window it opens (the kept mode's window, or the login
// window again) has shown.
void StartAutoLogin(std::function<void()> ended = {});

Error LoginByUsername(const LoginInput& input);
Error LoginByMobile(const LoginInput& input);
Error LoginByAuto();

// Renews the login from the stored user and refresh token and stores the new tokens. Without a
// stored refresh token (after a logout) it sends nothing and returns "未登录"; an answer that
// arrives after a logout is dropped with the same error.
Error GetTolviUserToken();
// The logout's part: clears and saves both tokens, and drops the answer of a renewal in flight.
void ForgetLoginTokens();
// The interval of the renewal loop: 600 s, or TOLVI_TOKEN_RENEWAL_SECONDS when that holds a
// positive number of seconds (tests).
std::chrono::seconds TokenRenewalInterval();
// Forever: wait one interval, then GetTolviUserToken (its result only logged).
[[noreturn]] void RefreshTokenForLoop();

// The post-login start (the login task): the windows not built yet (EnsureWindowsBuilt, waiting
// for the GUI thread), the user's settings from the local copy or the service, the post-login
// refresh, the loops of the process (once) and of every login, and the automatic starts of the
// local OCR and TTS programs.
void LogonSuccessTodo();

// Opens the working window of `mode` ("real-time" or "manga"; GUI thread) with its first-use
// guide the first time; false, and nothing opened, for any other text.
bool OpenWorkingMode(const std::string& mode);

// Opens the working window kept in ModeKeepChoose (GUI thread): the workbench, the translation
// window, or the mode choice; each working window's first-use guide the first time.
void OpenKeptMode();

// The Baidu OCR access token, fetched again after every login when both OCR keys are set; a
// failure is only logged.
void RefreshAccessToken();

// The SMS login code request for `mobile` (GUI thread; waits for the service). Shows the result in
// a box and keeps the identifier on success.
void ClickSendCodeKeyButton(const std::string& mobile);

} // namespace tolvi
