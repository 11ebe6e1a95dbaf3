// Placeholder until packing, unpacking and boot-from-storage land.
#include "isp.h"

// Shared by the three commands below: arguments are ignored, the message goes to stdout and 255 is
// handed back.
static int not_yet(const char *name)
{
    printf("Error: %s is not available yet\n", name);
    return 255;
}

int pack_image(int, char **) { return not_yet("pack_image"); }
int unpack_image(int, char **) { return not_yet("unpack_image"); }
int gen_files_for_boot_from_storage(int, char **)
{
    return not_yet("gen_files_for_boot_from_storage");
}
