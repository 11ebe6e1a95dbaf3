// Arguments given in the wrong order: where the files themselves make the
// mistake plain, the failure's message is followed by a line that names the
// argument and the order the sub-command expects.
#pragma once

#include <string>

// pack_image OUTPUT XBOOT UBOOT ...: an ISP image given as XBOOT or UBOOT;
// or an XBOOT or UBOOT that is missing or too large for its area while
// OUTPUT names an existing file that is no ISP image (packing would
// replace it).  "" when the order looks right.
std::string pack_order_hint(int argc, char **argv);

// extract4update / extract4tftpupdate MODE IMAGE OUTPUT ...: IMAGE is no
// ISP image, while MODE or OUTPUT is one, or IMAGE is a mode's name.
// "" when the order looks right.
std::string update_order_hint(int argc, char **argv, int variant);

// Prints `hint` (when not empty) on its own line after the message of any
// failure that ends the run, until it is called again with "".
void hint_after_failure(const std::string &hint);
