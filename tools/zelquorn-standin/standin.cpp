/*
 * Plays the web services of a translation program on this machine: accounts and settings, text
 * recognition, translation and manga pages. The constructor loads the saved state and registers
 * the routes; Start binds the port, serves on a thread and adds DNS when asked. Most calls pass
 * through the helper "route", which checks the client, runs the handler and then calls SaveState.
 * Handlers run on several threads and share State under its one mutex. That mutex is not
 * recursive, so a handler must have let it go before SaveState or Fixture takes it.
 */
#include "standin.h"

#include "core/atomic_file.h"
#include "core/base64.h"
#include "core/config/config_files.h"
#include "core/config/endpoints.h"
#include "core/http/dns_message.h"
#include "core/http/multipart.h"
#include "core/text.h"
#include "fakes/doh_server.h"
#include "fakes/test_ca.h"
#include "standin_images.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <optional>
#include <set>

namespace tolvi::standin {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* kJsonType = "application/json;charset=utf-8";
// Measured on the steady clock, so setting the system's time neither ends a code early nor
// prolongs it.
constexpr auto kCodeLifetime = std::chrono::minutes(10);

// Failure codes of the stand-in's replies.
enum : int {
    // A refusal travels in the reply's Code field while the HTTP status stays 200; only the client
    // check in Routes sets a status of its own. Envelope turns kOk, and no other value, into the
    // status "ok".
    kOk = 0,
    kBadRequest = 1001,
    kWrongLogin = 1002,
    kBadCode = 1003,
    kAccountExists = 1004,
    kNoAccount = 1005,
    kBadToken = 1401,
    kBadImage = 2001,
    kRecognitionFailed = 2002,
};

// Writes two characters for each byte, high half first: the byte 0xA3 becomes "a3", and 24 bytes
// become a token of 48 characters.
std::string RandomHex(size_t bytes)
{
    std::vector<unsigned char> raw(bytes);
    RAND_bytes(raw.data(), static_cast<int>(raw.size()));
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : raw) {
        out.push_back(hex[b >> 4]);
        out.push_back(hex[b & 0xF]);
    }
    return out;
}

// One random byte makes one digit, its remainder by ten: 137 gives '7'. The result stays text, so
// that a code such as "042917" keeps its leading zero.
std::string RandomDigits(size_t count)
{
    std::vector<unsigned char> raw(count);
    RAND_bytes(raw.data(), static_cast<int>(raw.size()));
    std::string out;
    for (unsigned char b : raw) {
        out.push_back(static_cast<char>('0' + b % 10));
    }
    return out;
}

