// unit-release: prints the release that this program was built for. The
// unit's checks compare it with /etc/unit-version, so a root file system
// that holds programs of one release and the version file of another shows.
#include <stdio.h>

int main(void)
{
	puts(UNIT_RELEASE);
	return 0;
}
