#pragma once

// The account-service calls the login makes, in the shape the session needs: the three logins'
// replies reduced to the fields the local settings keep.

#include "core/config/user_config.h"
#include "core/model/zelquorn_account_records.h"
#include "core/result.h"

#include <string>

namespace tolvi {

struct AccountLogin {
    std::string User;
    std::string Email;
    std::string Mobile;
    std::string Token;
    std::string RefreshToken;
};

// The login of type kLoginByPassword (user and password) or kLoginBySms (mobile, code and the
// code request's identifier).
Result<AccountLogin> AccountUserLogin(const std::string& url, const std::string& user,
                                      const std::string& password, const std::string& mobile,
                                      const std::string& code, const std::string& identifier, int type);
// The SMS login code: the identifier to send with the login.
Result<std::string> AccountSendLoginCode(const std::string& url, const std::string& mobile);
// The token renewal; the reply carries the user, a new token and a new refresh token.
Result<AccountLogin> AccountRefreshToken(const std::string& url, const std::string& user,
                                         const std::string& refreshToken);
// The service copy of the user's settings (URL and token read when it runs).
UserConfigFetch AccountUserConfigFetch();

} // namespace tolvi
