/*
 * Defines the messages exchanged with the account service as plain structs without logic. Each
 * struct is followed by a field list that pairs its members with JSON keys, and TOLVI_JSON_RECORD
 * takes the two together; reply payloads are then wrapped in ZelquornResultReply, whose Code tells
 * success from failure. Actions guarded by a verification code take two exchanges: a send-code
 * request yields an Identifier, and the registration, change or deletion request then carries it
 * along with the code. Login yields tokens, and the refresh exchange trades a refresh token for a
 * further pair.
 */
#pragma once

// Requests and replies of the Zelquorn account service. Request keys are the field names and are
// always all sent (an unused text as "", an unused number as 0).

#include "core/model/zelquorn_envelope.h"

#include <string>

namespace tolvi {

// Login types of TolviLoginRequest.Type.
inline constexpr int kLoginByPassword = 0;
// The number itself is sent as Type, so it must not be renumbered to close the gap after 0; no
// constant here stands for 1.
inline constexpr int kLoginBySms = 2;

// One record serves both login types, and Type tells the service which of them is meant.
struct TolviLoginRequest {
    std::string User;
    std::string Password;
    std::string Mobile;
    std::string CodeKey;
    std::string Identifier;
    // Starts out equal to kLoginByPassword, so an SMS login has to set kLoginBySms explicitly or
    // it is sent as a password login.
    int Type = 0;
};
// clang-format off
#define TOLVI_LOGIN_REQUEST_FIELDS(X) \
    X(User, "User")                   \
    X(Password, "Password")           \
    X(Mobile, "Mobile")               \
    X(CodeKey, "CodeKey")             \
    X(Identifier, "Identifier")       \
    X(Type, "Type")
// clang-format on
TOLVI_JSON_RECORD(TolviLoginRequest, TOLVI_LOGIN_REQUEST_FIELDS)

struct TolviLoginResult {
    std::string User;
    std::string Email;
    std::string Mobile;
    std::string Token;
    // A separate token from Token. TolviRefreshTokenResult has no member for it, so a refresh
    // reply cannot supply a replacement.
    std::string ZelquornToken;
    std::string RefreshToken;
};
// clang-format off
#define TOLVI_LOGIN_RESULT_FIELDS(X)  \
    X(User, "User")                   \
    X(Email, "Email")                 \
    X(Mobile, "Mobile")               \
    X(Token, "Token")                 \
    X(ZelquornToken, "ZelquornToken") \
    X(RefreshToken, "RefreshToken")
// clang-format on
TOLVI_JSON_RECORD(TolviLoginResult, TOLVI_LOGIN_RESULT_FIELDS)
using TolviLoginResponse = ZelquornResultReply<TolviLoginResult>;

// The purpose words of the verification-code requests.
namespace CodeKeyPurpose {
// These words go into Type of the two send-code requests, which is a text there, while Type in the
// login and password requests is a number.
inline constexpr const char* Register = "Register";
inline constexpr const char* ModifyPassword = "ModifyPassword";
inline constexpr const char* Login = "Login";
inline constexpr const char* DelAccount = "DelAccount";
inline constexpr const char* ModifyEmail = "ModifyEmail";
inline constexpr const char* ModifyMobile = "ModifyMobile";
} // namespace CodeKeyPurpose

struct TolviSendCodeKeyEmailRequest {
    std::string User;
    std::string Email;
    std::string Type;
};
// Each X pair gives the member first and its JSON key second. The key is what the service sees, so
// renaming a member leaves the message unchanged, while editing the quoted text changes it. A new
// member needs an entry here as well to take part in the JSON.
#define TOLVI_SEND_CODE_EMAIL_FIELDS(X) X(User, "User") X(Email, "Email") X(Type, "Type")
// Has to come after the struct and its field list, as it uses both by name.
TOLVI_JSON_RECORD(TolviSendCodeKeyEmailRequest, TOLVI_SEND_CODE_EMAIL_FIELDS)

struct TolviSendCodeKeyMsmRequest {
    std::string User;
    std::string Mobile;
    std::string Type;
};
#define TOLVI_SEND_CODE_MSM_FIELDS(X) X(User, "User") X(Mobile, "Mobile") X(Type, "Type")
TOLVI_JSON_RECORD(TolviSendCodeKeyMsmRequest, TOLVI_SEND_CODE_MSM_FIELDS)

struct TolviSendCodeKeyResult {
    std::string Identifier; // quoted back with the code in the follow-up request
};
#define TOLVI_SEND_CODE_RESULT_FIELDS(X) X(Identifier, "Identifier")
TOLVI_JSON_RECORD(TolviSendCodeKeyResult, TOLVI_SEND_CODE_RESULT_FIELDS)
using TolviSendCodeKeyResponse = ZelquornResultReply<TolviSendCodeKeyResult>;

// Carries both a mobile number and an e-mail address but only one CodeKey and Identifier pair, so
// a single verification code covers the registration. Identifier comes from the
// TolviSendCodeKeyResult of the request that had that code sent.
struct TolviUserRegisterRequest {
    std::string User;
    std::string Password;
    std::string Mobile;
    std::string Email;
    std::string CodeKey;
    std::string Identifier;
};
// clang-format off
#define TOLVI_REGISTER_REQUEST_FIELDS(X) \
    X(User, "User")                      \
    X(Password, "Password")              \
    X(Mobile, "Mobile")                  \
    X(Email, "Email")                    \
    X(CodeKey, "CodeKey")                \
    X(Identifier, "Identifier")
// clang-format on
TOLVI_JSON_RECORD(TolviUserRegisterRequest, TOLVI_REGISTER_REQUEST_FIELDS)

// The payload of the replies that name only the account.
struct TolviUserResult {
    // Five reply names share this payload: registration, both password changes, and the e-mail and
    // mobile changes. They are aliases of one type, so a member added here appears in all five,
    // and overloads cannot tell them apart.
    std::string User;
};
#define TOLVI_USER_RESULT_FIELDS(X) X(User, "User")
TOLVI_JSON_RECORD(TolviUserResult, TOLVI_USER_RESULT_FIELDS)
using TolviUserRegisterResponse = ZelquornResultReply<TolviUserResult>;
using TolviUserModifyPasswordResponse = ZelquornResultReply<TolviUserResult>;
using TolviModifyPasswordInLoginResponse = ZelquornResultReply<TolviUserResult>;
using TolviUserModifyEmailResponse = ZelquornResultReply<TolviUserResult>;
using TolviUserModifyMobileResponse = ZelquornResultReply<TolviUserResult>;

struct TolviUserModifyPasswordRequest {
    std::string User;
    std::string Password;
    std::string CodeKey;
    std::string Identifier;
    // The numbering differs from the login types: SMS is 1 here but kLoginBySms is 2, so the login
    // constants must not be used for this member.
    int Type = 0; // 1 when the code came by SMS, 0 by e-mail
};
// clang-format off
#define TOLVI_MODIFY_PASSWORD_FIELDS(X)                                                                                        \
    X(User, "User")                                                                                                            \
    X(Password, "Password")                                                                                                    \
    X(CodeKey, "CodeKey")                                                                                                      \
    X(Identifier, "Identifier")                                                                                                \
    X(Type, "Typ"                                                                                                         "e")
// clang-format on
TOLVI_JSON_RECORD(TolviUserModifyPasswordRequest, TOLVI_MODIFY_PASSWORD_FIELDS)

// The settings type of the desktop program.
inline constexpr const char* kUserConfigTypePC = "PC";

struct TolviGetUserConfigRequest {
    std::string Type;
};
#define TOLVI_GET_CONFIG_FIELDS(X) X(Type, "Type")
TOLVI_JSON_RECORD(TolviGetUserConfigRequest, TOLVI_GET_CONFIG_FIELDS)

struct TolviSaveUserConfigRequest {
    std::string Type;
    // The settings travel as a string inside the request's own JSON, so they are encoded twice:
    // settings of {"a":1} appear on the wire as "{\"a\":1}".
    std::string Config; // the user settings as JSON text
};
#define TOLVI_SAVE_CONFIG_FIELDS(X) X(Type, "Type") X(Config, "Config")
TOLVI_JSON_RECORD(TolviSaveUserConfigRequest, TOLVI_SAVE_CONFIG_FIELDS)

struct TolviUserConfigResult {
    // Because this is a string and not a nested object, reading the reply leaves the settings
    // still to be parsed in a second step. The get and save replies are the same type.
    std::string Config; // the user settings as JSON text
};
#define TOLVI_CONFIG_RESULT_FIELDS(X) X(Config, "Config")
TOLVI_JSON_RECORD(TolviUserConfigResult, TOLVI_CONFIG_RESULT_FIELDS)
using TolviGetUserConfigResponse = ZelquornResultReply<TolviUserConfigResult>;
using TolviSaveUserConfigResponse = ZelquornResultReply<TolviUserConfigResult>;

struct TolviGetInformRequest {
    std::string Version;
};
#define TOLVI_GET_INFORM_FIELDS(X) X(Version, "Version")
TOLVI_JSON_RECORD(TolviGetInformRequest, TOLVI_GET_INFORM_FIELDS)

struct TolviInformResult {
    std::string Info; // the notice
};
#define TOLVI_INFORM_RESULT_FIELDS(X) X(Info, "Info")
TOLVI_JSON_RECORD(TolviInformResult, TOLVI_INFORM_RESULT_FIELDS)
using TolviGetInformResponse = ZelquornResultReply<TolviInformResult>;

struct TolviRefreshTokenRequest {
    std::string User;
    std::string RefreshToken;
};
#define TOLVI_REFRESH_REQUEST_FIELDS(X) X(User, "User") X(RefreshToken, "RefreshToken")
TOLVI_JSON_RECORD(TolviRefreshTokenRequest, TOLVI_REFRESH_REQUEST_FIELDS)

struct TolviRefreshTokenResult {
    std::string User;
    std::string Token;
    // Comes beside Token in the same reply, so the stored pair can be replaced together after a
    // refresh.
    std::string RefreshToken;
};
#define TOLVI_REFRESH_RESULT_FIELDS(X) X(User, "User") X(Token, "Token") X(RefreshToken, "RefreshToken")
TOLVI_JSON_RECORD(TolviRefreshTokenResult, TOLVI_REFRESH_RESULT_FIELDS)
using TolviRefreshTokenResponse = ZelquornResultReply<TolviRefreshTokenResult>;

// Names no account and carries no verification code, unlike TolviUserModifyPasswordRequest, so
// nothing in the record itself says whose password changes.
struct TolviModifyPasswordInLoginRequest {
    std::string Password;
};
#define TOLVI_MODIFY_PASSWORD_IN_LOGIN_FIELDS(X) X(Password, "Password")
TOLVI_JSON_RECORD(TolviModifyPasswordInLoginRequest, TOLVI_MODIFY_PASSWORD_IN_LOGIN_FIELDS)

struct TolviUserModifyEmailRequest {
    // The record has no field for the account or for the previous address; only the new address,
    // the code and its Identifier are sent.
    std::string Email;
    std::string CodeKey;
    std::string Identifier;
};
#define TOLVI_MODIFY_EMAIL_FIELDS(X) X(Email, "Email") X(CodeKey, "CodeKey") X(Identifier, "Identifier")
TOLVI_JSON_RECORD(TolviUserModifyEmailRequest, TOLVI_MODIFY_EMAIL_FIELDS)

struct TolviUserModifyMobileRequest {
    std::string Mobile;
    std::string CodeKey;
    std::string Identifier;
};
#define TOLVI_MODIFY_MOBILE_FIELDS(X) X(Mobile, "Mobile") X(CodeKey, "CodeKey") X(Identifier, "Identifier")
TOLVI_JSON_RECORD(TolviUserModifyMobileRequest, TOLVI_MODIFY_MOBILE_FIELDS)

struct TolviUserDelAccountRequest {
    // Both contact fields exist, but there is one CodeKey and Identifier pair and no Type member
    // to say which contact received the code.
    std::string Email;
    std::string Mobile;
    std::string CodeKey;
    std::string Identifier;
};
// clang-format off
#define TOLVI_DEL_ACCOUNT_FIELDS(X) \
    X(Email, "Email")               \
    X(Mobile, "Mobile")             \
    X(CodeKey, "CodeKey")           \
    X(Identifier, "Identifier")
// clang-format on
TOLVI_JSON_RECORD(TolviUserDelAccountRequest, TOLVI_DEL_ACCOUNT_FIELDS)

struct TolviDelAccountResult {
    std::string User;
    // Kept as text, so no date format is assumed and a caller cannot compare it as a time without
    // parsing it first.
    std::string DelTime; // when the account will be deleted, shown as it comes
};
#define TOLVI_DEL_ACCOUNT_RESULT_FIELDS(X) X(User, "User") X(DelTime, "DelTime")
TOLVI_JSON_RECORD(TolviDelAccountResult, TOLVI_DEL_ACCOUNT_RESULT_FIELDS)
using TolviUserDelAccountResponse = ZelquornResultReply<TolviDelAccountResult>;

} // namespace tolvi
