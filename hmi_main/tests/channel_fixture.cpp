/*
 * Runs the channel tests against one fake MCU service in the same process, which main() sets up
 * and connects before the tests run.
 */
#include "channel_fixture.h"

#include <QCoreApplication>
#include <memory>

#include "test_environment.h"

namespace {
FakeMcuService* g_service = nullptr;
}  // namespace

FakeMcuService& mcuService()
{
    return *g_service;
}

kxappframework::MainAppProtocolComm& channel()
{
    return *kxappframework::MainAppProtocolComm::GetInstance();
}

int main(int argc, char** argv)
{
    TestEnvironment environment;
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    FakeMcuService service(environment.serviceName());
    // Points at a local of main(), so mcuService() may be used only from here until main()
    // returns.
    g_service = &service;
    channel().Init();
    if (!service.accept()) {
        std::fprintf(stderr, "the channel did not connect to the fake MCU service\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
