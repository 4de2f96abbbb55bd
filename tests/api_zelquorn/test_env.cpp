// Every test of these programs runs with the system resolver replaced by a table, so that no
// lookup can leave the machine, and with an offscreen GUI application for the stand-in's image
// work.
#include "fakes/table_resolver.h"
#include "utils/ahttp/http.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class LoopbackOnly : public testing::Environment {
public:
    void SetUp() override
    {
        tolvi::HttpGlobalInit();
        tolvi::testkit::InstallTableResolver();
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        static int argc = 1;
        static char name[] = "test";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QGuiApplication>(argc, argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QGuiApplication> m_app;
};

const auto* const kEnvironment = testing::AddGlobalTestEnvironment(new LoopbackOnly);

} // namespace
