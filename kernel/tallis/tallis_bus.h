/* SPDX-License-Identifier: GPL-2.0 */
/* Register transfers with the coprocessor on I2C bus 0. */
#ifndef TALLIS_BUS_H
#define TALLIS_BUS_H

#include <linux/i2c.h>
#include <linux/types.h>

/* What user space has always seen for a failed transfer: error number 1. */
#define TALLIS_FAILED	(-EPERM)

/* At load: the 7-bit address to start at and the two 8-bit addresses. */
void tallis_bus_setup(u16 addr, int main_addr, int alt_addr);
/* At probe and remove: the client transfers go through, or none. */
void tallis_bus_attach(struct i2c_client *client);
void tallis_bus_detach(void);
/* 0, TALLIS_FAILED, -EINVAL for a write too long, -ENODEV with no client. */
int tallis_write(u8 reg, const u8 *data, u8 len);
int tallis_read(u8 reg, u8 *buf, u8 len);

#endif /* TALLIS_BUS_H */
