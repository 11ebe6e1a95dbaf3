/* The groups of cases the guest runs, one result line per case. */
#ifndef CASES_H
#define CASES_H

#include "guest.h"

/* Runs fn on every row of a table; each row is one case named by .name. */
#define RUN_ROWS(rows, fn)						\
	do {								\
		size_t i_;						\
		for (i_ = 0; i_ < sizeof(rows) / sizeof(rows[0]); i_++)	\
			guest_result(GROUP, rows[i_].name, fn(&rows[i_])); \
	} while (0)

void iacp_run_cases(void);
void chgmode_run_cases(void);

#endif /* CASES_H */
