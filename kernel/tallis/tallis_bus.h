/* SPDX-License-Identifier: GPL-2.0 */
/* Register transfers with the coprocessor on I2C bus 0. */
#ifndef TALLIS_BUS_H
#define TALLIS_BUS_H

#include <linux/i2c.h>
#include <linux/types.h>

/* What user space has always seen for a failed transfer: error number 1. */
#define TALLIS_FAILED	(-EPERM)

void tallis_bus_setup(const struct i2c_client *client, int main_addr,
		      int alt_addr);
int tallis_write(u8 reg, const u8 *data, u8 len);
int tallis_read(u8 reg, u8 *buf, u8 len);

#endif /* TALLIS_BUS_H */
