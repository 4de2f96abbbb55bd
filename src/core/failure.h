#pragma once

// The failure-prefix wrapper of the service and engine clients: an operation's failure is wrapped
// once with a Chinese prefix naming the failed step ("用户登录失败: %v") and logged at error level,
// on every way out of the operation.
//
//   Result<LoginResp> TolviUserLogin(const LoginReq& req)
//   {
//       return WithFailurePrefix("用户登录失败: %v", [&]() -> Result<LoginResp> {
//           ...
//           if (bad) return Error("内部错误, 参数缺失, 请尝试重新登陆");
//           return resp;
//       });
//   }

#include "core/logger/logger.h"
#include "core/result.h"

#include <source_location>
#include <string_view>
#include <type_traits>

namespace tolvi {

template <typename Body>
auto WithFailurePrefix(std::string_view format, Body&& body,
                       const std::source_location& where = std::source_location::current())
    -> std::invoke_result_t<Body>
{
    auto result = body();
    Error* error = nullptr;
    if constexpr (std::is_same_v<std::invoke_result_t<Body>, Error>) {
        error = &result;
    } else {
        error = &result.error;
    }
    if (*error) {
        *error = error->Wrap(format);
        LogError(error->Text(), {}, where);
    }
    return result;
}

} // namespace tolvi
