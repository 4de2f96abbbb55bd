// Stands in for TolviTranslator in the updater's tests: records each start in "restarted.txt" in
// its working directory and, when FAKE_TOLVI_LINGER_MS is set, keeps running that long.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <unistd.h>

int main()
{
    std::ofstream(std::string("restarted.txt"), std::ios::app) << "started " << getpid() << "\n";
    if (const char* linger = std::getenv("FAKE_TOLVI_LINGER_MS"); linger != nullptr) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(linger)));
    }
    return 0;
}
