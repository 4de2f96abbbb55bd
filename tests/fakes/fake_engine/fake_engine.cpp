// tolvi-fake-engine: the local engine programs on loopback, for the tests and `./dev run`.
//
// The file name says which program it plays: a name containing "OCR", "TTS", "PPC", "RDR" or
// "ISR" (any case; "startOCR.exe", "startPPC"). It checks its command line the way the real
// program reads it, prints the real ready line, and serves the real endpoints on 127.0.0.1.
//
// Behaviour comes from the environment (FAKE_ENGINE_<KEY>=value) or, taking precedence, from a
// file "fake-engine.env" beside the program (KEY=value lines), so an archive can carry it:
//   MODE         normal | exit (print a line, exit 3) | never-ready
//   IGNORE_TERM  1: SIGTERM is ignored
//   OUTPUT_HEX   bytes (hex) printed as one line before the ready line
//   READY_TWICE  1: the ready line twice
//   TOKEN        accept | refuse (Code 1) | close (no listener: connections are refused)
//   RDR_PROMPT   line | bare (the prompt without a line end)
//   RDR_DELAY_MS the time one render takes
//   RDR_EXIT_AFTER 1: exit after the first command
//   RDR_NEVER    1: never answer a command
//   RDR_NO_OUTPUT 1: answer a command without writing its image
//   ISR_EXIT     the exit code of a super-resolution run
// What it received is appended to "fake-<role>.log" beside the program: "argv" with the
// arguments separated by tabs, "token <value>", "command <line>", "json <first key order>",
// "kill", "pid <its process id>", "manga_ocr" (a recognition it passed on to the service named by
// -u, on this machine only).

#include <httplib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::string g_folder;
std::string g_role;
std::string g_service; // the accelerator's service address (-u)
std::map<std::string, std::string> g_settings;

std::string Setting(const std::string& key, const std::string& fallback = {})
{
    auto it = g_settings.find(key);
    if (it != g_settings.end()) {
        return it->second;
    }
    if (const char* env = std::getenv(("FAKE_ENGINE_" + key).c_str())) {
        return env;
    }
    return fallback;
}

void LoadSettings()
{
    std::ifstream in(g_folder + "/fake-engine.env");
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos && !line.starts_with("#")) {
            g_settings[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
}

void Record(const std::string& text)
{
    std::ofstream(g_folder + "/fake-" + g_role + ".log", std::ios::app) << text << "\n";
}

// Unbuffered, so every line reaches the pipe when it is printed.
void Print(const std::string& text)
{
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t n = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (n <= 0) {
            return;
        }
        rest.remove_prefix(static_cast<size_t>(n));
    }
}

std::string FromHex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

std::string RoleOf(const char* argv0)
{
    std::string name = argv0;
    name = name.substr(name.find_last_of('/') + 1);
    for (char& c : name) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    for (const char* role : {"OCR", "TTS", "PPC", "RDR", "ISR"}) {
        if (name.find(role) != std::string::npos) {
            std::string lower = role;
            for (char& c : lower) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            return lower;
        }
    }
    return {};
}

// The text between the first two quotes after `flag` ("-f \"a b\"" gives "a b").
std::string Quoted(const std::string& line, const std::string& flag)
{
    const size_t at = line.find(flag + " \"");
    if (at == std::string::npos) {
        return {};
    }
    const size_t start = at + flag.size() + 2;
    const size_t end = line.find('"', start);
    return end == std::string::npos ? std::string() : line.substr(start, end - start);
}

// "http://127.0.0.1:PORT/path" → {"http://127.0.0.1:PORT", "/path"}; empty unless the host is
// this machine's.
std::pair<std::string, std::string> LoopbackOrigin(const std::string& url)
{
    const size_t scheme = url.find("://");
    if (scheme == std::string::npos || url.substr(0, scheme) != "http") {
        return {};
    }
    const size_t slash = url.find('/', scheme + 3);
    const std::string origin = url.substr(0, slash);
    const std::string hostPort = origin.substr(scheme + 3);
    for (const char* host : {"127.0.0.1:", "localhost:", "[::1]:"}) {
        if (hostPort.rfind(host, 0) == 0) {
            return {origin, slash == std::string::npos ? std::string() : url.substr(slash)};
        }
    }
    return {};
}

