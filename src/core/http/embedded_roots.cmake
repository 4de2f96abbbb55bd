# Embeds the system's bundle of public root certificates (Debian's ca-certificates) into
# tolvi_core at build time: the trust store the program falls back to when the system store
# cannot reach the service. Nothing is downloaded.
set(TOLVI_CA_BUNDLE "/etc/ssl/certs/ca-certificates.crt" CACHE FILEPATH "PEM bundle embedded as the fallback trust store")
if(NOT EXISTS "${TOLVI_CA_BUNDLE}")
  message(FATAL_ERROR "${TOLVI_CA_BUNDLE} is missing: install the ca-certificates package")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TOLVI_CA_BUNDLE}")
file(READ "${TOLVI_CA_BUNDLE}" _tolvi_pem)
string(LENGTH "${_tolvi_pem}" _tolvi_pem_size)
# The bundle becomes one raw string literal; refuse a bundle that holds its delimiter.
string(REPLACE ")pem\"" "" _tolvi_pem_checked "${_tolvi_pem}")
if(NOT _tolvi_pem_checked STREQUAL _tolvi_pem)
  message(FATAL_ERROR "${TOLVI_CA_BUNDLE} contains the literal's delimiter")
endif()
set(_tolvi_out "${CMAKE_CURRENT_BINARY_DIR}/embedded_root_ca_bundle.cpp")
file(CONFIGURE OUTPUT "${_tolvi_out}" CONTENT
"// Generated from ${TOLVI_CA_BUNDLE}; do not edit.
namespace tolvi {
extern const char* const kEmbeddedRootCABundle;
extern const unsigned long kEmbeddedRootCABundleSize;
const char* const kEmbeddedRootCABundle = R\"pem(@_tolvi_pem@)pem\";
const unsigned long kEmbeddedRootCABundleSize = @_tolvi_pem_size@;
} // namespace tolvi
" @ONLY)
target_sources(tolvi_core PRIVATE "${_tolvi_out}")
