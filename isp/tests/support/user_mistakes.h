// Shared pieces of the tests of isp as a build engineer meets it:
// the mistakes a person makes and what the tool answers.  The tests run the
// executable named by ISP_UNDER_TEST when it is set (so that they can be run
// against an earlier build, to see them fail there), else the built one.
#pragma once

#include "tests/support/test_support.h"

#include <map>
#include <string>
#include <vector>

std::string isp_under_test(void);

// Runs isp in `dir` with `args`; `env` holds "NAME=value" words that are set
// for the run.
run_result run_user(const std::string &dir, const std::vector<std::string> &args,
                    const std::vector<std::string> &env = {});

// Every file below `dir` (relative path) with its bytes; folders as "<path>/".
std::map<std::string, std::string> snapshot(const std::string &dir);

// True when `text` ends with `ending`.
bool ends_with(const std::string &text, const std::string &ending);

// Makes xboot (1000 bytes), uboot (1000 bytes) in `dir`; and the files
// a, b, c (boot-area entries, 10 bytes) and p (1500 bytes).
void make_pack_inputs(const std::string &dir);

// The arguments of a good pack_image run over the files of make_pack_inputs.
std::vector<std::string> good_pack_args(const std::string &output = "ISPBOOOT.BIN");

// Packs an image "ISPBOOOT.BIN" of four partitions in `dir` (boot-area
// entries xb1, ub1, env; a rootfs of `rootfs_bytes`, 64 MiB at most) with
// the built isp.
void pack_small_image(const std::string &dir, long long rootfs_bytes = 5000);

// Writes a copy of `image` with table entry `index`'s name replaced by
// `name` (at most 31 bytes).
void write_renamed_entry(const std::string &image, int index, const std::string &name,
                         const std::string &path);
