#pragma once

// Where the signers get the current time and their random values (nonces, UUIDs, salts). The
// process uses the system clock and OpenSSL's generator; tests freeze them to check known answers
// and to put salts at their bounds.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace tolvi::api::signing {

class SigningSources {
public:
    virtual ~SigningSources() = default;

    virtual std::chrono::system_clock::time_point Now();
    // A fresh random version-4 UUID as 32 lower-case hexadecimal digits, without hyphens.
    virtual std::string Uuid();
    // A text that is never handed out twice (request nonces).
    virtual std::string Nonce();
    // A uniformly drawn integer from `low` to `high`, both included.
    virtual std::int64_t Uniform(std::int64_t low, std::int64_t high);
};

// The sources in use; safe to call from any thread.
std::shared_ptr<SigningSources> CurrentSigningSources();

// Puts `sources` in place for the whole process (nullptr restores the system ones) and returns
// the previous ones. A signing already under way keeps the sources it started with.
std::shared_ptr<SigningSources> SetSigningSources(std::shared_ptr<SigningSources> sources);

// Seconds since the epoch of a time point.
std::int64_t UnixSeconds(std::chrono::system_clock::time_point time);

// UTC renderings of a time: "2024-01-02", "20240102T030405Z", "2024-01-02T03:04:05Z" and
// "Tue, 02 Jan 2024 03:04:05 GMT" (English names whatever the locale).
std::string UtcDate(std::int64_t unixSeconds);
std::string UtcCompactDateTime(std::int64_t unixSeconds);
std::string UtcIsoDateTime(std::int64_t unixSeconds);
std::string UtcRfc1123(std::int64_t unixSeconds);

} // namespace tolvi::api::signing
