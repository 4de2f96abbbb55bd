#include "ui/login/account.h"

#if __has_include("api/zelquorn_account.h")
#include "api/user_config_fetch.h"
#include "api/zelquorn_account.h"
#define TOLVI_HAVE_ACCOUNT_CLIENT 1
#endif

namespace tolvi {

#ifdef TOLVI_HAVE_ACCOUNT_CLIENT

namespace {

template <typename Reply> Result<AccountLogin> Reduce(const Result<Reply>& reply)
{
    if (reply.error) {
        return reply.error;
    }
    const auto& r = reply.value.Result;
    return AccountLogin{r.User, r.Email, r.Mobile, r.Token, r.RefreshToken};
}

} // namespace

Result<AccountLogin> AccountUserLogin(const std::string& url, const std::string& user,
                                      const std::string& password, const std::string& mobile,
                                      const std::string& code, const std::string& identifier, int type)
{
    return Reduce(api::TolviUserLogin(url, user, password, mobile, code, identifier, type));
}

Result<std::string> AccountSendLoginCode(const std::string& url, const std::string& mobile)
{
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
    return AccountLogin{r.User, "", "", r.Token, r.RefreshToken};
}

UserConfigFetch AccountUserConfigFetch()
{
    return api::ServiceUserConfigFetch();
}

#else

namespace {

Error Missing()
{
    return Error("账号服务不可用", ErrorKind::Other);
}

} // namespace

Result<AccountLogin> AccountUserLogin(const std::string&, const std::string&, const std::string&,
                                      const std::string&, const std::string&, const std::string&, int)
{
    return Missing();
}

Result<std::string> AccountSendLoginCode(const std::string&, const std::string&)
{
    return Missing();
}

Result<AccountLogin> AccountRefreshToken(const std::string&, const std::string&, const std::string&)
{
    return Missing();
}

UserConfigFetch AccountUserConfigFetch()
{
    return [] { return Result<std::string>(Missing()); };
}

#endif

} // namespace tolvi
