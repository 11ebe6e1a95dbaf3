/*
 * Guest test program: exercises tallis and chgmode on their stand-ins and
 * prints one "PASS group/case" or "FAIL group/case: why" line per case,
 * then "guest: N passed, N failed".
 */
#include "cases.h"

int main(void)
{
	iacp_run_cases();
	chgmode_run_cases();
	return guest_summary() ? 1 : 0;
}
