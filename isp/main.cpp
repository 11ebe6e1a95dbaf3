/*
 * Passes the arguments to isp_main and returns its result as the exit status.
 */
#include "commands/commands.h"

int main(int argc, char **argv)
{
    return isp_main(argc, argv);
}
