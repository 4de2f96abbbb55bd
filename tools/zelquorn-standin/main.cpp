// zelquorn-standin: the Zelquorn services on this machine, for running the program without the
// real services. Prints its address and a ready-made account, and can write the endpoints file
// that points the program at it (TOLVI_ENDPOINTS_FILE).

#include "release.h"
#include "standin.h"

#include "core/atomic_file.h"

#include <QGuiApplication>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <pthread.h>
#include <unistd.h>

using tolvi::standin::Options;
using tolvi::standin::ReleaseOptions;
using tolvi::standin::ReleaseServer;
using tolvi::standin::ZelquornStandin;

namespace {

void Usage()
{
    std::cerr << "usage: zelquorn-standin [--host ADDR] [--port N] [--cert FILE --key FILE]\n"
                 "                        [--user NAME] [--password TEXT] [--endpoints-out FILE]\n"
                 "                        [--state FILE]\n"
                 "                        [--release-from DIR --release-signing-key FILE\n"
                 "                         --release-cert FILE --release-key FILE\n"
                 "                         [--installation DIR]]\n";
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    // A new local run reads the screen through the stand-in's recognition and translates with
    // its translation service from the first login on, the comic workbench included.
    options.accountConfig = R"({"onlineOCR":true,"tolviUse":true,"showOriginal":true,"mangaTrans":"栗糕"})";
    options.serveDns = true;
    ReleaseOptions release;
    std::string endpointsOut;
    std::string installation;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        }
        if (!hasValue) {
            Usage();
            return 2;
        }
        const std::string value = argv[++i];
        if (arg == "--host") {
            options.host = value;
        } else if (arg == "--port") {
            options.port = std::atoi(value.c_str());
        } else if (arg == "--cert") {
            options.certFile = value;
        } else if (arg == "--key") {
            options.keyFile = value;
        } else if (arg == "--user") {
            options.account.User = value;
        } else if (arg == "--password") {
            options.account.Password = value;
        } else if (arg == "--state") {
            options.stateFile = value;
        } else if (arg == "--endpoints-out") {
            endpointsOut = value;
        } else if (arg == "--release-from") {
            release.programsFolder = value;
        } else if (arg == "--release-signing-key") {
            release.signingKeyFile = value;
        } else if (arg == "--release-cert") {
            release.certFile = value;
        } else if (arg == "--release-key") {
            release.keyFile = value;
        } else if (arg == "--installation") {
            installation = value;
        } else {
            Usage();
            return 2;
        }
    }

    // Fonts and image codecs need a GUI application; no window is ever shown.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);

    // The server's threads inherit a mask without SIGINT and SIGTERM, so that the main thread
    // alone receives them below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // The fake engine program built beside the stand-in, packed into the engine archives.
    {
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n > 0) {
            std::string exe(self, static_cast<size_t>(n));
            const std::string fake = exe.substr(0, exe.find_last_of('/')) + "/tolvi-fake-engine";
            if (access(fake.c_str(), X_OK) == 0) {
                options.fakeEngineProgram = fake;
            }
        }
    }
    // The release for the updater: an archive of the programs in the given folder, signed with the
    // given key, served over https with the given certificate, which the updater is told to trust.
    std::unique_ptr<ReleaseServer> releaseServer;
    if (!release.programsFolder.empty()) {
        release.onPacked = [](const tolvi::Error& err) {
            const std::string line =
                err ? "zelquorn-standin: " + err.Text() + "\n" : std::string("release packed\n");
            (err ? std::cerr : std::cout) << line << std::flush;
        };
        releaseServer = std::make_unique<ReleaseServer>(release);
        if (tolvi::Error err = releaseServer->Start()) {
            std::cerr << "zelquorn-standin: " << err.Text() << "\n";
            return 1;
        }
        options.releaseVersion = releaseServer->Version();
        options.releaseUrlV2 = releaseServer->ArchiveUrl("v2");
        options.releaseUrlZip = releaseServer->ArchiveUrl("zip");
        options.updateCaFile = release.certFile;
        // An installation that took the release is not offered it again: its programs are this
        // build's and still report this build's version.
        if (!installation.empty()) {
            options.releaseInstalled = [server = releaseServer.get(), installation] {
                return server->InstalledIn(installation);
            };
        }
    }

    ZelquornStandin standin(options);
    if (tolvi::Error err = standin.Start()) {
        std::cerr << "zelquorn-standin: " << err.Text() << "\n";
        return 1;
    }
    std::cout << "Zelquorn stand-in listening on " << standin.Url("/") << "\n"
              << "config centre: " << standin.Url("/tolvi_user_v2/get_dict_info") << "\n"
              << "account: user " << options.account.User << ", password " << options.account.Password
              << ", mobile " << options.account.Mobile << "\n"
              << "DNS: DNS-over-HTTPS on " << standin.DohHostPort()
              << ", plain DNS on 127.0.0.1:" << standin.DnsPort() << " (UDP)\n";
    if (!options.fakeEngineProgram.empty()) {
        std::cout << "local engine archives: " << standin.Url("/engines/") << " (the fake engine program)\n";
    }
    if (!endpointsOut.empty()) {
        if (tolvi::Error err = tolvi::WriteFileAtomic(endpointsOut, standin.EndpointsYaml(), 0644)) {
            std::cerr << "zelquorn-standin: " << err.Text() << "\n";
            return 1;
        }
        std::cout << "endpoints file: " << endpointsOut << " (TOLVI_ENDPOINTS_FILE)\n";
    }
    if (releaseServer) {
        std::cout << "release " << releaseServer->Version() << ": " << releaseServer->ArchiveUrl("v2")
                  << (releaseServer->Ready() ? "\n" : " (being packed)\n");
    }
    std::cout.flush();

    int received = 0;
    sigwait(&stopSignals, &received);
    standin.Stop();
    if (releaseServer) {
        releaseServer->Stop();
    }
    return 0;
}
