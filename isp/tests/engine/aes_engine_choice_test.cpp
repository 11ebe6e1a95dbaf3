// Which cipher engine isp uses: one this CPU offers, or the one that
// ISP_AES_ENGINE names; a name it doesn't offer stops the run before
// anything is written.
#include "engine/aes.h"
#include "tests/support/examine_fixture.h"
#include "tests/support/test_support.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

std::vector<const aes_engine *> offered(void)
{
    const aes_engine *engines[AES_ENGINE_COUNT];
    return std::vector<const aes_engine *>(engines, engines + aes_offered_engines(engines));
}

class AesEngineChoice : public TempDirTest {};

// The CPU probes, not the list under test, say what is offered.
TEST_F(AesEngineChoice, TheOfferedEnginesAreThoseTheCpuCanRun)
{
    std::vector<const aes_engine *> expected{&aes_table_engine};
    for (const aes_engine *engine : {aes_ni_engine(), aes_vaes256_engine(), aes_vaes512_engine()})
        if (engine)
            expected.push_back(engine);
    EXPECT_EQ(offered(), expected);
    for (const aes_engine *engine : expected)
        EXPECT_EQ(aes_offered_engine_named(engine->name), engine);
    // Names of engines this CPU may lack are offered only when it has them.
    EXPECT_EQ(aes_offered_engine_named("vaes-512"), aes_vaes512_engine());
    EXPECT_EQ(aes_offered_engine_named("vaes-256"), aes_vaes256_engine());
    EXPECT_EQ(aes_offered_engine_named("aes-ni"), aes_ni_engine());
    EXPECT_EQ(aes_offered_engine_named("aes_ni"), nullptr);
    EXPECT_EQ(aes_offered_engine_named(""), nullptr);
}

TEST_F(AesEngineChoice, TheSettingForcesEachOfferedEngine)
{
    for (const aes_engine *engine : offered()) {
        SCOPED_TRACE(engine->name);
        scoped_env setting(AES_ENGINE_ENV, engine->name);
        EXPECT_EQ(&aes_choose_engine(), engine);
    }
}

// Timed, the choice is one of the engines on the AES instructions when
// the CPU has them; the table engine where it has none.
TEST_F(AesEngineChoice, WithoutTheSettingAnOfferedEngineIsChosen)
{
    const std::vector<const aes_engine *> engines = offered();
    const auto expect_a_timed_choice = [&] {
        for (int choice = 0; choice < 3; choice++) {
            const aes_engine *chosen = &aes_choose_engine();
            EXPECT_NE(std::find(engines.begin(), engines.end(), chosen), engines.end());
            EXPECT_EQ(chosen == &aes_table_engine, aes_ni_engine() == nullptr) << chosen->name;
        }
    };
    unsetenv(AES_ENGINE_ENV);
    expect_a_timed_choice();
    scoped_env empty(AES_ENGINE_ENV, "");  // as if unset
    expect_a_timed_choice();
}

TEST_F(AesEngineChoice, ANameNotOfferedIsRefusedWithTheOfferedOnes)
{
    std::string names;
    for (const aes_engine *engine : offered())
        names += (names.empty() ? "" : ", ") + std::string(engine->name);
    const run_result packed = pack_example(
        path(""), {{"xb1", 20000, "0x10000"}, {"ub1", 30000, "0x100000"},
                   {"rootfs", 0x200000, "0x400000"}});
    ASSERT_EQ(packed.status, 0) << packed.out;
    for (const char *name : {"aes_ni", "VAES-512", "fastest", "vaes-1024"}) {
        SCOPED_TRACE(name);
        scoped_env setting(AES_ENGINE_ENV, name);
        const run_result r = isp({"extract4update", "00112233445566778899aabbccddeeff",
                                  "ISPBOOOT.BIN", "update.bin", "rootfs"});
        EXPECT_EQ(r.status, 255);
        EXPECT_NE(r.out.find(std::string("Error: ISP_AES_ENGINE=") + name +
                             " is not a cipher engine this CPU offers; it offers " + names +
                             ". Unset it to let isp choose.\n"),
                  std::string::npos)
            << r.out;
        EXPECT_FALSE(file_exists(path("update.bin")));
    }
}

} // namespace
