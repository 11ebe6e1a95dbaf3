// The ISP, update and TFTP entries: the environment each sets up, the
// script each sources, and how a run's end becomes its exit status.
#include "loader/entries.h"

#include "base/crypto.h"
#include "base/model_error.h"
#include "base/numbers.h"
#include "loader/command_table.h"
#include "loader/legacy_image.h"
#include "loader/session.h"

#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <unistd.h>
#include <vector>

namespace {

constexpr uint64_t ISP_HEADER_OFFSET = 0x100000;
constexpr size_t HEADER_SIZE = 0x4000;
constexpr size_t INIT_SCRIPT_OFFSET = 0x20;
constexpr size_t INIT_SCRIPT_SIZE = 2048;
const char SIGNATURE[17] = "Vantor_ISP_image";

// The running environment: the saved one, or the built-in default on a
// unit that has none; then what the entry itself sets.
void prepare(session &s, const entry_options &options)
{
    if (!s.device.load_environment(&s.env)) {
        // A blank area fails its CRC just as a torn one does.
        printf("*** Warning - bad CRC, using the default environment\n");
        s.env.set("bootdelay", "1");
        s.env.set("baudrate", "115200");
    }
    s.fat_folder = options.storage;
    s.fat_interface = options.interface;
    s.env.set("isp_if", options.interface);
    s.env.set("isp_dev", "0");
    s.env.set("isp_ram_addr", bare_hex(RAM_LOAD_ADDR));
    s.env.set("isp_main_storage", s.device.config().medium);
    for (int i = 0; i < 4; i++)
        s.env.set("isp_key_addr" + std::to_string(i), bare_hex(RAM_KEY_AREA + 4 * i));
    if (options.force_abort)
        s.env.set("isp_force_to_abort", "yes");
}

std::vector<uint8_t> read_header(const std::string &path, uint64_t offset)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        reject("file \"%s\" not found", path.c_str());
    std::vector<uint8_t> header(HEADER_SIZE);
    in.seekg((std::streamoff)offset);
    if (!in.read(reinterpret_cast<char *>(header.data()), HEADER_SIZE))
        reject("\"%s\" is too short for a header at 0x%llx", path.c_str(),
               (unsigned long long)offset);
    if (memcmp(header.data(), SIGNATURE, sizeof SIGNATURE) != 0)
        reject("\"%s\" has no ISP header signature at 0x%llx", path.c_str(),
               (unsigned long long)offset);
    return header;
}

// Puts a script image into RAM at isp_ram_addr and sources it there.
void source_from_ram(session &s, const uint8_t *image, size_t size)
{
    memcpy(s.memory.at(RAM_LOAD_ADDR, size, "init script"), image, size);
    run_command(s, {"source", "0x" + bare_hex(RAM_LOAD_ADDR)});
}

int run_to_end(session &s, const std::function<void()> &run)
{
    try {
        run();
    } catch (const power_lost &cut) {
        s.progress.finish();
        fflush(stdout);
        fprintf(stderr, "ispsim: power cut at flash operation %llu (%s%s%s); the run ends here\n",
                (unsigned long long)cut.operation, cut.what.c_str(),
                cut.where.empty() ? "" : ", ", cut.where.c_str());
        return 3;
    } catch (const script_exit &end) {
        s.progress.finish();
        if (end.code != 0) {
            fprintf(stderr, "ispsim: the script ended with \"exit %d\" at %s\n", end.code,
                    end.where.c_str());
            return 1;
        }
    } catch (const model_rejection &error) {
        s.progress.finish();
        fprintf(stderr, "ispsim: %s%s%s\n", error.where.c_str(), error.where.empty() ? "" : ": ",
                error.what());
        return 2;
    }
    s.progress.finish();
    if (s.env.get("isp_all_or_update_done") != "0x01") {
        fprintf(stderr, "ispsim: the script ended without isp_all_or_update_done=0x01\n");
        return 1;
    }
    printf("ispsim: the script ran to its end\n");
    return 0;
}

