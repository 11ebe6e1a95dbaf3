// extract4update / extract4tftpupdate: derive an update package from an ISP
// image.
#include "isp.h"

#include <cstdio>

int extract4update(int argc, char **argv, int variant)
{
    // argv: program, sub-command, mode, image, output, names...
    const int names = argc - 5;
    if (argc < 5 || names > NUM_OF_PARTITION) {
        printf("\n\nUsage:\n    %s %s aes_none|aes_random|<key text>|<pass phrase> "
               "<isp image> <%s> [partition name ...]\n"
               "    (at most %d partition names)\n\n",
               argv[0], argv[1], variant ? "output folder" : "update file",
               NUM_OF_PARTITION);
        return 255;
    }
    return 255;
}
