#pragma once

// The Zelquorn service stand-in: one loopback server that plays the config centre, the account
// service, the OCR and translation services and the manga services well enough for the whole
// program, with the checks the real services make (a valid token where one is needed, every
// field present and of its type) and their reply forms, errors included.
//
//   standin::ZelquornStandin standin({});          // port 0: any free port
//   if (Error err = standin.Start()) ...
//   std::string table = standin.Url("/tolvi_user_v2/get_dict_info");
//
// Accounts, tokens and settings live in memory, and in Options::stateFile when one is named, so
// that a signed-in user stays signed in across restarts. Verification codes are not sent
// anywhere: they are printed on standard output and kept for LastCode(). With Options::serveDns
// the stand-in is also the name server of the program: DNS-over-HTTPS and plain DNS on loopback.

#include "core/config/dict_info_config.h"
#include "core/result.h"
#include "standin_engines.h"

#include <QRect>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

namespace tolvi::standin {

struct Account {
    std::string User;
    std::string Password;
    std::string Mobile;
    std::string Email;
};

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;         // 0: any free port
    std::string certFile; // with keyFile: serve https
    std::string keyFile;
    Account account{"tester", "tolvi-standin", "13800000000", "tester@zelquorn.test"};
    // The ready-made account's stored settings when it is first made (a JSON text; empty: none).
    std::string accountConfig;
    // The name whose TXT record (GET /resolve?name=&type=TXT) names the config centre.
    std::string txtName = "_dictinfo.zelquorn.test";
    std::function<void(const std::string&)> print; // where codes and notes go (stdout if empty)
    // Sees the path and body of every service request before it is answered (tests check which
    // fields a client sent); called on the server's threads.
    std::function<void(const std::string& path, const std::string& body)> onRequest;
    // Keeps connections open between requests; tests turn it off so that stopping never waits
    // for idle client connections.
    bool keepAlive = true;
    // Reads unknown images with the "tesseract" program when it is installed.
    bool useTesseract = true;
    // The fake engine program packed into the engine archives; empty: no archives are served.
    std::string fakeEngineProgram;
    // Also answers DNS for the config centre's TXT name and the stand-in's own names: over
    // DNS-over-HTTPS (a certificate of a certificate authority made at start) and over UDP, both
    // on 127.0.0.1. Other names do not exist.
    bool serveDns = false;
    // The file that keeps the accounts, their settings and their tokens between runs (0600),
    // and the port served on: with port 0 a later run takes that port again while it is free.
    // Empty: memory only. A file that cannot be read is kept as "<file>.bad".
    std::string stateFile;
    // A release on offer for the updater (release.h): the table names this version and these
    // archive addresses, and the endpoints file names the CA file the updater trusts for them.
    // Empty: the table offers this program's own version and no archive.
    std::string releaseVersion;
    std::string releaseUrlV2;
    std::string releaseUrlZip;
    std::string updateCaFile;
    // Whether the installation has taken that release already: the table then offers this
    // program's own version, as without a release. Asked at every table request; null: not yet.
    std::function<bool()> releaseInstalled;
};

// One recognised box of a known image (the OCR fixture table).
struct FixtureBox {
    QRect box;
    std::string words;
};

class ZelquornStandin {
public:
    explicit ZelquornStandin(Options options);
    ~ZelquornStandin();
    ZelquornStandin(const ZelquornStandin&) = delete;
    ZelquornStandin& operator=(const ZelquornStandin&) = delete;

    // Binds and serves on a thread of its own.
    Error Start();
    void Stop();

    int Port() const { return m_port; }
    bool Tls() const;
    // "http(s)://host:port" + path.
    std::string Url(const std::string& path = "/") const;

    // The config-centre table, every service URL pointing back at this server.
    DictInfoConfig Table() const;
    // A TOLVI_ENDPOINTS_FILE text that points every entry of the endpoints table here: the
    // resolvers (with serveDns), discovery, the web-site probe and the outside engines.
    std::string EndpointsYaml() const;
    // With serveDns: the DNS-over-HTTPS server ("127.0.0.1:PORT"), its certificate authority
    // (PEM) and the UDP port of plain DNS.
    std::string DohHostPort() const;
    // With serveDns: the config centre's https address that the TXT record names (served by the
    // DNS-over-HTTPS server, under its certificate authority).
    std::string ConfigCentreHttpsUrl() const;
    std::string DohCaPem() const;
    int DnsPort() const;

    // The last verification code sent to a mobile number or e-mail address ("" if none).
    std::string LastCode(const std::string& target) const;
    // Recognition results for an image file's exact bytes, used before any other recogniser.
    void AddOcrFixture(const std::string& imageBytes, std::vector<FixtureBox> boxes);
    // A token for an account, as a login would issue it.
    std::string IssueTokenFor(const std::string& user);
    // The stored settings text of an account.
    std::string StoredConfig(const std::string& user) const;

    using FixtureLookup = std::function<std::optional<std::vector<FixtureBox>>(const std::string&)>;

private:
    struct State;
    void Routes();
    std::optional<std::vector<FixtureBox>> Fixture(const std::string& bytes) const;
    void Print(const std::string& text) const;
    void LoadState();
    // Writes the state file when the state changed since the last write.
    void SaveState();
    Error StartDns();

    Options m_options;
    EngineArchives m_engines;
    std::unique_ptr<httplib::Server> m_server;
    std::unique_ptr<State> m_state;
    std::thread m_thread;
    std::atomic<bool> m_listenEnded{false};
    int m_port = 0;
    struct Dns;
    std::unique_ptr<Dns> m_dns;
};

} // namespace tolvi::standin
