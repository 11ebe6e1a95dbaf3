// The handlers of the command table, one file per family.
#pragma once

#include "loader/command_handler.h"
#include "loader/session.h"

// Variables and the console (commands_env.cpp).
int do_echo(session &s, const arguments &argv);
int do_setenv(session &s, const arguments &argv);
int do_printenv(session &s, const arguments &argv);
int do_setexpr(session &s, const arguments &argv);
int do_env(session &s, const arguments &argv);
int do_test(session &s, const arguments &argv);

// Memory, digests, cipher and scripts in RAM (commands_memory.cpp).
int do_mw_b(session &s, const arguments &argv);
int do_mw_l(session &s, const arguments &argv);
int do_md_b(session &s, const arguments &argv);
int do_md5sum(session &s, const arguments &argv);
int do_aes(session &s, const arguments &argv);
int do_source(session &s, const arguments &argv);

// Files from FAT storage and TFTP (commands_files.cpp).
int do_fatload(session &s, const arguments &argv);
int do_fatinfo(session &s, const arguments &argv);
int do_fatls(session &s, const arguments &argv);
int do_tftpboot(session &s, const arguments &argv);
int do_usb(session &s, const arguments &argv);

// NAND and its partition table (commands_nand.cpp).
int do_nand(session &s, const arguments &argv);
int do_mtdparts(session &s, const arguments &argv);
int do_ispkx_sanity_check(session &s, const arguments &argv);
int do_ispkx_find_area(session &s, const arguments &argv);

// eMMC and its GPT (commands_emmc.cpp).
int do_mmc(session &s, const arguments &argv);
int do_gpt(session &s, const arguments &argv);
int do_uuid(session &s, const arguments &argv);
int do_ispkx_set_emmc_blk(session &s, const arguments &argv);
int do_ispkx_set_emmc_part_info(session &s, const arguments &argv);

// The platform family (command_table.cpp dispatches; progress is here).
int do_ispkx(session &s, const arguments &argv);
int do_ispkx_progress(session &s, const arguments &argv);
