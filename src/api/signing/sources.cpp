/*
 * Supplies time and random values to signing code through one replaceable, process-wide object,
 * and renders Unix seconds as UTC text. The installed object is reached under a mutex and handed
 * out as a shared pointer, so replacing it does not destroy it under a caller still using it.
 * Random bytes come from OpenSSL, with the system's random device as the fallback.
 */
#include "api/signing/sources.h"

#include "api/signing/digest.h"

#include <openssl/rand.h>

#include <array>
#include <ctime>
#include <mutex>
#include <random>

#include <fmt/format.h>

namespace tolvi::api::signing {

namespace {

std::mutex sourcesMutex;

std::shared_ptr<SigningSources>& Installed()
{
    // Built on first use, so it is ready even for a call made during static initialisation.
    // Callers must hold sourcesMutex for as long as they use the returned reference.
    static std::shared_ptr<SigningSources> sources = std::make_shared<SigningSources>();
    return sources;
}

std::tm Utc(std::int64_t unixSeconds)
{
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm out{};
    gmtime_r(&t, &out);
    return out;
}

void RandomBytes(unsigned char* out, std::size_t size)
{
    if (RAND_bytes(out, static_cast<int>(size)) == 1) {
        return;
    }
    // OpenSSL's generator only fails when it cannot be seeded; the system device still serves.
    std::random_device device;
    for (std::size_t i = 0; i < size; ++i) {
        out[i] = static_cast<unsigned char>(device());
    }
}

} // namespace

std::chrono::system_clock::time_point SigningSources::Now()
{
    return std::chrono::system_clock::now();
}

std::string SigningSources::Uuid()
{
    std::array<unsigned char, 16> bytes{};
    RandomBytes(bytes.data(), bytes.size());
    // The version, 4, goes into the high half of byte 6 and the variant bits into the top of byte
    // 8: 0xAB becomes 0x4B and 0xFF becomes 0xBF. The other 122 bits stay random.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    return HexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string SigningSources::Nonce()
{
    // This call is virtual, so a subclass that overrides only Uuid changes the nonces too.
    return Uuid();
}

std::int64_t SigningSources::Uniform(std::int64_t low, std::int64_t high)
{
    if (high <= low) {
        return low;
    }
    const auto span = static_cast<std::uint64_t>(high - low) + 1;
    // Rejection sampling keeps every value equally likely.
    const std::uint64_t limit = UINT64_MAX - UINT64_MAX % span;
    std::uint64_t value = 0;
    // Draws at or above the largest multiple of the span are thrown away. For 1 to 10 the span is
    // 10 and the top 6 of the 64-bit values are redrawn; an accepted 27 gives 1 + 7 = 8.
    do {
        RandomBytes(reinterpret_cast<unsigned char*>(&value), sizeof(value));
    } while (value >= limit);
    return low + static_cast<std::int64_t>(value % span);
}

std::shared_ptr<SigningSources> CurrentSigningSources()
{
    std::lock_guard lock(sourcesMutex);
    return Installed();
}

std::shared_ptr<SigningSources> SetSigningSources(std::shared_ptr<SigningSources> sources)
{
    if (!sources) {
        sources = std::make_shared<SigningSources>();
    }
    std::lock_guard lock(sourcesMutex);
    // The old object moves out to the caller, so if this was its last reference, its destructor
    // runs after the lock is released.
    auto previous = std::move(Installed());
    Installed() = std::move(sources);
    return previous;
}

std::int64_t UnixSeconds(std::chrono::system_clock::time_point time)
{
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

std::string UtcDate(std::int64_t unixSeconds)
{
    const std::tm t = Utc(unixSeconds);
    return fmt::format("{:04}-{:02}-{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
}

std::string UtcCompactDateTime(std::int64_t unixSeconds)
{
    const std::tm t = Utc(unixSeconds);
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                       t.tm_hour, t.tm_min, t.tm_sec);
}

std::string UtcIsoDateTime(std::int64_t unixSeconds)
{
    const std::tm t = Utc(unixSeconds);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                       t.tm_hour, t.tm_min, t.tm_sec);
}

std::string UtcRfc1123(std::int64_t unixSeconds)
{
    // The tables are indexed directly by tm_wday, where 0 is Sunday, and tm_mon, where 0 is
    // January.
    static constexpr const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::tm t = Utc(unixSeconds);
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", days[t.tm_wday], t.tm_mday,
                       months[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
}

} // namespace tolvi::api::signing
