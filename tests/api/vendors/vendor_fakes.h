#pragma once

// Loopback stand-ins for the outside translation engines and Baidu OCR. Each checks what the
// vendor checks, from the vendor's own definition over the bytes it received (never through the
// client's signing code), and answers in the vendor's success and error forms. A successful
// translation is the target value, ":" and the text, so tests see exactly which bytes arrived.

#include <httplib.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace tolvi::testing {

// Hashes and codecs, straight from OpenSSL.
std::string Sha256HexOf(const std::string& data);
std::string HmacOf(const std::string& key, const std::string& data); // raw HMAC-SHA256
std::string HexOf(const std::string& bytes);
std::string Md5HexOf(const std::string& data);
std::string Base64Of(const std::string& bytes);
std::string Unbase64(const std::string& text);
// RFC 3986 encoding ("%20" for a blank), as the vendors canonicalise.
std::string Rfc3986(const std::string& text);
// Decodes "a=1&b=x+y%26" the form way ("+" is a blank) into name → values.
std::multimap<std::string, std::string> DecodeForm(const std::string& text);
std::string FormValue(const std::multimap<std::string, std::string>& form, const std::string& name);

// What a fake saw of one request, kept for checks and replays.
struct SeenRequest {
    std::string method;
    std::string target; // path and raw query
    httplib::Headers headers;
    std::string body;
};

// An HTTP server on 127.0.0.1 with an ephemeral port, serving on its own thread.
class FakeServer {
public:
    FakeServer();
    virtual ~FakeServer();
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::string BaseURL() const;
    int Port() const { return m_port; }
    std::vector<SeenRequest> Requests() const;
    // Forgets the requests seen so far (a long run keeps no record of them).
    void ClearRequests();
    SeenRequest Last() const;
    // Sends a recorded request again, as given, and returns the reply body.
    std::string Replay(const SeenRequest& request);

    // The fake's own clock; tests move it to put a request outside the vendor's window.
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
    // When set, a request that passes every check gets this body instead of its translation
    // (Microsoft, Tencent and Volcengine).
    std::string cannedReply;

protected:
    void Record(const httplib::Request& req);
    httplib::Server m_server;

private:
    int m_port = 0;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<SeenRequest> m_seen;
};

// Tencent Cloud TMT, TC3-HMAC-SHA256. Refusals come with status 200.
class TencentFake : public FakeServer {
public:
    TencentFake(std::string secretId, std::string secretKey);
    std::string secretId, secretKey;
};

// Volcengine translation, HMAC-SHA256; refusals with a 4xx status.
class HuoshanFake : public FakeServer {
public:
    HuoshanFake(std::string accessKey, std::string secretKey);
    std::string accessKey, secretKey;
};

// Aliyun machine translation, ACS3-HMAC-SHA256; refusals with a 4xx status. Nonces are never
// accepted twice.
class AliyunFake : public FakeServer {
public:
    AliyunFake(std::string accessKeyId, std::string secret);
    std::string accessKeyId, secret;

private:
    std::mutex m_nonceMutex;
    std::set<std::string> m_nonces;
};

// Baidu translation, the OCR token and OCR.
class BaiduFake : public FakeServer {
public:
    BaiduFake(std::string appId, std::string key, std::string ocrApiKey, std::string ocrSecret,
              std::string token, std::string image);
    std::string appId, key, ocrApiKey, ocrSecret, token, image;
};

// Youdao "/api".
class YoudaoFake : public FakeServer {
public:
    YoudaoFake(std::string appKey, std::string secret);
    std::string appKey, secret;
};

// Microsoft "/translate" with the X-MT-Signature header.
class MicrosoftFake : public FakeServer {
public:
    explicit MicrosoftFake(std::string key);
    std::string key;
};

// Caiyun "/v1/translator".
class CaiyunFake : public FakeServer {
public:
    explicit CaiyunFake(std::string token);
    std::string token;
};

// NiuTrans "/NiuTransServer/translation".
class XiaoniuFake : public FakeServer {
public:
    explicit XiaoniuFake(std::string apiKey);
    std::string apiKey;
};

// Puts signing sources in place for one test: the clock frozen or shifted, salts at a bound.
class ScopedSources {
public:
    enum class Salt { Random, Low, High };
    ScopedSources(std::chrono::seconds shift, Salt salt);
    ~ScopedSources();
    ScopedSources(const ScopedSources&) = delete;
    ScopedSources& operator=(const ScopedSources&) = delete;
};

// Points an endpoints-table entry at a fake for one test.
class ScopedEndpoint {
public:
    ScopedEndpoint(std::string key, const std::string& url);
    ~ScopedEndpoint();
    ScopedEndpoint(const ScopedEndpoint&) = delete;
    ScopedEndpoint& operator=(const ScopedEndpoint&) = delete;

private:
    std::string m_key;
};

// The text every engine test sends: the bytes that break a careless encoder or signer.
inline const std::string TrickyText = "a & b + c % d=e\n第二行 ゴブリン ~*'";

} // namespace tolvi::testing
