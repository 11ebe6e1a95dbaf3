// SPDX-License-Identifier: GPL-2.0
/*
 * Register transfers with the coprocessor.
 *
 * The chip answers at one of two addresses, depending on the level of its
 * nReset line. Transfers start at the address given at load; when the chip
 * does not answer there, the other address is tried once, and only as long
 * as the main address has never answered.
 *
 * One mutex serialises the transfers of all callers, so that a read's
 * register message and its data message reach the chip back to back and the
 * address state changes under it.
 *
 * Transfers go through the client the driver is bound to, from probe to
 * remove. Once remove has run (the driver unbound, or the client deleted
 * with its adapter) they fail with -ENODEV and touch nothing of the bus;
 * since remove waits for the mutex, no transfer is under way past it.
 *
 * The driver's messages keep the alert level and the texts that the unit's
 * log readers know them by.
 */
#include <linux/delay.h>
#include <linux/mutex.h>
#include <linux/string.h>
#include "tallis_bus.h"

#define TALLIS_MSG_SIZE		30	/* register number and 29 data bytes */
#define TALLIS_ADDR_TRIES	10
#define TALLIS_READ_TRIES	5
#define TALLIS_PAUSE_MS		20

struct tallis_bus {
	struct i2c_client *client;	/* bound client; NULL outside probe..remove */
	u16 msg_flags;		/* the client's flags that messages carry */
	u16 addr;		/* 7-bit address in use */
	int main_addr;		/* 8-bit address given at load */
	int alt_addr;		/* 8-bit; 0 once tried or once main answered */
	struct mutex lock;
};

static struct tallis_bus tallis_bus = {
	.lock = __MUTEX_INITIALIZER(tallis_bus.lock),
};

void tallis_bus_setup(u16 addr, int main_addr, int alt_addr)
{
	mutex_lock(&tallis_bus.lock);
	tallis_bus.addr = addr;
	tallis_bus.main_addr = main_addr;
	tallis_bus.alt_addr = alt_addr;
	mutex_unlock(&tallis_bus.lock);
}

void tallis_bus_attach(struct i2c_client *client)
{
	mutex_lock(&tallis_bus.lock);
	tallis_bus.client = client;
	tallis_bus.msg_flags = client->flags & I2C_M_TEN;
	mutex_unlock(&tallis_bus.lock);
}

void tallis_bus_detach(void)
{
	mutex_lock(&tallis_bus.lock);
	tallis_bus.client = NULL;
	mutex_unlock(&tallis_bus.lock);
}

/* Sends one message to the address in use; returns 0 when it went through. */
static int tallis_xfer(u8 *buf, u16 len, u16 flags)
{
	struct i2c_msg msg = {
		.addr = tallis_bus.addr,
		.flags = tallis_bus.msg_flags | flags,
		.len = len,
		.buf = buf,
	};

	return i2c_transfer(tallis_bus.client->adapter, &msg, 1) == 1 ?
	       0 : TALLIS_FAILED;
}

/* Returns 1 when it switched to the alternate address, else 0. */
static int iacp_try_alt_addr(void)
{
	if (!tallis_bus.alt_addr)
		return 0;
	pr_alert(" try iacp alt addr %02x\n", tallis_bus.alt_addr);
	tallis_bus.addr = tallis_bus.alt_addr >> 1;
	tallis_bus.alt_addr = 0;
	return 1;
}

/* The first answer at the main address settles it: no fallback any more. */
static void tallis_answered(void)
{
	if (!tallis_bus.alt_addr)
		return;
	pr_alert("iacp use main addr %02x\n", tallis_bus.main_addr);
	tallis_bus.alt_addr = 0;
}

/*
 * Sends a write message up to ten times, then falls back to the alternate
 * address if it is still open. A register write retries at once and logs
 * each failure; the register message of a read pauses between tries.
 */
static int tallis_send(u8 *buf, u16 len, bool for_read)
{
	int tries;

	for (;;) {
		for (tries = 0; tries < TALLIS_ADDR_TRIES; tries++) {
			if (tries && for_read)
				msleep(TALLIS_PAUSE_MS);
			if (!tallis_xfer(buf, len, 0))
				return 0;
			if (!for_read)
				pr_err(" tallis_write fail! \n");
		}
		if (for_read)
			pr_alert(" write addr fail! retry>=10\n");
		if (!iacp_try_alt_addr())
			return TALLIS_FAILED;
	}
}

int tallis_write(u8 reg, const u8 *data, u8 len)
{
	u8 msg[TALLIS_MSG_SIZE] = { reg };
	int ret = -ENODEV;

	if (len > TALLIS_MSG_SIZE - 1)
		return -EINVAL;
	memcpy(msg + 1, data, len);

	mutex_lock(&tallis_bus.lock);
	if (tallis_bus.client) {
		ret = tallis_send(msg, len + 1, false);
		if (!ret)
			tallis_answered();
	}
	mutex_unlock(&tallis_bus.lock);
	return ret;
}

/* A register read, with the bus lock held and a client bound. */
static int tallis_read_locked(u8 reg, u8 *buf, u8 len)
{
	int read_tries = 0;
	int ret;

	for (;;) {
		ret = tallis_send(&reg, 1, true);
		if (ret)
			return ret;
		msleep(TALLIS_PAUSE_MS);
		ret = tallis_xfer(buf, len, I2C_M_RD);
		if (!ret) {
			tallis_answered();
			return 0;
		}
		if (++read_tries >= TALLIS_READ_TRIES) {
			pr_alert(" read addr fail! r_retry>=5\n");
			return ret;
		}
		msleep(TALLIS_PAUSE_MS);
	}
}

int tallis_read(u8 reg, u8 *buf, u8 len)
{
	int ret = -ENODEV;

	mutex_lock(&tallis_bus.lock);
	if (tallis_bus.client)
		ret = tallis_read_locked(reg, buf, len);
	mutex_unlock(&tallis_bus.lock);
	return ret;
}
