// The sub-commands of isp and the front end that runs them.
#pragma once

// The front end: runs the sub-command that argv[1] names.
int isp_main(int argc, char **argv);

int pack_image(int argc, char **argv);
int unpack_image(int argc, char **argv);
int extract4update(int argc, char **argv, int variant);  // 0 file, 1 TFTP
int gen_files_for_boot_from_storage(int argc, char **argv);

// "info" and "verify": what an ISP image, an update file or a TFTP update
// folder holds, and whether it is intact (status 0, else 255).
int show_file_info(int argc, char **argv);
int verify_file(int argc, char **argv);

// A failure of "info --json" as its one JSON document on standard output:
// {"kind": "error", "message", "failure_point" (when there is one),
// "reason" (when known)}.
void print_failure_as_json(const char *message, int failure_point, const char *reason);

// The usage summary printed at the end of packing.
void print_pack_summary(void);
