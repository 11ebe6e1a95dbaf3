// `isp --version`: the project's one version, from CMake.
#include "commands/version.h"

#include "project_version.h"

#include <cstdio>

int print_version(void)
{
    printf("isp %s\n", PROJECT_VERSION_TEXT);
    return 0;
}