// A run that ends between "mmc partconf 0 0 7 1" and "mmc partconf 0 0 0 0"
// hands the prompt an eMMC switched to boot partition 1: what is written
// next there (an env save) would land in the boot partition.
void report_emmc_left_off_the_user_area(session &s)
{
    const emmc *device = s.device.mmc();
    if (device && device->selected() != 0)
        printf("ispsim: the run left the eMMC switched to %s, not the user area\n",
               emmc_hardware_partition_name(device->selected()));
}

// Runs an entry with the power cut and the failing environment save the
// options ask for; the last line tells how many flash operations the run
// made.
int finish_run(session &s, const entry_options &options, const std::function<void()> &run)
{
    flash_power &power = s.device.power();
    power.cut_at(options.power_cut);
    s.device.fail_environment_save_at(options.fail_env_save);
    fflush(stdout);
    const int console = options.count_operations ? dup(STDOUT_FILENO) : -1;
    if (console >= 0) {
        const int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, STDOUT_FILENO);
        close(quiet);
    }
    const int status = run_to_end(s, run);
    report_emmc_left_off_the_user_area(s);
    fflush(stdout);
    if (console >= 0) {
        dup2(console, STDOUT_FILENO);
        close(console);
        printf("%llu\n", (unsigned long long)power.operations());
        return status;
    }
    if (power.cut_point() && status != 3)
        printf("ispsim: no power cut: the run made %llu flash operations, fewer than %llu\n",
               (unsigned long long)power.operations(), (unsigned long long)power.cut_point());
    printf("ispsim: %llu flash operation%s\n", (unsigned long long)power.operations(),
           power.operations() == 1 ? "" : "s");
    return status;
}

}  // namespace

void default_script_key(uint8_t key[16])
{
    uint8_t field[32] = {0};
    memcpy(field, SIGNATURE, sizeof SIGNATURE);
    const std::string digest = md5_hex(field, sizeof field);
    for (int i = 0; i < 16; i++)
        key[i] = (uint8_t)std::stoi(digest.substr(2 * i, 2), nullptr, 16);
}

int run_isp_entry(unit &u, const entry_options &options)
{
    session s(u);
    return finish_run(s, options, [&] {
        prepare(s, options);
        s.env.set("isp_image_header_offset", bare_hex(ISP_HEADER_OFFSET));
        const std::vector<uint8_t> header =
            read_header(options.storage + "/" + options.image, ISP_HEADER_OFFSET);
        source_from_ram(s, header.data() + INIT_SCRIPT_OFFSET, INIT_SCRIPT_SIZE);
    });
}

int run_update_entry(unit &u, const entry_options &options)
{
    session s(u);
    return finish_run(s, options, [&] {
        prepare(s, options);
        s.env.set("isp_update_file_name", "/" + options.file);
        s.env.set("isp_image_header_offset", "0");
        std::vector<uint8_t> header = read_header(options.storage + "/" + options.file, 0);
        uint8_t *init = header.data() + INIT_SCRIPT_OFFSET;
        // An encrypted package carries its init script encrypted with the
        // script key, which stays in the key area for the init script.
        if (!has_legacy_magic(init, INIT_SCRIPT_SIZE)) {
            aes128_cbc_decrypt(options.script_key, init, INIT_SCRIPT_SIZE);
            if (!has_legacy_magic(init, INIT_SCRIPT_SIZE))
                reject("the update header's init script is neither a script image nor one "
                       "encrypted with this unit's script key");
        }
        memcpy(s.memory.at(RAM_KEY_AREA, 16, "key area"), options.script_key, 16);
        source_from_ram(s, init, INIT_SCRIPT_SIZE);
    });
}

int run_tftp_entry(unit &u, const entry_options &options)
{
    session s(u);
    return finish_run(s, options, [&] {
        prepare(s, options);
        s.tftp_folder = options.server;
        s.env.set("serverip", "127.0.0.1");
        const std::string address = "0x" + bare_hex(RAM_LOAD_ADDR);
        if (run_command(s, {"tftpboot", address, "TFTP0000.BIN"}) != 0)
            reject("can't load TFTP0000.BIN");
        run_command(s, {"source", address});
    });
}
