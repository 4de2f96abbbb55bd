#pragma once

// The account service: login, verification codes, registration, password, e-mail and mobile
// changes, account deletion, token renewal, the user settings and the notice. Each call is one
// POST of its request record to the URL the caller takes from the config-centre table (the
// DictInfoConfig key is named at each call) and returns the decoded reply with an error; the reply
// is filled as far as it decoded, and callers read it only when the error is empty.
//
//   auto r = api::TolviUserLogin(dict.TolviLogin, user, password, "", "", "", kLoginByPassword);
//   if (r.error) { ... "登录失败" with r.error.Text() ... }
//   const std::string token = r.value.Result.Token;
//
// Every failure is wrapped once with the call's prefix ("用户登录失败: %v") and logged at error
// level. Nothing is retried here: login, token renewal and the settings upload retry themselves.
// The last argument is the HTTP client (DefaultClient, 5 s); tests hand in a shorter one.

#include "core/http/http.h"
#include "core/model/zelquorn_account_records.h"
#include "core/result.h"

#include <string>

namespace tolvi::api {

// tolvi_login. `type` is kLoginByPassword (user and password) or kLoginBySms (mobile, code and
// the identifier of the "Login" code request). A success without Result.User or Result.Token is
// an error.
Result<TolviLoginResponse> TolviUserLogin(const std::string& url, const std::string& user,
                                          const std::string& password, const std::string& mobile,
                                          const std::string& code, const std::string& identifier, int type,
                                          const HttpClient& client = DefaultClient());

// tolvi_send_email and tolvi_send_msm; `purpose` is one of CodeKeyPurpose. The reply's
// Result.Identifier goes back with the code in the follow-up request.
Result<TolviSendCodeKeyResponse> TolviSendCodeKeyEmail(const std::string& url, const std::string& user,
                                                       const std::string& email, const std::string& purpose,
                                                       const HttpClient& client = DefaultClient());
Result<TolviSendCodeKeyResponse> TolviSendCodeKeyMsm(const std::string& url, const std::string& user,
                                                     const std::string& mobile, const std::string& purpose,
                                                     const HttpClient& client = DefaultClient());

// tolvi_register.
Result<TolviUserRegisterResponse> TolviUserRegister(const std::string& url, const std::string& user,
                                                    const std::string& password, const std::string& mobile,
                                                    const std::string& email, const std::string& code,
                                                    const std::string& identifier,
                                                    const HttpClient& client = DefaultClient());

// tolvi_modify_password: a reset with a verification code; `type` is 1 when the code came by SMS,
// 0 by e-mail.
Result<TolviUserModifyPasswordResponse> TolviModifyPassword(const std::string& url, const std::string& user,
                                                            const std::string& newPassword,
                                                            const std::string& code,
                                                            const std::string& identifier, int type,
                                                            const HttpClient& client = DefaultClient());

// tolvi_get_config and tolvi_save_settin, signed in (token header); `type` is kUserConfigTypePC and
// `config` the settings as JSON text.
Result<TolviGetUserConfigResponse> TolviGetUserConfig(const std::string& url, const std::string& token,
                                                      const std::string& type,
                                                      const HttpClient& client = DefaultClient());
Result<TolviSaveUserConfigResponse> TolviSaveUserConfig(const std::string& url, const std::string& token,
                                                        const std::string& type, const std::string& config,
                                                        const HttpClient& client = DefaultClient());

// tolvi_get_inform: the service notice for this program version.
Result<TolviGetInformResponse> TolviGetInform(const std::string& url, const std::string& version,
                                              const HttpClient& client = DefaultClient());

// tolvi_refresh_token. A success without Result.User or Result.Token is an error.
Result<TolviRefreshTokenResponse> TolviRefreshToken(const std::string& url, const std::string& user,
                                                    const std::string& refreshToken,
                                                    const HttpClient& client = DefaultClient());

// The signed-in account changes (token header): tolvi_modify_password_with_token,
// tolvi_modify_email, tolvi_modify_mobile and tolvi_apply_del_account.
Result<TolviModifyPasswordInLoginResponse>
TolviModifyPasswordInLogin(const std::string& url, const std::string& token, const std::string& newPassword,
                           const HttpClient& client = DefaultClient());
Result<TolviUserModifyEmailResponse> TolviUserModifyEmail(const std::string& url, const std::string& token,
                                                          const std::string& email, const std::string& code,
                                                          const std::string& identifier,
                                                          const HttpClient& client = DefaultClient());
Result<TolviUserModifyMobileResponse> TolviUserModifyMobile(const std::string& url, const std::string& token,
                                                            const std::string& mobile,
                                                            const std::string& code,
                                                            const std::string& identifier,
                                                            const HttpClient& client = DefaultClient());
Result<TolviUserDelAccountResponse> TolviUserDelAccount(const std::string& url, const std::string& token,
                                                        const std::string& email, const std::string& mobile,
                                                        const std::string& code,
                                                        const std::string& identifier,
                                                        const HttpClient& client = DefaultClient());

} // namespace tolvi::api