// The payload's key differs by service: the account calls answer under "Result", the recognition,
// translation and manga calls under "Data".
std::string Envelope(int code, const std::string& message, const char* payloadKey, json payload)
{
    json reply = {{"Code", code},
                  {"Status", code == kOk ? "ok" : "error"},
                  {"RequestID", RandomHex(8)},
                  {payloadKey, std::move(payload)},
                  {"Message", message}};
    // Bytes that are not valid UTF-8 are replaced; with the default handler dump() would throw and
    // the client would get no envelope.
    return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Returns nothing, so that a handler can refuse and leave in one step with "return Send(...)".
void Send(httplib::Response& res, int code, const std::string& message, const char* payloadKey = "Result",
          json payload = json::object())
{
    res.set_content(Envelope(code, message, payloadKey, std::move(payload)), kJsonType);
}

enum class Kind { Text, Int, Bool, Number, List, Object };

// Int is narrower than Number: 1 passes as both, 1.0 only as Number, and the text "1" as neither.
bool IsKind(const json& value, Kind kind)
{
    switch (kind) {
    case Kind::Text:
        return value.is_string();
    case Kind::Int:
        return value.is_number_integer();
    case Kind::Bool:
        return value.is_boolean();
    case Kind::Number:
        return value.is_number();
    case Kind::List:
        return value.is_array();
    case Kind::Object:
        return value.is_object();
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new kind lacks its case.
    return false;
}

// The key is a bare pointer that handlers keep for as long as the server lives, so it must point
// to a string literal.
struct Need {
    const char* key;
    Kind kind;
};

// The JSON body of a request with every needed key present and of its kind; otherwise the
// problem, in the service's words.
std::optional<json> ParseBody(const httplib::Request& req, const std::vector<Need>& needs,
                              std::string& problem)
{
    json body;
    try {
        // The parser throws on malformed text, and an empty body counts as malformed too.
        body = json::parse(req.body);
    } catch (const std::exception&) {
        problem = "请求格式错误";
        return std::nullopt;
    }
    // Texts such as "3" or "[]" are valid JSON as well, but have no members that the handlers
    // could look up.
    if (!body.is_object()) {
        problem = "请求格式错误";
        return std::nullopt;
    }
    // The needs are checked in their order and the first problem is reported. Keys that are not
    // listed are ignored. Handlers rely on this check and read the listed keys without testing
    // them again.
    for (const Need& need : needs) {
        const auto it = body.find(need.key);
        if (it == body.end()) {
            problem = std::string("参数缺失: ") + need.key;
            return std::nullopt;
        }
        if (!IsKind(*it, need.kind)) {
            problem = std::string("参数类型错误: ") + need.key;
            return std::nullopt;
        }
    }
    return body;
}

bool FromTolvi(const httplib::Request& req)
{
    // rfind with position 0 tests the beginning only: "TolviTranslator/6.1.3" passes, while the
    // name further inside does not. A request without the header gives an empty text and fails.
    return req.get_header_value("User-Agent").rfind("TolviTranslator/", 0) == 0;
}

std::string NowPlusDays(int days)
{
    // A day is taken as 86400 seconds, so when the clocks change in between, the local hour in the
    // result shifts with them.
    const std::time_t t = std::time(nullptr) + static_cast<std::time_t>(days) * 86400;
    std::tm local{};
    // The _r form writes into the caller's own struct; handlers run on several threads and would
    // overwrite the shared buffer of localtime.
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// QRect's right() and bottom() are the last pixels inside, while the services give the edge just
// past them, hence the + 1. A box at (10, 20) of 30 by 40 has right() 39 and bottom() 59 and
// yields the corners (10, 20), (40, 20), (40, 60) and (10, 60). The manga calls use the snake-case
// keys, the plain recognition the others.
json Corners(const QRect& r, bool snake)
{
    const json ul = {r.left(), r.top()};
    const json ur = {r.right() + 1, r.top()};
    const json lr = {r.right() + 1, r.bottom() + 1};
    const json ll = {r.left(), r.bottom() + 1};
    if (snake) {
        return {{"upper_left", ul}, {"upper_right", ur}, {"lower_right", lr}, {"lower_left", ll}};
    }
    return {{"UpperLeft", ul}, {"UpperRight", ur}, {"LowerRight", lr}, {"LowerLeft", ll}};
}

// A marker text for a block the stand-in cannot read, in the page's language.
std::string PlaceholderWords(const std::string& language, size_t index)
{
    // Blocks are counted from one for the reader, so index 0 becomes "Text 1".
    const std::string n = std::to_string(index + 1);
    if (language == "ENG" || language == "RU") {
        return "Text " + n;
    }
    if (language == "KOR") {
        return "텍스트" + n;
    }
    if (language == "CHS" || language == "TC") {
        return "文本" + n;
    }
    // Japanese words also stand in for a language not named above, and for "JAP", which /manga/ocr
    // passes.
    return "テキスト" + n;
}

bool IsVertical(const QRect& r)
{
    // A box must be more than 1.3 times as high as wide, computed in whole numbers: at width 10
    // the limit is 13, so height 13 is still horizontal and 14 is vertical.
    return r.height() > r.width() * 13 / 10;
}

// The shorter side is taken as the size of one line or column of text, kept from 12 to 96: 300 by
// 40 gives 40, 8 by 50 gives 12, and 200 by 150 gives 96.
int TextSizeOf(const QRect& r)
{
    return std::clamp(std::min(r.width(), r.height()), 12, 96);
}

// What a page holds: the recognised boxes with their words.
struct PageText {
    // Recognise moves the decoded page in here, so that the mask can later be made from the same
    // pixels as the blocks.
    QImage image;
    // Runs parallel to the words: the text of blocks[i] is words[i], and both must have the same
    // length.
    std::vector<QRect> blocks;
    std::vector<std::string> words;
};

// Describes a block as a single line of text, so its one line has the block's own corners.
// /manga/render reads several of these keys back, among them block_coordinate, text_size,
// is_vertical and the colours, so a client can return a block as it came; renaming a key here
// needs the same change there.
json MangaBlock(const QRect& box, const std::string& words)
{
    const bool vertical = IsVertical(box);
    // The lists with one entry are built with json::array, because single braces around a value
    // need not make a list of one.
    return {{"block_coordinate", Corners(box, true)},
            {"coordinate", json::array({Corners(box, true)})},
            {"is_vertical", vertical},
            {"text_size", TextSizeOf(box)},
            {"direction", vertical ? 1 : 0},
            {"texts", json::array({words})},
            {"foreground_color", {0, 0, 0}},
            {"background_color", {255, 255, 255}},
            {"shadow_size", 0.0},
            {"font_selector", ""},
            {"letter_spacing", 1.0},
            {"line_height", 1.0},
            {"layout_method_hor", "middle"},
            {"layout_method_ver", "middle"},
            {"font_bold", false},
            {"font_weight", 400.0}};
}

// The opposite of Corners: takes the smallest upright box around the four corners, so a tilted
// shape works too. A missing corner, or one that is not a pair of numbers, gives an empty
// rectangle.
QRect QuadBox(const json& quad)
{
    // Starting from the opposite extremes lets the first corner replace all four values.
    int left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    for (const char* corner : {"upper_left", "upper_right", "lower_right", "lower_left"}) {
        const auto it = quad.find(corner);
        if (it == quad.end() || !it->is_array() || it->size() != 2 || !(*it)[0].is_number() ||
            !(*it)[1].is_number()) {
            return {};
        }
        // A fraction is cut off, so 10.7 becomes 10.
        const int x = (*it)[0].get<int>();
        const int y = (*it)[1].get<int>();
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
    }
    // Takes the edges back to QRect's last inner pixels: left 10 and right 40 give right() 39 and
    // a width of 30.
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// Reads red, green and blue and ignores further entries such as an alpha value. Each part is
// brought into 0 to 255, so 300 becomes 255; a value that is not a list with three leading numbers
// gives the fallback.
QColor ColorOf(const json& value, QColor fallback)
{
    if (!value.is_array() || value.size() < 3 || !value[0].is_number() || !value[1].is_number() ||
        !value[2].is_number()) {
        return fallback;
    }
    return QColor(std::clamp(value[0].get<int>(), 0, 255), std::clamp(value[1].get<int>(), 0, 255),
                  std::clamp(value[2].get<int>(), 0, 255));
}

} // namespace

// The config is the client's JSON text as it was sent, empty until something is saved. delTime
// stays empty until the user applies for deletion.
struct StoredAccount {
    Account account;
    std::string config;
    std::string delTime;
};

// A code is bound to the address it was sent to and to its purpose; TakeCode compares both, so a
// code sent for signing in cannot change a password.
struct SentCode {
    std::string code;
    std::string target;
    std::string purpose;
    Clock::time_point sent;
    bool used = false;
};

// One mutex guards all the members, but the methods do not take it: callers hold it already. The
// exceptions are the constructor and the start of Start, which run before any request can arrive.
struct ZelquornStandin::State {
    mutable std::mutex mutex;
    std::map<std::string, StoredAccount> accounts; // by user name
    std::map<std::string, std::string> tokens;     // token -> user
    std::map<std::string, std::string> refresh;    // refresh token -> user
    // Codes, the last code of each target and the fixtures are not part of Saved, so they end with
    // the process.
    std::map<std::string, SentCode> codes;         // identifier -> code
    std::map<std::string, std::string> lastCode;   // target -> code
    std::map<std::string, std::vector<FixtureBox>> fixtures;
    // Lets SaveState skip the write when nothing has changed, which is the usual case after a
    // recognition or translation call.
    std::string savedText; // the state file's contents as last written or read
    int port = 0;          // the port served on (kept in the state file), 0 before the first run

    StoredAccount* ByMobile(const std::string& mobile)
    {
        for (auto& [user, a] : accounts) {
            // Accounts registered by email alone have an empty mobile, so an empty number must not
            // match them. If two accounts share a number, the first by user name is found.
            if (!mobile.empty() && a.account.Mobile == mobile) {
                // The pointer stays good when other accounts are added, because map nodes do not
                // move; it is to be used while the mutex is held.
                return &a;
            }
        }
        return nullptr;
    }

    // The user of a valid token, or "".
    std::string UserOf(const std::string& token) const
    {
        const auto it = tokens.find(token);
        // The tests stand in this order because it->second may be read only once the end has been
        // ruled out. A token whose account no longer exists, as after a state file edited by hand,
        // counts as invalid.
        return token.empty() || it == tokens.end() || !accounts.count(it->second) ? std::string()
                                                                                  : it->second;
    }

    // Checks and uses up a code sent to `target` for `purpose`.
    bool TakeCode(const std::string& identifier, const std::string& code, const std::string& target,
                  const std::string& purpose)
    {
        // The identifier finds the code; after that the digits, the target, the purpose and the
        // age must all agree.
        const auto it = codes.find(identifier);
        if (it == codes.end() || code.empty()) {
            return false;
        }
        SentCode& sent = it->second;
        if (sent.used || sent.code != code || sent.target != target || sent.purpose != purpose ||
            Clock::now() - sent.sent > kCodeLifetime) {
            return false;
        }
        // Set only after all the tests have passed, so a call with a wrong target or purpose
        // leaves the code unused, and a second correct call fails.
        sent.used = true;
        return true;
    }

    // What outlives a restart: the accounts with their settings, and the tokens issued.
    json Saved() const
    {
        // Starts as an object, so that a state without accounts is written as {} and not as null.
        // The keys below are the ones Restore reads and must stay the same in both.
        json users = json::object();
        for (const auto& [user, a] : accounts) {
            users[user] = {{"User", a.account.User},     {"Password", a.account.Password},
                           {"Mobile", a.account.Mobile}, {"Email", a.account.Email},
                           {"Config", a.config},         {"DelTime", a.delTime}};
        }
        json out = {{"accounts", users}, {"tokens", tokens}, {"refresh", refresh}};
        // Left out before the first run, which Restore reads as 0.
        if (port > 0) {
            out["port"] = port;
        }
        return out;
    }

    // Takes the saved state; false, changing nothing, when it is not in the saved form.
    bool Restore(const json& saved)
    {
        try {
            // All is read into local values first. A missing key or a wrong type throws in the
            // middle, and the members are then still untouched.
            std::map<std::string, StoredAccount> users;
            for (const auto& [user, a] : saved.at("accounts").items()) {
                users[user] = {{a.at("User"), a.at("Password"), a.at("Mobile"), a.at("Email")},
                               a.at("Config"),
                               a.at("DelTime")};
            }
            auto savedTokens = saved.at("tokens").get<std::map<std::string, std::string>>();
            auto savedRefresh = saved.at("refresh").get<std::map<std::string, std::string>>();
            const int savedPort = saved.value("port", 0);
            accounts = std::move(users);
            tokens = std::move(savedTokens);
            refresh = std::move(savedRefresh);
            // A number outside 1 to 65535, such as 70000, counts as no port, so Start picks a free
            // one.
            port = savedPort > 0 && savedPort < 65536 ? savedPort : 0;
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }

    // The user must have an account and the caller must hold the mutex. Earlier tokens are kept,
    // so one user can be signed in from several programs at once. ZelquornToken is made for the
    // reply alone and is not kept in a map.
    json IssueTokens(const std::string& user)
    {
        const std::string token = RandomHex(24);
        const std::string refreshToken = RandomHex(24);
        tokens[token] = user;
        refresh[refreshToken] = user;
        const Account& a = accounts.at(user).account;
        return {{"User", a.User},
                {"Email", a.Email},
                {"Mobile", a.Mobile},
                {"Token", token},
                {"ZelquornToken", RandomHex(16)},
                {"RefreshToken", refreshToken}};
    }
};

ZelquornStandin::ZelquornStandin(Options options)
    : m_options(std::move(options)), m_state(std::make_unique<State>())
{
    // Must come before the account from the options is added: a saved account of the same name
    // wins, so a changed password or saved settings survive a restart.
    LoadState();
    if (!m_state->accounts.count(m_options.account.User)) {
        m_state->accounts[m_options.account.User] = {m_options.account, m_options.accountConfig, ""};
    }
    // Must come before Routes, which registers a download only for an archive that has contents.
    if (!m_options.fakeEngineProgram.empty()) {
        m_engines = PackEngineArchives(m_options.fakeEngineProgram);
    }
    // The same condition as in Tls(), from which Url takes the scheme; the two must agree, or the
    // addresses handed out would name the wrong protocol.
    if (!m_options.certFile.empty() && !m_options.keyFile.empty()) {
        m_server =
            std::make_unique<httplib::SSLServer>(m_options.certFile.c_str(), m_options.keyFile.c_str());
    } else {
        m_server = std::make_unique<httplib::Server>();
    }
    // 600 shifted left by 20 is 629,145,600 bytes, or 600 MiB. Pages and fonts arrive as base64
    // inside JSON, which makes them a third larger than their files.
    m_server->set_payload_max_length(size_t{600} << 20);
    // With a count of one the server closes each connection after its reply.
    if (!m_options.keepAlive) {
        m_server->set_keep_alive_max_count(1);
    }
    Routes();
}

ZelquornStandin::~ZelquornStandin()
{
    // The serving thread uses this object, and a std::thread that is still joinable when destroyed
    // ends the process.
    Stop();
}

bool ZelquornStandin::Tls() const
{
    return !m_options.certFile.empty() && !m_options.keyFile.empty();
}

// The order of the members matters: the DNS server is built from the certificate authority, so
// that must be constructed first and destroyed last.
struct ZelquornStandin::Dns {
    testkit::TestCA ca{"Zelquorn Stand-in Root"};
    testkit::DohServer doh{ca};
    int udpPort = 0;
};

Error ZelquornStandin::Start()
{
    // A server with an unreadable certificate or key is still constructed and reports the problem
    // only here.
    if (!m_server->is_valid()) {
        return Error("the server could not be set up (certificate or key unreadable?)");
    }
    if (m_options.port == 0) {
        // The port of the last run while it is free, so that addresses the program stored (the OCR
        // node, the config centre) stay valid; a new one only when another program holds it.
        const int last = m_state->port;
        // A port of 0 means there was no earlier run. Without one, or when binding fails, -1 leads
        // to the search for a free port below.
        m_port = last > 0 && m_server->bind_to_port(m_options.host, last) ? last : -1;
        if (m_port <= 0) {
            m_port = m_server->bind_to_any_port(m_options.host);
        }
    } else {
        // A port asked for by number has no substitute: if it is taken, Start fails.
        m_port = m_server->bind_to_port(m_options.host, m_options.port) ? m_options.port : -1;
    }
    if (m_port <= 0) {
        return Error("cannot listen on " + m_options.host + ":" + std::to_string(m_options.port));
    }
    // Cleared before the thread exists, since the thread may set it at once.
    m_listenEnded = false;
    m_thread = std::thread([this] {
        m_server->listen_after_bind();
        m_listenEnded = true;
    });
    // Serving starts on the thread; when it gives up instead, Start must not wait for it.
    const auto until = Clock::now() + std::chrono::seconds(10);
    // Ends in one of three ways: the server runs, listening has ended by itself, or ten seconds
    // have passed. In the last two Stop joins the thread before the error is returned.
    while (!m_server->is_running()) {
        if (m_listenEnded || Clock::now() > until) {
            Stop();
            return Error("cannot serve on " + m_options.host + ":" + std::to_string(m_port));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    {
        // Requests can already arrive at this point, so the port is stored under the lock. The
        // block ends before SaveState, which takes the same mutex.
        std::lock_guard lock(m_state->mutex);
        m_state->port = m_port;
    }
    SaveState();
    // Comes after the port is known, because the table that the DNS server also answers with is
    // made of this server's addresses. A failure here takes down the running web server as well.
    if (m_options.serveDns) {
        if (Error err = StartDns()) {
            Stop();
            return err;
        }
    }
    return {};
}

void ZelquornStandin::Stop()
{
    // Stopped first, because its get_dict_info handler calls into this object.
    if (m_dns) {
        m_dns->doh.Stop();
    }
    // The test makes a second call harmless and covers a Start that failed before its thread
    // began.
    if (m_thread.joinable()) {
        m_server->stop();
        m_thread.join();
    }
}

Error ZelquornStandin::StartDns()
{
    // The test servers report their failures by exception; they are turned into an Error here so
    // that Start has one way to fail.
    try {
        m_dns = std::make_unique<Dns>();
        const std::string loopback = "127.0.0.1";
        // The second name is the OcrHost of the table, so a client that resolves it through this
        // server stays on this machine.
        for (const std::string name : {"localhost", "ocr.zelquorn.test"}) {
            m_dns->doh.Add(name, dns::TypeA, loopback);
        }
        // The TXT record names the config centre over https, as the service's does: the
        // DNS-over-HTTPS server (a client that trusts DohCaPem) serves the same table.
        m_dns->doh.Server().Post("/tolvi_user_v2/get_dict_info",
                                 [this](const httplib::Request&, httplib::Response& res) {
                                     Send(res, kOk, "", "Result", {{"DictInfo", EncodeDictInfo(Table())}});
                                 });
        // The TXT record is added after the start because its text holds the host and port being
        // served.
        m_dns->doh.Start();
        m_dns->doh.Add(m_options.txtName, dns::TypeTXT, ConfigCentreHttpsUrl());
        m_dns->udpPort = m_dns->doh.StartUdp();
    } catch (const std::exception& e) {
        // Dropped whole, so that the functions that test m_dns answer as if DNS had not been asked
        // for.
        m_dns.reset();
        return Error(std::string("cannot serve DNS: ") + e.what());
    }
    return {};
}

std::string ZelquornStandin::ConfigCentreHttpsUrl() const
{
    // Empty without DNS; /resolve then names the config centre by the web server's own address
    // instead.
    return m_dns ? "https://" + m_dns->doh.HostPort() + "/tolvi_user_v2/get_dict_info" : std::string();
}

std::string ZelquornStandin::DohHostPort() const
{
    return m_dns ? m_dns->doh.HostPort() : std::string();
}

std::string ZelquornStandin::DohCaPem() const
{
    return m_dns ? m_dns->ca.CaPem() : std::string();
}

int ZelquornStandin::DnsPort() const
{
    // 0 stands for no DNS; EndpointsYaml tests m_dns before it uses this value, so a port of 0
    // does not reach the file.
    return m_dns ? m_dns->udpPort : 0;
}

// Called by the constructor before any other thread exists, and therefore without the lock.
void ZelquornStandin::LoadState()
{
    if (m_options.stateFile.empty()) {
        return;
    }
    auto text = ReadWholeFile(m_options.stateFile);
    // A file that cannot be read, as on the first run, is no error: the state stays empty and
    // nothing is printed.
    if (!text.Ok()) {
        return;
    }
    // With false as the last argument the parser returns a discarded value and does not throw.
    const json saved = json::parse(text.value, nullptr, false);
    // A copy of the text is kept before going on, because the next SaveState writes over the file.
    if (saved.is_discarded() || !m_state->Restore(saved)) {
        (void)KeepUnreadableCopy(m_options.stateFile, text.value);
        Print("the stand-in's state file could not be read; it starts afresh");
        return;
    }
    // The file's own text, not a new dump: if SaveState would write the same bytes, it leaves the
    // file alone.
    m_state->savedText = text.value;
}

// Takes the mutex itself, so it must not be called by code that holds it: std::mutex is not
// recursive and the thread would block.
void ZelquornStandin::SaveState()
{
    if (m_options.stateFile.empty()) {
        return;
    }
    std::lock_guard lock(m_state->mutex);
    std::string text = m_state->Saved().dump(1, ' ', false, json::error_handler_t::replace);
    // This runs after each routed request, so comparing the texts saves a disk write whenever the
    // request changed nothing.
    if (text == m_state->savedText) {
        return;
    }
    // On failure savedText keeps its old value, so the next call sees a difference and tries
    // again.
    if (Error err = WriteFileAtomic(m_options.stateFile, text, kConfigFileMode)) {
        Print("the stand-in's state could not be saved: " + err.Text());
        return;
    }
    m_state->savedText = std::move(text);
}

std::string ZelquornStandin::Url(const std::string& path) const
{
    const std::string host =
        m_options.host.find(':') != std::string::npos ? "[" + m_options.host + "]" : m_options.host;
    return std::string(Tls() ? "https://" : "http://") + host + ":" + std::to_string(m_port) + path;
}

// SaveState calls this while it holds the state's mutex, so the print callback must not call back
// into functions that take it, such as LastCode.
void ZelquornStandin::Print(const std::string& text) const
{
    if (m_options.print) {
        m_options.print(text);
    } else {
        std::cout << text << std::endl;
    }
}

DictInfoConfig ZelquornStandin::Table() const
{
    DictInfoConfig t;
    const auto page = [this](const char* name) { return Url(std::string("/page/") + name); };
    // Gives each tutorial or video entry a page named after its key, through the pointer to member
    // that the field list carries. The entries set by name further down come later and so win.
    for (const auto& field : DictInfoFields()) {
        if (field.key.find("tutorial") != std::string_view::npos ||
            field.key.find("video") != std::string_view::npos) {
            t.*field.member = page(std::string(field.key).c_str());
        }
    }
    t.TolviGetConfig = Url("/tolvi_user_v2/get_config");
    t.TolviGetInform = Url("/tolvi_user_v2/get_inform");
    t.TolviHomePage = page("home");
    t.TolviLogin = Url("/tolvi_user_v2/login");
    t.TolviModifyEmail = Url("/tolvi_user_v2/modify_email");
    t.TolviModifyPassword = Url("/tolvi_user_v2/modify_password");
    t.TolviQqGroup = Url("/static/group.png");
    t.TolviRegister = Url("/tolvi_user_v2/register");
    t.TolviSaveSettin = Url("/tolvi_user_v2/save_setting");
    t.TolviSendEmail = Url("/tolvi_user_v2/send_email");
    t.TolviSendMsm = Url("/tolvi_user_v2/send_msm");
    t.TolviTrans = Url("/tolvi_trans/translate");
    // Naming this build's own version offers nothing newer; the block below replaces it while a
    // release is on offer.
    t.LatestVersionV2 = TOLVI_VERSION;
    // The callback is asked anew for each table, so the offer ends as soon as the release is
    // installed. Without a callback the release stays on offer.
    if (!m_options.releaseVersion.empty() && !(m_options.releaseInstalled && m_options.releaseInstalled())) {
        t.LatestVersionV2 = m_options.releaseVersion;
        t.UpdateVersionV2 = m_options.releaseUrlV2;
        t.UpdateVersionZip = m_options.releaseUrlZip;
        t.UpdateVersionMessageV2 = "本地测试版本 " + m_options.releaseVersion + ": 由当前构建生成的更新包";
    }
    t.MangaOcr = Url("/manga/ocr");
    t.MangaTextRender = Url("/manga/render");
    t.OcrHost = "ocr.zelquorn.test";
    t.OnlineOcrV3 = Url("/ocr/v3/recognize");
    // A node is named by its host (and port), as the service lists them.
    t.OcrNode = json{{"本地测试节点", Url("").substr(Url("").find("://") + 3)}}.dump();
    t.QqGroupNumber = "000000";
    t.TutorialUrl = page("tutorial");
    t.TutorialsBaiduOcr = page("tutorials_baidu_ocr");
    t.TutorialsOfflineOcr = page("tutorials_offline_ocr");
    t.TutorialsOnlineOcr = page("tutorials_online_ocr");
    t.TolviRefreshToken = Url("/tolvi_user_v2/refresh_token");
    t.FontFix = Url("/manga/font_fix");
    t.ModifyPasswordWithToken = Url("/tolvi_user_v2/modify_password_with_token");
    t.TolviModifyMobile = Url("/tolvi_user_v2/modify_mobile");
    t.TolviApplyDelAccount = Url("/tolvi_user_v2/apply_del_account");
    t.MangaOcrV3 = Url("/manga/v3/ocr");
    t.MangaIptV3 = Url("/manga/v3/ipt");
    // Filled only when there are archives to download, in step with the routes that Routes
    // registers. The older and the newer key of an engine name the same archive.
    if (m_engines.Ready()) {
        // Plain http is accepted for archives only from this machine.
        t.NewOcrInstallUrl = Url("/engines/ocr.zip");
        t.OcrInstallUrl = Url("/engines/ocr.zip");
        t.NewOfflineTTSURL = Url("/engines/tts.zip");
        t.OfflineTTSURL = Url("/engines/tts.zip");
        t.NewOfflinePPCURL = Url("/engines/ppc.zip");
        t.OfflinePPCURL = Url("/engines/ppc.zip");
        t.OfflineOcrMd5 = m_engines.Md5;
        t.OfflineTTSMd5 = m_engines.Md5;
        t.PpcMd5 = m_engines.Md5;
        t.PpcURL = Url("/manga");
        t.PpcWss = "ws://127.0.0.1:" + std::to_string(m_port) + "/manga/ws";
    }
    return t;
}

std::string ZelquornStandin::EndpointsYaml() const
{
    // Every entry of the table points here, so that nothing the program does leaves the machine:
    // the resolvers at the stand-in's DNS (or at a closed port without it), the rest at the
    // stand-in's own pages, which answer what they do not serve with 404.
    const std::string hostPort = Url("").substr(Url("").find("://") + 3);
    const std::string nowhere = "127.0.0.1:9";
    std::string out = "# Points the program at the Zelquorn stand-in on this machine.\n";
    // Walks the program's own list of endpoints, so an entry added there appears here without a
    // change and falls to one of the general cases at the end.
    for (const EndpointEntry& entry : ListEndpoints()) {
        std::string value;
        // The host and the IP entry get the same host and port.
        if (entry.key == Endpoints::DohResolverHost || entry.key == Endpoints::DohResolverIP) {
            value = m_dns ? DohHostPort() : nowhere;
        } else if (entry.key == Endpoints::SystemResolver) {
            value = m_dns ? "127.0.0.1:" + std::to_string(DnsPort()) : nowhere;
        } else if (entry.key == Endpoints::UpdateCaFile) {
            value = m_options.updateCaFile.empty() ? std::string("system") : m_options.updateCaFile;
        } else if (entry.key == Endpoints::ConfigCentreTxtName) {
            value = m_options.txtName;
        } else if (entry.key == Endpoints::ConfigCentreFallbackURL) {
            // The fallback goes to the web server directly, while the TXT record names the https
            // address of the DNS server; both answer with the same table.
            value = Url("/tolvi_user_v2/get_dict_info");
        } else if (entry.defaultValue.find("://") != std::string::npos) {
            value = Url("/");
            value.pop_back();
            if (entry.defaultValue.ends_with("/")) {
                value += "/";
            }
        } else {
            // An entry whose default has no scheme gets host and port alone.
            value = hostPort;
        }
        // Written as one quoted YAML text per line, because the colons in a value could otherwise
        // be read as YAML syntax.
        out += entry.key + ": \"" + value + "\"\n";
    }
    return out;
}

// Gives a caller the code that a real service would send by mail or text message; empty when none
// was sent to this target.
std::string ZelquornStandin::LastCode(const std::string& target) const
{
    std::lock_guard lock(m_state->mutex);
    const auto it = m_state->lastCode.find(target);
    return it == m_state->lastCode.end() ? std::string() : it->second;
}

// The key is the image file's exact bytes, so the same picture encoded anew is not found. A second
// call with the same bytes replaces the boxes.
void ZelquornStandin::AddOcrFixture(const std::string& imageBytes, std::vector<FixtureBox> boxes)
{
    std::lock_guard lock(m_state->mutex);
    m_state->fixtures[imageBytes] = std::move(boxes);
}

// Signs a user in without a request. The user must have an account, because IssueTokens looks it
// up with at(), which throws otherwise.
std::string ZelquornStandin::IssueTokenFor(const std::string& user)
{
    std::string token;
    {
        // The block lets go of the mutex before SaveState takes it again.
        std::lock_guard lock(m_state->mutex);
        token = m_state->IssueTokens(user)["Token"].get<std::string>();
    }
    SaveState();
    return token;
}

std::string ZelquornStandin::StoredConfig(const std::string& user) const
{
    std::lock_guard lock(m_state->mutex);
    const auto it = m_state->accounts.find(user);
    // An unknown user and one without saved settings both give an empty text.
    return it == m_state->accounts.end() ? std::string() : it->second.config;
}

namespace {

// Recognised boxes of a page: the fixture table first, then the tesseract program (whose answer
// stands, no block at all when it finds no word), and only without it the ink blocks with
// marker words. A tesseract without the language's data is an error: marker words instead of the
// screen's text would hide why nothing is read.
Result<PageText> Recognise(ZelquornStandin::FixtureLookup lookup, bool useTesseract, const std::string& bytes,
                           QImage image, const std::string& language)
{
    PageText page;
    page.image = std::move(image);
    // The lookup takes the state's mutex, so callers must not hold it here.
    if (auto fixture = lookup(bytes)) {
        for (const FixtureBox& box : *fixture) {
            page.blocks.push_back(box.box);
            page.words.push_back(box.words);
        }
        return page;
    }
    // No value means that the program gave no answer at all, which is different from a list
    // without lines; only the first goes on to the steps below.
    if (auto lines = useTesseract ? RecogniseWithTesseract(bytes, language) : std::nullopt) {
        for (const RecognisedLine& line : *lines) {
            page.blocks.push_back(line.box);
            page.words.push_back(line.words);
        }
        return page;
    }
    if (useTesseract) {
        // Asked only after a run has failed. An empty text means that no language data is missing,
        // and the ink blocks take over.
        if (std::string missing = MissingTesseractData(language); !missing.empty()) {
            return Error(std::move(missing));
        }
    }
    page.blocks = FindTextBlocks(page.image);
    // Adds exactly one text per block, which keeps the two lists equally long.
    for (size_t i = 0; i < page.blocks.size(); ++i) {
        page.words.push_back(PlaceholderWords(language, i));
    }
    return page;
}

// The file part `name` of a multipart request, or null.
const httplib::MultipartFormData* FilePart(const httplib::Request& req, const char* name)
{
    // The pointer leads into the request and is good only while the request is being handled.
    const auto it = req.files.find(name);
    return it == req.files.end() ? nullptr : &it->second;
}

// The text fields a form must carry; the first one missing, or "".
std::string MissingField(const httplib::Request& req, std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        // Tests presence only: a field sent with an empty value passes.
        if (!req.has_file(name)) {
            return name;
        }
    }
    return {};
}

std::string Field(const httplib::Request& req, const char* name)
{
    const auto it = req.files.find(name);
    // Gives an empty text for a missing field, so callers that must tell the two apart use
    // MissingField first.
    return it == req.files.end() ? std::string() : it->second.content;
}

// Reads words[i] for each block and so relies on Recognise having filled both lists evenly.
json BlocksJson(const PageText& page)
{
    json blocks = json::array();
    for (size_t i = 0; i < page.blocks.size(); ++i) {
        blocks.push_back(MangaBlock(page.blocks[i], page.words[i]));
    }
    return blocks;
}

// A page must be neither a strip nor a sliver for the manga recognition.
bool AspectAcceptable(const QImage& image)
{
    // Multiplies instead of dividing, so nothing is rounded: 1000 by 100 passes, 1001 by 100 does
    // not.
    return image.width() <= image.height() * 10 && image.height() <= image.width() * 10;
}

} // namespace

std::optional<std::vector<FixtureBox>> ZelquornStandin::Fixture(const std::string& bytes) const
{
    std::lock_guard lock(m_state->mutex);
    const auto it = m_state->fixtures.find(bytes);
    if (it == m_state->fixtures.end()) {
        return std::nullopt;
    }
    // Returns a copy made under the lock, so the caller can go on using it while another thread
    // changes the fixtures.
    return it->second;
}

void ZelquornStandin::Routes()
{
    httplib::Server& s = *m_server;
    // Handlers keep this reference after Routes has returned; it stays good because it names the
    // State owned by this object, not a local.
    State& st = *m_state;
    // Handlers get this function instead of the map, so that each lookup goes through Fixture and
    // its lock.
    const FixtureLookup fixtures = [this](const std::string& bytes) { return Fixture(bytes); };
    const bool tesseract = m_options.useTesseract;

    // The engine archives, downloaded by the program's installs.
    for (const auto& [path, bytes] :
         {std::pair{"/engines/ocr.zip", &m_engines.Ocr}, std::pair{"/engines/tts.zip", &m_engines.Tts},
          std::pair{"/engines/ppc.zip", &m_engines.Ppc}}) {
        // Without contents there is no route, and the path answers 404. The handler keeps a
        // pointer to the member instead of a copy of the archive, so m_engines must not be
        // replaced while serving.
        if (!bytes->empty()) {
            s.Get(path, [bytes](const httplib::Request&, httplib::Response& res) {
                res.set_content(*bytes, "application/zip");
            });
        }
    }

    // Every Zelquorn route checks the client first, as the service does.
    auto route = [this, &s](const char* path,
                            std::function<void(const httplib::Request&, httplib::Response&)> handler) {
        s.Post(path,
               [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
                   // Called before the client check, so a test also sees the requests that are
                   // refused.
                   if (m_options.onRequest) {
                       m_options.onRequest(req.path, req.body);
                   }
                   // A refused client gets a JSON body as well as the 403, and neither the handler
                   // nor SaveState runs.
                   if (!FromTolvi(req)) {
                       res.status = 403;
                       Send(res, kBadRequest, "不支持的客户端");
                       return;
                   }
                   handler(req, res);
                   // By now the handler's lock_guard is gone, which SaveState needs. A refusal
                   // inside the handler comes here too; an unchanged state then causes no write.
                   SaveState();
               });
    };

    s.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("<!doctype html><title>Zelquorn</title><h1>Zelquorn stand-in</h1>", "text/html");
    });
    s.Get("/page/(.*)", [](const httplib::Request& req, httplib::Response& res) {
        // The name comes from the address and is put into HTML, so it must be escaped. Any name
        // gets a page, which lets Table invent them from its keys.
        res.set_content("<!doctype html><title>Zelquorn</title><h1>Zelquorn stand-in</h1><p>" +
                            HtmlEscape(req.matches[1].str()) + "</p>",
                        "text/html");
    });
    s.Get("/static/group.png", [](const httplib::Request&, httplib::Response& res) {
        QImage image(120, 120, QImage::Format_RGB32);
        image.fill(QColor("#FF79BC"));
        res.set_content(EncodePng(image), "image/png");
    });
    s.Get("/resolve", [this](const httplib::Request& req, httplib::Response& res) {
        // Answers like DNS over HTTPS in its JSON form, where the type may be given by name or by
        // number; 16 is the number of TXT.
        const std::string type = req.get_param_value("type");
        json answer = json::array();
        if (req.get_param_value("name") == m_options.txtName && (type == "TXT" || type == "16")) {
            answer.push_back(
                {{"name", m_options.txtName},
                 {"type", 16},
                 {"TTL", 60},
                 {"data",
                  "\"" + (m_dns ? ConfigCentreHttpsUrl() : Url("/tolvi_user_v2/get_dict_info")) + "\""}});
        }
        // Status 3 is the DNS code for a name that does not exist, 0 the one for success. Other
        // names and other record types both get 3 here.
        res.set_content(json{{"Status", answer.empty() ? 3 : 0}, {"Answer", answer}}.dump(),
                        "application/json");
    });

    // The table is public: the updater Kestrune asks for it without the program's product token.
    s.Post("/tolvi_user_v2/get_dict_info", [this](const httplib::Request&, httplib::Response& res) {
        // The table is built for each request, so a change in the offered release shows without a
        // restart.
        Send(res, kOk, "", "Result", {{"DictInfo", EncodeDictInfo(Table())}});
    });

    route("/tolvi_user_v2/login", [&st](const httplib::Request& req, httplib::Response& res) {
        std::string problem;
        // All six fields must be present whatever the way of signing in; those that a way does not
        // use may be empty.
        const auto body = ParseBody(req,
                                    {{"User", Kind::Text},
                                     {"Password", Kind::Text},
                                     {"Mobile", Kind::Text},
                                     {"CodeKey", Kind::Text},
                                     {"Identifier", Kind::Text},
                                     {"Type", Kind::Int}},
                                    problem);
        if (!body) {
            return Send(res, kBadRequest, problem);
        }
        // Held to the end, because the iterator and the account pointer below lead into the shared
        // maps.
        std::lock_guard lock(st.mutex);
        const int type = (*body)["Type"].get<int>();
        if (type == 0) {
            // An unknown user and a wrong password get the same reply. An account with an empty
            // password cannot sign in this way even if the client sends an empty one.
            const auto it = st.accounts.find((*body)["User"].get<std::string>());
            if (it == st.accounts.end() ||
                it->second.account.Password != (*body)["Password"].get<std::string>() ||
                it->second.account.Password.empty()) {
                return Send(res, kWrongLogin, "用户名或密码错误");
            }
            return Send(res, kOk, "", "Result", st.IssueTokens(it->first));
        }
        if (type == 2) {
            const std::string mobile = (*body)["Mobile"].get<std::string>();
            StoredAccount* account = st.ByMobile(mobile);
            // The account is looked up before the code is taken, so a number without an account
            // does not use one up.
            if (!account) {
                return Send(res, kNoAccount, "手机号未注册");
            }
            if (!st.TakeCode((*body)["Identifier"].get<std::string>(), (*body)["CodeKey"].get<std::string>(),
                             mobile, "Login")) {
                return Send(res, kBadCode, "验证码错误或已过期");
            }
            return Send(res, kOk, "", "Result", st.IssueTokens(account->account.User));
        }
        Send(res, kBadRequest, "不支持的登录方式");
    });

    // Makes the handler for either way of sending; the key names both the field to read and the
    // one to complain about. It is kept as a pointer and must be a literal.
    auto sendCode = [this, &st](const char* targetKey) {
        return [this, &st, targetKey](const httplib::Request& req, httplib::Response& res) {
            std::string problem;
            const auto body = ParseBody(
                req, {{"User", Kind::Text}, {targetKey, Kind::Text}, {"Type", Kind::Text}}, problem);
            if (!body) {
                return Send(res, kBadRequest, problem);
            }
            const std::string target = (*body)[targetKey].get<std::string>();
            const std::string purpose = (*body)["Type"].get<std::string>();
            // These are the purposes that the handlers below pass to TakeCode, letter for letter.
            // A new kind of code needs an entry here and the same text there.
            static const std::set<std::string> purposes = {"Register",   "ModifyPassword", "Login",
                                                           "DelAccount", "ModifyEmail",    "ModifyMobile"};
            if (target.empty()) {
                return Send(res, kBadRequest, std::string("参数缺失: ") + targetKey);
            }
            if (!purposes.count(purpose)) {
                return Send(res, kBadRequest, "不支持的验证码类型");
            }
            // The flag "used" is not listed and keeps its default, false.
            SentCode sent{RandomDigits(6), target, purpose, Clock::now()};
            const std::string identifier = RandomHex(12);
            {
                std::lock_guard lock(st.mutex);
                // Replaces the target's last code for LastCode, while an earlier code can still be
                // used until it expires, because codes are kept by identifier.
                st.lastCode[target] = sent.code;
                st.codes[identifier] = sent;
            }
            // Printed outside the lock, so a callback may ask for LastCode at once. The reply
            // carries only the identifier; the digits have to be read here, as they would be from
            // a message.
            Print("验证码 " + sent.code + " 已发送至 " + target + " (" + purpose + ")");
            Send(res, kOk, "", "Result", {{"Identifier", identifier}});
        };
    };
    route("/tolvi_user_v2/send_email", sendCode("Email"));
    route("/tolvi_user_v2/send_msm", sendCode("Mobile"));

    route("/tolvi_user_v2/register", [&st](const httplib::Request& req, httplib::Response& res) {
        std::string problem;
        const auto body = ParseBody(req,
                                    {{"User", Kind::Text},
                                     {"Password", Kind::Text},
                                     {"Mobile", Kind::Text},
                                     {"Email", Kind::Text},
                                     {"CodeKey", Kind::Text},
                                     {"Identifier", Kind::Text}},
                                    problem);
        if (!body) {
            return Send(res, kBadRequest, problem);
        }
        const Account account{(*body)["User"], (*body)["Password"], (*body)["Mobile"], (*body)["Email"]};
        if (account.User.empty() || account.Password.empty()) {
            return Send(res, kBadRequest, "用户名或密码不能为空");
        }
        // Covers both the test for the name and the insertion, so two requests for the same name
        // at one time cannot both succeed.
        std::lock_guard lock(st.mutex);
        // Comes before the code is taken, so the user can try another name with the same code.
        if (st.accounts.count(account.User)) {
            return Send(res, kAccountExists, "用户名已存在");
        }
        // When both are given the mobile number counts, and the code must have been sent there.
        const std::string target = account.Mobile.empty() ? account.Email : account.Mobile;
        if (!st.TakeCode((*body)["Identifier"], (*body)["CodeKey"], target, "Register")) {
            return Send(res, kBadCode, "验证码错误或已过期");
        }
        // A new account has no settings and no deletion date. It is not signed in: the reply holds
        // no tokens, so a login has to follow.
        st.accounts[account.User] = {account, "", ""};
        Send(res, kOk, "", "Result", {{"User", account.User}});
    });

    route("/tolvi_user_v2/modify_password", [&st](const httplib::Request& req, httplib::Response& res) {
        std::string problem;
        const auto body = ParseBody(req,
                                    {{"User", Kind::Text},
                                     {"Password", Kind::Text},
                                     {"CodeKey", Kind::Text},
                                     {"Identifier", Kind::Text},
                                     {"Type", Kind::Int}},
                                    problem);
        if (!body) {
            return Send(res, kBadRequest, problem);
        }
        std::lock_guard lock(st.mutex);
        const auto it = st.accounts.find((*body)["User"].get<std::string>());
        if (it == st.accounts.end()) {
            return Send(res, kNoAccount, "用户不存在");
        }
        const Account& a = it->second.account;
        // The address comes from the stored account, not from the request. Type 1 means the mobile
        // number, and other values mean the email.
        const std::string target = (*body)["Type"].get<int>() == 1 ? a.Mobile : a.Email;
        if (!st.TakeCode((*body)["Identifier"], (*body)["CodeKey"], target, "ModifyPassword")) {
            return Send(res, kBadCode, "验证码错误或已过期");
        }
        if ((*body)["Password"].get<std::string>().empty()) {
            return Send(res, kBadRequest, "密码不能为空");
        }
        it->second.account.Password = (*body)["Password"];
        Send(res, kOk, "", "Result", {{"User", a.User}});
    });

    route("/tolvi_user_v2/get_inform", [](const httplib::Request& req, httplib::Response& res) {
        std::string problem;
        // Needs no token, so the program can ask for the notice before anyone has signed in.
        const auto body = ParseBody(req, {{"Version", Kind::Text}}, problem);
        if (!body) {
            return Send(res, kBadRequest, problem);
        }
        Send(res, kOk, "", "Result",
             {{"Info", "欢迎使用本地测试服务, 当前版本 " + (*body)["Version"].get<std::string>()}});
    });

    route("/tolvi_user_v2/refresh_token", [&st](const httplib::Request& req, httplib::Response& res) {
        std::string problem;
        const auto body = ParseBody(req, {{"User", Kind::Text}, {"RefreshToken", Kind::Text}}, problem);
        if (!body) {
            return Send(res, kBadRequest, problem);
        }
        std::lock_guard lock(st.mutex);
        const auto it = st.refresh.find((*body)["RefreshToken"].get<std::string>());
        // The refresh token must belong to the user named in the request, and that account must
        // still exist.
        if (it == st.refresh.end() || it->second != (*body)["User"].get<std::string>() ||
            !st.accounts.count(it->second)) {
            return Send(res, kBadToken, "登录已失效, 请重新登录");
        }
        // Copied before the erase, which makes the iterator invalid.
        const std::string user = it->second;
        // A refresh token works once; the reply brings the next one. The access token issued with
        // it is not withdrawn.
        st.refresh.erase(it);
        json tokens = st.IssueTokens(user);
        Send(res, kOk, "", "Result",
             {{"User", user}, {"Token", tokens["Token"]}, {"RefreshToken", tokens["RefreshToken"]}});
    });

    // The signed-in calls: the token travels in the "token" header.
    auto signedIn = [&st,
                     &route](const char* path, std::vector<Need> list,
                             std::function<void(StoredAccount&, const json&, httplib::Response&)> handler) {
        // The helper route is captured by reference but used only while Routes runs; the stored
        // handler takes its own copy of the list.
        route(path,
              [&st, list, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
                  // Held while the handler runs, because that gets a reference into the accounts.
                  // Such a handler must not take the mutex again or call functions that do, such
                  // as SaveState or LastCode.
                  std::lock_guard lock(st.mutex);
                  const std::string user = st.UserOf(req.get_header_value("token"));
                  // The token is checked before the body, so a client that is not signed in is
                  // told so even if its body is malformed.
                  if (user.empty()) {
                      return Send(res, kBadToken, "登录已失效, 请重新登录");
                  }
                  std::string problem;
                  const std::optional<json> body = ParseBody(req, list, problem);
                  if (!body) {
                      return Send(res, kBadRequest, problem);
                  }
                  // at() finds the account, because UserOf has just checked it under the same
                  // lock.
                  handler(st.accounts.at(user), *body, res);
              });
    };

    signedIn("/tolvi_user_v2/get_config", {{"Type", Kind::Text}},
             [](StoredAccount& a, const json& body, httplib::Response& res) {
                 if (body["Type"] != "PC") {
                     return Send(res, kBadRequest, "不支持的配置类型");
                 }
                 Send(res, kOk, "", "Result", {{"Config", a.config}});
             });
    signedIn("/tolvi_user_v2/save_setting", {{"Type", Kind::Text}, {"Config", Kind::Text}},
             [](StoredAccount& a, const json& body, httplib::Response& res) {
                 if (body["Type"] != "PC") {
                     return Send(res, kBadRequest, "不支持的配置类型");
                 }
                 const std::string config = body["Config"];
                 // Parsed only to check that it is a JSON object. A discarded value from malformed
                 // text is not an object either, so one test covers both.
                 const json parsed = json::parse(config, nullptr, false);
                 if (!parsed.is_object()) {
                     return Send(res, kBadRequest, "配置格式错误");
                 }
                 // The text is stored as it came and not dumped again, so get_config returns
                 // exactly what the client saved, with its key order and blanks.
                 a.config = config;
                 Send(res, kOk, "", "Result", {{"Config", a.config}});
             });
    signedIn("/tolvi_user_v2/modify_password_with_token", {{"Password", Kind::Text}},
             [](StoredAccount& a, const json& body, httplib::Response& res) {
                 // The token takes the place of a code here; only an empty password is refused.
                 if (body["Password"].get<std::string>().empty()) {
                     return Send(res, kBadRequest, "密码不能为空");
                 }
                 a.account.Password = body["Password"];
                 Send(res, kOk, "", "Result", {{"User", a.account.User}});
             });
    // Makes the handler for either contact; the pointer to member says which field of the account
    // to write.
    auto changeContact = [&st](const char* key, const char* purpose, std::string Account::*field) {
        return [&st, key, purpose, field](StoredAccount& a, const json& body, httplib::Response& res) {
            const std::string value = body[key];
            if (value.empty()) {
                return Send(res, kBadRequest, std::string("参数缺失: ") + key);
            }
            // The code must have been sent to the new address, not to the stored one: it shows
            // that the user can read messages there.
            if (!st.TakeCode(body["Identifier"], body["CodeKey"], value, purpose)) {
                return Send(res, kBadCode, "验证码错误或已过期");
            }
            a.account.*field = value;
            Send(res, kOk, "", "Result", {{"User", a.account.User}});
        };
    };
    signedIn("/tolvi_user_v2/modify_email",
             {{"Email", Kind::Text}, {"CodeKey", Kind::Text}, {"Identifier", Kind::Text}},
             changeContact("Email", "ModifyEmail", &Account::Email));
    signedIn("/tolvi_user_v2/modify_mobile",
             {{"Mobile", Kind::Text}, {"CodeKey", Kind::Text}, {"Identifier", Kind::Text}},
             changeContact("Mobile", "ModifyMobile", &Account::Mobile));
    signedIn(
        "/tolvi_user_v2/apply_del_account",
        {{"Email", Kind::Text}, {"Mobile", Kind::Text}, {"CodeKey", Kind::Text}, {"Identifier", Kind::Text}},
        [&st](StoredAccount& a, const json& body, httplib::Response& res) {
            // The mobile number is used when it is not empty, otherwise the email.
            const std::string target =
                body["Mobile"].get<std::string>().empty() ? body["Email"] : body["Mobile"];
            // The target must be one of the account's own addresses. This is tested first, so a
            // request naming another address ends before TakeCode and leaves its code unused.
            if (target.empty() || (target != a.account.Mobile && target != a.account.Email) ||
                !st.TakeCode(body["Identifier"], body["CodeKey"], target, "DelAccount")) {
                return Send(res, kBadCode, "验证码错误或已过期");
            }
            // Only the date is recorded, seven days from now; asking again moves it.
            a.delTime = NowPlusDays(7);
            Send(res, kOk, "", "Result", {{"User", a.account.User}, {"DelTime", a.delTime}});
        });

    // The OCR service: a multipart form with the token in X-Zelquorn-Auth.
    route("/ocr/v3/recognize", [&st, fixtures, tesseract](const httplib::Request& req,
                                                          httplib::Response& res) {
        {
            // The lock ends with this block. Recognise looks up the fixtures under the same mutex
            // and would block, and a long recognition would hold up the other requests.
            std::lock_guard lock(st.mutex);
            if (st.UserOf(req.get_header_value("X-Zelquorn-Auth")).empty()) {
                return Send(res, kBadToken, "登录已失效, 请重新登录", "Data", json::array());
            }
        }
        const httplib::MultipartFormData* image = FilePart(req, "image");
        // A part without a file name is an ordinary form field and not an uploaded file. Refusals
        // here carry an empty list, because this call's Data is a list on success too.
        if (!image || image->filename.empty()) {
            return Send(res, kBadRequest, "参数缺失: image", "Data", json::array());
        }
        // Of these fields only the language is used; the others must be present.
        if (const std::string missing = MissingField(req, {"language", "merge_threshold", "recognize_conf"});
            !missing.empty()) {
            return Send(res, kBadRequest, "参数缺失: " + missing, "Data", json::array());
        }
        std::optional<QImage> decoded = DecodeImage(image->content);
        if (!decoded) {
            return Send(res, kBadImage, "图片格式错误", "Data", json::array());
        }
        // Gets the picture twice: the original bytes are the key of the fixtures and the input for
        // tesseract, the decoded image serves the search for ink blocks.
        const Result<PageText> recognised =
            Recognise(fixtures, tesseract, image->content, std::move(*decoded), Field(req, "language"));
        if (!recognised.Ok()) {
            return Send(res, kRecognitionFailed, recognised.error.Text(), "Data", json::array());
        }
        const PageText& page = recognised.value;
        json boxes = json::array();
        for (size_t i = 0; i < page.blocks.size(); ++i) {
            const QRect& r = page.blocks[i];
            // Each block is reported as one line, so the lists of lines and of texts hold one
            // entry each. The score is a fixed value and not a measure.
            boxes.push_back({{"Coordinate", Corners(r, false)},
                             {"Words", page.words[i]},
                             {"Score", 0.99},
                             {"LineCoordinate", json::array({Corners(r, false)})},
                             {"IsVertical", IsVertical(r)},
                             {"TextSize", TextSizeOf(r)},
                             {"Direction", IsVertical(r) ? 1 : 0},
                             {"Texts", json::array({page.words[i]})},
                             {"ForegroundColor", {0, 0, 0}},
                             {"BackgroundColor", {255, 255, 255}},
                             {"ShadowSize", 0}});
        }
        Send(res, kOk, "", "Data", boxes);
    });

    // The JSON calls of the OCR, translation and manga services: the token travels in the body.
    auto withToken = [&st, &route](const char* path, std::vector<Need> needs,
                                   std::function<void(const json&, httplib::Response&)> handler) {
        // Each list of needs must include "token" as text, since the check below reads it without
        // testing. The body therefore has to be parsed before the sign-in check, unlike in
        // signedIn.
        route(path, [&st, needs, handler = std::move(handler)](const httplib::Request& req,
                                                               httplib::Response& res) {
            std::string problem;
            const auto body = ParseBody(req, needs, problem);
            if (!body) {
                return Send(res, kBadRequest, problem, "Data", json::object());
            }
            {
                // Let go before the handler runs, so that these calls can work side by side and
                // the manga recognition can look up fixtures.
                std::lock_guard lock(st.mutex);
                if (st.UserOf((*body)["token"]).empty()) {
                    return Send(res, kBadToken, "登录已失效, 请重新登录", "Data", json::object());
                }
            }
            handler(*body, res);
        });
    };

    // The translation service: a deterministic marked translation, line for line.
    withToken("/tolvi_trans/translate",
              {{"token", Kind::Text}, {"texts", Kind::List}, {"from", Kind::Text}, {"to", Kind::Text}},
              [](const json& body, httplib::Response& res) {
                  json texts = json::array();
                  for (const json& line : body["texts"]) {
                      // ParseBody has checked only that "texts" is a list, so the entries are
                      // checked here.
                      if (!line.is_string()) {
                          return Send(res, kBadRequest, "参数类型错误: texts", "Data", json::object());
                      }
                      const std::string text = line;
                      // The mark shows the target language: "abc" to "CHS" becomes "〔CHS〕abc". An
                      // empty line stays empty, and number and order are kept so that the caller
                      // can match results by position.
                      texts.push_back(text.empty() ? text
                                                   : "〔" + body["to"].get<std::string>() + "〕" + text);
                  }
                  Send(res, kOk, "", "Data", {{"texts", texts}});
              });

    // The manga recognition as JSON (the accelerator speaks the same).
    withToken("/manga/ocr",
              {{"token", Kind::Text},
               {"mask", Kind::Bool},
               {"refine", Kind::Bool},
               {"filtrate", Kind::Bool},
               {"disable_skip_area", Kind::Bool},
               {"detect_scale", Kind::Int},
               {"merge_threshold", Kind::Number},
               {"low_accuracy_mode", Kind::Bool},
               {"image", Kind::Text},
               {"prob_threshold", Kind::Number}},
              [fixtures, tesseract](const json& body, httplib::Response& res) {
                  // The fixtures are looked up by the decoded bytes, so a fixture added for a file
                  // is found here and in the multipart calls alike.
                  const Result<std::string> bytes = DecodeBase64(body["image"].get<std::string>());
                  std::optional<QImage> image = bytes.Ok() ? DecodeImage(bytes.value) : std::nullopt;
                  if (!image) {
                      return Send(res, kBadImage, "图片格式错误", "Data", json::object());
                  }
                  if (!AspectAcceptable(*image)) {
                      return Send(res, kBadImage, "图片宽高比超出限制", "Data", json::object());
                  }
                  // This call has no language field, so the page is taken as Japanese.
                  const Result<PageText> recognised =
                      Recognise(fixtures, tesseract, bytes.value, std::move(*image), "JAP");
                  if (!recognised.Ok()) {
                      return Send(res, kRecognitionFailed, recognised.error.Text(), "Data", json::object());
                  }
                  const PageText& page = recognised.value;
                  // The mask's key is present in either case, with an empty text when none was
                  // asked for, so a client can read it without a test.
                  json data = {{"text_block", BlocksJson(page)}, {"mask", ""}};
                  if (body["mask"].get<bool>()) {
                      data["mask"] = EncodeBase64(EncodePng(InkMask(page.image, page.blocks)));
                  }
                  Send(res, kOk, "", "Data", data);
              });

    // The multipart manga calls answer in multipart too; refusals come as JSON.
    auto formToken = [&st](const httplib::Request& req, httplib::Response& res) {
        // On failure the reply has already been written when this returns false, so the caller
        // must leave without sending another.
        std::lock_guard lock(st.mutex);
        if (st.UserOf(req.get_header_value("X-Zelquorn-Auth")).empty()) {
            Send(res, kBadToken, "登录已失效, 请重新登录", "Data", json::object());
            return false;
        }
        return true;
    };
    // The same envelope as in the JSON replies, as lower-case form fields with text values; "0"
    // stands for kOk.
    auto envelopeParts = [](MultipartWriter& form) {
        form.AddField("code", "0");
        form.AddField("status", "ok");
        form.AddField("message", "");
        form.AddField("request_id", RandomHex(8));
    };

    route("/manga/v3/ocr", [formToken, envelopeParts, fixtures, tesseract](const httplib::Request& req,
                                                                           httplib::Response& res) {
        if (!formToken(req, res)) {
            return;
        }
        const httplib::MultipartFormData* image = FilePart(req, "image");
        if (!image || image->filename.empty()) {
            return Send(res, kBadRequest, "参数缺失: image", "Data", json::object());
        }
        // Only presence counts for these too; the language is the one that is read.
        if (const std::string missing =
                MissingField(req, {"language", "recognizer_conf_threshold", "inpaint_size", "coordinate_type",
                                   "use_auto_filter", "merge_threshold"});
            !missing.empty()) {
            return Send(res, kBadRequest, "参数缺失: " + missing, "Data", json::object());
        }
        std::optional<QImage> decoded = DecodeImage(image->content);
        if (!decoded) {
            return Send(res, kBadImage, "图片格式错误", "Data", json::object());
        }
        if (!AspectAcceptable(*decoded)) {
            return Send(res, kBadImage, "图片宽高比超出限制", "Data", json::object());
        }
        const Result<PageText> recognised =
            Recognise(fixtures, tesseract, image->content, std::move(*decoded), Field(req, "language"));
        if (!recognised.Ok()) {
            return Send(res, kRecognitionFailed, recognised.error.Text(), "Data", json::object());
        }
        const PageText& page = recognised.value;
        MultipartWriter form;
        envelopeParts(form);
        // The blocks travel as JSON text inside one form field, in the same form as the
        // "text_block" list of /manga/ocr.
        form.AddField("text_block", BlocksJson(page).dump(-1, ' ', false, json::error_handler_t::replace));
        // Sent without being asked for, unlike in /manga/ocr, and as PNG bytes rather than base64.
        form.AddFile("mask", "mask.png", "image/png", EncodePng(InkMask(page.image, page.blocks)));
        // Both must come from the same writer: the content type names the boundary that separates
        // the parts in the body.
        res.set_content(form.Body(), form.ContentType());
    });

    route("/manga/v3/ipt", [formToken, envelopeParts](const httplib::Request& req, httplib::Response& res) {
        if (!formToken(req, res)) {
            return;
        }
        const httplib::MultipartFormData* image = FilePart(req, "image");
        const httplib::MultipartFormData* mask = FilePart(req, "mask");
        if (!image || !mask) {
            // Names the image when it is missing, even if the mask is missing as well.
            return Send(res, kBadRequest, std::string("参数缺失: ") + (image ? "mask" : "image"), "Data",
                        json::object());
        }
        if (const std::string missing = MissingField(req, {"inpaint_size", "use_large_model"});
            !missing.empty()) {
            return Send(res, kBadRequest, "参数缺失: " + missing, "Data", json::object());
        }
        const std::optional<QImage> page = DecodeImage(image->content);
        const std::optional<QImage> maskImage = DecodeImage(mask->content);
        // Both pictures must decode, since the mask decides which parts of the page are erased.
        if (!page || !maskImage) {
            return Send(res, kBadImage, "图片格式错误", "Data", json::object());
        }
        MultipartWriter form;
        envelopeParts(form);
        form.AddFile("inpainted_image", "inpainted.png", "image/png",
                     EncodePng(EraseMasked(*page, *maskImage)));
        res.set_content(form.Body(), form.ContentType());
    });

    withToken("/manga/render",
              {{"token", Kind::Text},
               {"inpainted_image", Kind::Text},
               {"translated_text", Kind::List},
               {"text_block", Kind::List},
               {"fast_render", Kind::Bool},
               {"font_selector", Kind::List}},
              [](const json& body, httplib::Response& res) {
                  const json& texts = body["translated_text"];
                  const json& blocks = body["text_block"];
                  // Text and block belong together by position, so the lists must be equally long
                  // before the loop reads texts[i].
                  if (texts.size() != blocks.size()) {
                      return Send(res, kBadRequest, "翻译文本数量与文本块数量不一致", "Data", json::object());
                  }
                  const Result<std::string> bytes = DecodeBase64(body["inpainted_image"].get<std::string>());
                  const std::optional<QImage> page = bytes.Ok() ? DecodeImage(bytes.value) : std::nullopt;
                  if (!page) {
                      return Send(res, kBadImage, "图片格式错误", "Data", json::object());
                  }
                  std::vector<TextToDraw> draws;
                  const json& selectors = body["font_selector"];
                  for (size_t i = 0; i < blocks.size(); ++i) {
                      const json& block = blocks[i];
                      if (!block.is_object() || !texts[i].is_string()) {
                          return Send(res, kBadRequest, "参数类型错误: text_block", "Data", json::object());
                      }
                      TextToDraw t;
                      t.box = QuadBox(block.value("block_coordinate", json::object()));
                      t.text = QString::fromStdString(texts[i].get<std::string>());
                      // The list of selectors may be shorter than the blocks. An entry's first key
                      // is a font's file name, cut at the first dot: "NotoSans.Regular.ttf" gives
                      // "NotoSans". Without a usable entry the block's own font_selector is taken
                      // as it is.
                      if (i < selectors.size() && selectors[i].is_object() && !selectors[i].empty()) {
                          t.family = QString::fromStdString(selectors[i].begin().key()).section('.', 0, 0);
                      } else if (block.contains("font_selector") && block["font_selector"].is_string()) {
                          t.family = QString::fromStdString(block["font_selector"].get<std::string>());
                      }
                      t.pixelSize = block.value("text_size", 0);
                      t.vertical = block.value("is_vertical", false);
                      // A missing colour arrives here as null, which ColorOf turns into black for
                      // the text and white for its outline.
                      t.color = ColorOf(block.value("foreground_color", json()), Qt::black);
                      t.outline = ColorOf(block.value("background_color", json()), Qt::white);
                      t.outlineWidth = block.value("shadow_size", 0.0);
                      // Texts are collected first and drawn together at the end, so a bad entry
                      // later in the list refuses the request before any drawing.
                      draws.push_back(t);
                  }
                  Send(res, kOk, "", "Data",
                       {{"rendered_image", EncodeBase64(EncodePng(DrawTexts(*page, draws)))}});
              });

    withToken(
        "/manga/font_fix",
        {{"token", Kind::Text},
         {"font_name", Kind::Text},
         {"font_base64", Kind::Text},
         {"manager_config", Kind::Object}},
        [](const json& body, httplib::Response& res) {
            const json& config = body["manager_config"];
            const std::string name = body["font_name"];
            const std::string font = body["font_base64"];
            // ParseBody has checked only that manager_config is an object; an empty list of
            // formats would leave nothing to make and is refused.
            if (!config.contains("formats") || !config["formats"].is_array() || config["formats"].empty()) {
                return Send(res, kBadRequest, "参数缺失: formats", "Data", json::object());
            }
            // Decoded only to see whether it is valid base64; the text itself is passed on below.
            if (name.empty() || font.empty() || !DecodeBase64(font).Ok()) {
                return Send(res, kBadRequest, "字体文件无效", "Data", json::object());
            }
            // Cuts at the last dot: "My.Font.ttf" gives "My.Font". For a name without a dot rfind
            // returns npos, and substr then keeps the whole name.
            const std::string stem = name.substr(0, name.rfind('.'));
            json files = json::array();
            std::string css;
            for (const json& format : config["formats"]) {
                if (!format.is_string()) {
                    return Send(res, kBadRequest, "参数类型错误: formats", "Data", json::object());
                }
                const std::string file = stem + "." + format.get<std::string>();
                // The font is not converted: each format gets a file name of its own with the same
                // contents, so "Demo.ttf" with "woff2" yields "Demo.woff2".
                files.push_back({{"file_name", file}, {"content", font}});
                css += "@font-face { font-family: '" + stem + "'; src: url('" + file + "'); }\n";
            }
            // Encoded like the fonts, so a client can decode all the files in the list the same
            // way. It comes last because the loop has to collect its rules first.
            files.push_back({{"file_name", stem + ".css"}, {"content", EncodeBase64(css)}});
            Send(res, kOk, "", "Data",
                 {{"status", "success"},
                  {"target_files", files},
                  {"response", {{"status", "success"}, {"memory_usage", 1.0}, {"execution_time", 0.01}}},
                  {"message", ""}});
        });
}

} // namespace tolvi::standin