// A 1x1 PNG.
const char kPng[] =
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDAT"
    "x\x9c\x63\xf8\xff\xff?\0\x05\xfe\x02\xfe\xa7\x35\x81\x84\0\0\0\0IEND\xae\x42\x60\x82";

int RunRenderer()
{
    const bool bare = Setting("RDR_PROMPT") == "bare";
    auto prompt = [&] { Print(bare ? "Input arguments:" : "Input arguments:\n"); };
    Print("fake renderer ready, fonts loaded\n");
    prompt();
    std::string line;
    while (std::getline(std::cin, line)) {
        Record("command " + line);
        if (Setting("RDR_NEVER") == "1") {
            continue;
        }
        if (line == "--refresh") {
            Print("fonts refreshed\n");
            prompt();
            continue;
        }
        const std::string file = Quoted(line, "-f");
        const std::string out = Quoted(line, "-o");
        std::ifstream in(file, std::ios::binary);
        std::string json((std::istreambuf_iterator<char>(in)), {});
        if (file.empty() || out.empty() || json.find("\"token\"") == std::string::npos) {
            Print("error: cannot read the command\n");
        } else {
            // The key order of the command file, as the program parses it.
            Record(std::string("json ") +
                   (json.find("\"token\"") < json.find("\"inpainted_image\"") &&
                            json.find("\"inpainted_image\"") < json.find("\"font_selector\"")
                        ? "ordered"
                        : "unordered"));
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::atoi(Setting("RDR_DELAY_MS", "0").c_str())));
            if (Setting("RDR_NO_OUTPUT") != "1") {
                std::ofstream(out, std::ios::binary).write(kPng, sizeof kPng - 1);
            }
            Print("rendered " + out + "\n");
        }
        if (Setting("RDR_EXIT_AFTER") == "1") {
            return 0;
        }
        prompt();
    }
    return 0;
}

int RunSuperResolution(int argc, char** argv)
{
    std::string out;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-l") {
            Print("0:Fake GPU:1234\n1:Second Fake GPU:5678\n");
            return 0;
        }
        if (a == "-o" && i + 1 < argc) {
            out = argv[i + 1];
        }
    }
    Print("upscaling\n");
    if (!out.empty()) {
        std::ofstream(out, std::ios::binary).write(kPng, sizeof kPng - 1);
    }
    Print("done\n");
    return std::atoi(Setting("ISR_EXIT", "0").c_str());
}

