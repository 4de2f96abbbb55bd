/*
 * Wraps the account-service calls of the login, so that a caller gets either the service's error
 * or just the few fields it needs.
 */
#include "ui/login/account.h"

#include "api/user_config_fetch.h"
#include "api/zelquorn_account.h"

namespace tolvi {

Result<AccountLogin> AccountUserLogin(const std::string& url, const std::string& user,
                                      const std::string& password, const std::string& mobile,
                                      const std::string& code, const std::string& identifier, int type)
{
    auto reply = api::TolviUserLogin(url, user, password, mobile, code, identifier, type);
    if (reply.error) {
        return reply.error;
    }
    const auto& r = reply.value.Result;
    // Filled by position, so the order must match the fields of AccountLogin.
    return AccountLogin{r.User, r.Email, r.Mobile, r.Token, r.RefreshToken};
}

Result<std::string> AccountSendLoginCode(const std::string& url, const std::string& mobile)
{
    // The user name is left empty, as this request knows only the mobile number.
    auto reply = api::TolviSendCodeKeyMsm(url, "", mobile, CodeKeyPurpose::Login);
    if (reply.error) {
        return reply.error;
    }
    return reply.value.Result.Identifier;
}

Result<AccountLogin> AccountRefreshToken(const std::string& url, const std::string& user,
                                         const std::string& refreshToken)
{
    auto reply = api::TolviRefreshToken(url, user, refreshToken);
    if (reply.error) {
        return reply.error;
    }
    const auto& r = reply.value.Result;
    // E-mail and mobile are left empty here; a caller must not copy them over stored values.
    return AccountLogin{r.User, "", "", r.Token, r.RefreshToken};
}

UserConfigFetch AccountUserConfigFetch()
{
    return api::ServiceUserConfigFetch();
}

} // namespace tolvi
