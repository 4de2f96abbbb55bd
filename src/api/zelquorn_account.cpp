/*
 * Gives each operation of the account service a thin function that fills a request record and
 * passes it to CallAccount with a Call describing how it travels. CallAccount checks the URL where
 * needed, posts the encoded record, decodes the reply and runs a last check on it, all inside the
 * failure wrapper. Login and token renewal supply RequireUserAndToken as that check; the other
 * operations use the shorter overload, which accepts any decoded reply. No state is kept between
 * calls: URL, token and HTTP client come from the caller each time.
 */
#include "api/zelquorn_account.h"

#include "api/zelquorn_service.h"
#include "core/failure.h"

#include <source_location>

namespace tolvi::api {

namespace {

constexpr const char* kMissingLoginFields = "内部错误, 参数缺失, 请尝试重新登陆";

// How a call travels: whether it is signed in (token header), and whether it carries a password,
// a code-protected change or a refresh token (then it needs a safe URL).
struct Call {
    const char* prefix;
    // Borrowed from the caller's argument, which must outlive the call. Null means not signed in;
    // a pointer to an empty string still counts as signed in and sends the header.
    const std::string* token = nullptr;
    // Affects the URL check alone, not the headers or the body. A call with a token gets the check
    // anyway and can leave this false.
    bool carriesCredentials = false;
};

// The steps every account call shares: encode, POST, decode, the Code rule; then `check` on a
// success (login and renewal refuse a reply without account or token). The prefix wrapper runs on
// every way out and logs at the operation's place.
template <typename Reply, typename Request, typename Check>
Result<Reply> CallAccount(const Call& call, const std::string& url, const Request& request,
                          const HttpClient& client, Check check, const std::source_location& where)
{
    return WithFailurePrefix(
        call.prefix,
        [&]() -> Result<Reply> {
            // Runs before anything is encoded or sent, so a URL that fails the check never
            // receives the password or token. A token counts like a password here, although it
            // travels in a header.
            if (call.carriesCredentials || call.token) {
                if (Error err = CheckCredentialURL(url)) {
                    return err;
                }
            }
            const HeaderMap headers = call.token ? ZelquornHeaders("token", *call.token) : ZelquornHeaders();
            Result<Reply> reply =
                ReadReply<Reply>(Post(url, EncodeJsonRecord(request), headers, client), false);
            if (reply.error) {
                // Returned whole, with whatever was decoded next to the error; `check` must not
                // run on such a reply.
                return reply;
            }
            // An empty Error from `check` leaves the reply a success. After a failed check the
            // decoded value stays in place beside the error.
            reply.error = check(reply.value);
            return reply;
        },
        where);
}

// For operations that need no check of their own. The default argument is evaluated at the call,
// so `where` names the public function that called; taking current() in the body would log this
// helper for every operation.
template <typename Reply, typename Request>
Result<Reply> CallAccount(const Call& call, const std::string& url, const Request& request,
                          const HttpClient& client,
                          const std::source_location& where = std::source_location::current())
{
    // Passing a check makes this six arguments, which fits only the overload above, so the call
    // does not recurse.
    return CallAccount<Reply>(
        call, url, request, client, [](const Reply&) { return Error(); }, where);
}

// Login and renewal hand back the account and its token; a reply without either cannot be used.
template <typename Reply> Error RequireUserAndToken(const Reply& reply)
{
    // Sees only replies that decoded without an error. One empty field is enough to refuse: a
    // token without a user fails like a user without a token.
    if (reply.Result.User.empty() || reply.Result.Token.empty()) {
        return Error(kMissingLoginFields, ErrorKind::Decode);
    }
    return {};
}

} // namespace

Result<TolviLoginResponse> TolviUserLogin(const std::string& url, const std::string& user,
                                          const std::string& password, const std::string& mobile,
                                          const std::string& code, const std::string& identifier, int type,
                                          const HttpClient& client)
{
    // The record is filled by position and its first five values are all strings, so a swapped
    // pair would compile and reach the service in the wrong fields. The same holds for the other
    // requests here.
    const TolviLoginRequest request{user, password, mobile, code, identifier, type};
    // No token yet, but a password or SMS code in the body, hence the `true`. The overload that
    // takes a check has no default for `where`, so the place is given by hand.
    return CallAccount<TolviLoginResponse>({"用户登录失败: %v", nullptr, true}, url, request, client,
                                           RequireUserAndToken<TolviLoginResponse>,
                                           std::source_location::current());
}

Result<TolviSendCodeKeyResponse> TolviSendCodeKeyEmail(const std::string& url, const std::string& user,
                                                       const std::string& email, const std::string& purpose,
                                                       const HttpClient& client)
{
    const TolviSendCodeKeyEmailRequest request{user, email, purpose};
    // With the prefix alone, the call is neither signed in nor marked as carrying credentials, so
    // the URL check is skipped.
    return CallAccount<TolviSendCodeKeyResponse>({"发送验证码失败: %v"}, url, request, client);
}

Result<TolviSendCodeKeyResponse> TolviSendCodeKeyMsm(const std::string& url, const std::string& user,
                                                     const std::string& mobile, const std::string& purpose,
                                                     const HttpClient& client)
{
    const TolviSendCodeKeyMsmRequest request{user, mobile, purpose};
    return CallAccount<TolviSendCodeKeyResponse>({"发送验证码失败: %v"}, url, request, client);
}

Result<TolviUserRegisterResponse> TolviUserRegister(const std::string& url, const std::string& user,
                                                    const std::string& password, const std::string& mobile,
                                                    const std::string& email, const std::string& code,
                                                    const std::string& identifier, const HttpClient& client)
{
    const TolviUserRegisterRequest request{user, password, mobile, email, code, identifier};
    // The new password travels in the body, so the URL is checked. Unlike login, a reply without
    // account data is still a success here.
    return CallAccount<TolviUserRegisterResponse>({"用户注册失败: %v", nullptr, true}, url, request, client);
}

Result<TolviUserModifyPasswordResponse> TolviModifyPassword(const std::string& url, const std::string& user,
                                                            const std::string& newPassword,
                                                            const std::string& code,
                                                            const std::string& identifier, int type,
                                                            const HttpClient& client)
{
    const TolviUserModifyPasswordRequest request{user, newPassword, code, identifier, type};
    // The user is not signed in during a reset: the code and its identifier stand in for the
    // token, and the `true` brings the URL check.
    return CallAccount<TolviUserModifyPasswordResponse>({"修改密码失败: %v", nullptr, true}, url, request,
                                                        client);
}

Result<TolviGetUserConfigResponse> TolviGetUserConfig(const std::string& url, const std::string& token,
                                                      const std::string& type, const HttpClient& client)
{
    const TolviGetUserConfigRequest request{type};
    // The address of `token` makes this a signed-in call, which adds the header and the URL check
    // together.
    return CallAccount<TolviGetUserConfigResponse>({"获取用户配置失败: %v", &token}, url, request, client);
}

Result<TolviSaveUserConfigResponse> TolviSaveUserConfig(const std::string& url, const std::string& token,
                                                        const std::string& type, const std::string& config,
                                                        const HttpClient& client)
{
    // `config` is one string field of the record, so the settings text is sent as a JSON string
    // and not as a nested object.
    const TolviSaveUserConfigRequest request{type, config};
    return CallAccount<TolviSaveUserConfigResponse>({"保存用户配置失败: %v", &token}, url, request, client);
}

Result<TolviGetInformResponse> TolviGetInform(const std::string& url, const std::string& version,
                                              const HttpClient& client)
{
    const TolviGetInformRequest request{version};
    // Needs no sign-in and sends nothing but the version, so it also works before login.
    return CallAccount<TolviGetInformResponse>({"获取通知信息失败: %v"}, url, request, client);
}

Result<TolviRefreshTokenResponse> TolviRefreshToken(const std::string& url, const std::string& user,
                                                    const std::string& refreshToken, const HttpClient& client)
{
    const TolviRefreshTokenRequest request{user, refreshToken};
    // The refresh token goes into the body, not the header, so `token` stays null and the flag has
    // to ask for the URL check. The reply must bring a user and a new token, as at login.
    return CallAccount<TolviRefreshTokenResponse>({"刷新Token失败: %v", nullptr, true}, url, request, client,
                                                  RequireUserAndToken<TolviRefreshTokenResponse>,
                                                  std::source_location::current());
}

Result<TolviModifyPasswordInLoginResponse> TolviModifyPasswordInLogin(const std::string& url,
                                                                      const std::string& token,
                                                                      const std::string& newPassword,
                                                                      const HttpClient& client)
{
    const TolviModifyPasswordInLoginRequest request{newPassword};
    // The body holds a password although the flag is left false; the token already brings the URL
    // check.
    return CallAccount<TolviModifyPasswordInLoginResponse>({"修改密码失败: %v", &token}, url, request,
                                                           client);
}

Result<TolviUserModifyEmailResponse> TolviUserModifyEmail(const std::string& url, const std::string& token,
                                                          const std::string& email, const std::string& code,
                                                          const std::string& identifier,
                                                          const HttpClient& client)
{
    const TolviUserModifyEmailRequest request{email, code, identifier};
    // Needs both proofs: the token in the header for the account, the code and its identifier in
    // the body for the change.
    return CallAccount<TolviUserModifyEmailResponse>({"修改邮箱失败: %v", &token}, url, request, client);
}

Result<TolviUserModifyMobileResponse>
TolviUserModifyMobile(const std::string& url, const std::string& token, const std::string& mobile,
                      const std::string& code, const std::string& identifier, const HttpClient& client)
{
    const TolviUserModifyMobileRequest request{mobile, code, identifier};
    return CallAccount<TolviUserModifyMobileResponse>({"修改手机号失败: %v", &token}, url, request, client);
}

Result<TolviUserDelAccountResponse> TolviUserDelAccount(const std::string& url, const std::string& token,
                                                        const std::string& email, const std::string& mobile,
                                                        const std::string& code,
                                                        const std::string& identifier,
                                                        const HttpClient& client)
{
    // Four strings in a row: e-mail and mobile come first, then the code and the identifier that
    // belongs to it. Empty values are sent as they are.
    const TolviUserDelAccountRequest request{email, mobile, code, identifier};
    return CallAccount<TolviUserDelAccountResponse>({"申请注销账号失败: %v", &token}, url, request, client);
}

} // namespace tolvi::api