int RunServer(int argc, char** argv)
{
    int port = 0;
    if (g_role == "ppc") {
        // "-p" and the port are one argument: "-p 12345".
        if (argc < 6 || std::string(argv[1]).rfind("-p ", 0) != 0 || std::string(argv[2]) != "-u" ||
            std::string(argv[4]) != "-w") {
            Print("usage: startPPC \"-p PORT\" -u URL -w WSS\n");
            return 2;
        }
        port = std::atoi(argv[1] + 3);
        g_service = argv[3];
    } else {
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            if (a.rfind("--port=", 0) == 0) {
                port = std::atoi(a.c_str() + 7);
            }
        }
    }
    if (port <= 0) {
        Print("no port given\n");
        return 2;
    }
    Print("fake " + g_role + " engine starting\n");
    const std::string hex = Setting("OUTPUT_HEX");
    if (!hex.empty()) {
        Print(FromHex(hex) + "\n");
    }
    if (Setting("MODE") == "exit") {
        Print("fatal: cannot start\n");
        return 3;
    }

    httplib::Server server;
    server.Post("/ocr/api", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"Code":0,"Data":[{"Coordinate":{"UpperLeft":[1,1],"UpperRight":[9,1],)"
                        R"("LowerRight":[9,9],"LowerLeft":[1,9]},"Words":"fake","Score":0.99}],)"
                        R"("Message":"","RequestId":"fake"})",
                        "application/json");
    });
    server.Post("/v2/manga_trans/set_token", [](const httplib::Request& req, httplib::Response& res) {
        const size_t at = req.body.find("\"token\":\"");
        const std::string token =
            at == std::string::npos ? "" : req.body.substr(at + 9, req.body.find('"', at + 9) - at - 9);
        Record("token " + token);
        if (Setting("TOKEN") == "refuse" || token.empty()) {
            res.set_content(
                R"({"Code":1,"Status":"fail","RequestID":"fake","Data":"","Message":"token refused"})",
                "application/json");
            return;
        }
        res.set_content(R"({"Code":0,"Status":"ok","RequestID":"fake","Data":"ok","Message":""})",
                        "application/json");
    });
    // The accelerator's manga recognition: the program's request, answered as the service's
    // recognition answers it (the service named by -u, which must be on this machine).
    server.Post(
        "/v2/manga_trans/advanced/manga_ocr", [](const httplib::Request& req, httplib::Response& res) {
            Record("manga_ocr");
            const auto [origin, path] = LoopbackOrigin(g_service);
            if (origin.empty()) {
                res.status = 502;
                res.set_content(R"({"Code":1,"Message":"the service is not on this machine"})",
                                "application/json");
                return;
            }
            httplib::Client service(origin);
            service.set_read_timeout(std::chrono::seconds(120));
            // The program's own headers (its client name) travel on, as the accelerator passes them.
            httplib::Headers headers;
            for (const auto& [name, value] : req.headers) {
                if (name != "Host" && name != "Content-Length" && name != "Content-Type" &&
                    name.rfind("REMOTE_", 0) != 0 && name.rfind("LOCAL_", 0) != 0) {
                    headers.emplace(name, value);
                }
            }
            const auto reply = service.Post(path + "/ocr", headers, req.body, "application/json");
            if (!reply) {
                res.status = 502;
                res.set_content(R"({"Code":1,"Message":"the service does not answer"})", "application/json");
                return;
            }
            res.status = reply->status;
            res.set_content(reply->body, reply->get_header_value("Content-Type").empty()
                                             ? std::string("application/json")
                                             : reply->get_header_value("Content-Type"));
        });
    server.Post("/internal/kill", [&server](const httplib::Request&, httplib::Response& res) {
        Record("kill");
        res.set_content("{}", "application/json");
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            std::_Exit(0);
        }).detach();
    });
    const bool listen = Setting("TOKEN") != "close";
    if (listen && !server.bind_to_port("127.0.0.1", port)) {
        Print("error: port " + std::to_string(port) + " is in use\n");
        return 4;
    }
    if (Setting("MODE") != "never-ready") {
        const std::string ready = "INFO:     Uvicorn running on http://127.0.0.1:" + std::to_string(port) +
                                  " (Press CTRL+C to quit)\n";
        Print(ready);
        if (Setting("READY_TWICE") == "1") {
            Print(ready);
        }
    }
    if (listen) {
        server.listen_after_bind();
    } else {
        for (;;) {
            pause();
        }
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string exe = n > 0 ? std::string(self, static_cast<size_t>(n)) : std::string(argv[0]);
    g_folder = exe.substr(0, exe.find_last_of('/'));
    g_role = RoleOf(argv[0]);
    if (g_role.empty()) {
        g_role = RoleOf(exe.c_str());
    }
    LoadSettings();
    std::string args;
    for (int i = 1; i < argc; ++i) {
        args += (i > 1 ? "\t" : "") + std::string(argv[i]);
    }
    Record("argv " + args);
    Record("pid " + std::to_string(::getpid()));
    if (Setting("IGNORE_TERM") == "1") {
        std::signal(SIGTERM, SIG_IGN);
    }
    if (g_role == "rdr") {
        return RunRenderer();
    }
    if (g_role == "isr") {
        return RunSuperResolution(argc, argv);
    }
    if (g_role.empty()) {
        Print("tolvi-fake-engine: the file name names no engine\n");
        return 2;
    }
    return RunServer(argc, argv);
}
