# Compiler flags shared by every target.
add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)

# Debug information as line tables (-g1), compressed: enough for stack traces with function,
# file and line (sanitizer reports, a debugger's backtrace) at a fraction of the size. Every test
# program links its own copy of the layers it uses, and with full debug information the test
# programs of one build took gigabytes. TOLVI_FULL_DEBUG_INFO gives a debugger the variables and
# types back.
option(TOLVI_FULL_DEBUG_INFO "Full debug information instead of line tables" OFF)
if(NOT TOLVI_FULL_DEBUG_INFO)
  add_compile_options($<$<CONFIG:Debug,RelWithDebInfo>:-g1>)
endif()
add_compile_options(-gz)
add_link_options(-gz)

if(TOLVI_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(TOLVI_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(CMAKE_BUILD_TYPE MATCHES "Rel")
  # Hardening of release builds.
  add_compile_options(-fstack-protector-strong -D_FORTIFY_SOURCE=2)
  add_link_options(-Wl,-z,relro,-z,now -pie)
endif()
