// SPDX-License-Identifier: GPL-2.0
/*
 * Test stand-in for the unit's I2C bus 0 with the coprocessor on it.
 *
 * Registers an I2C adapter as bus number 0. A model of the coprocessor
 * answers at one 7-bit address (module parameter chip_addr); every other
 * address is not acknowledged. The chip keeps 256 byte registers behind a
 * register pointer: the first byte of a write message sets the pointer,
 * further bytes are stored from there on, and a read message returns the
 * bytes from the pointer on. fail_transfers makes the next messages fail as
 * if the bus had faulted; fail_reads does the same for read messages only.
 *
 * debugfs (i2c_coprocessor/):
 *   registers       the 256 register bytes
 *   transfers       one line per message seen: "<addr> <R|W> <len> <ok|nak|fail>";
 *                   writing anything to it empties the list
 *   remove_adapter  writing anything to it removes bus 0, as the unbinding of
 *                   the I2C controller's driver would: the devices on it are
 *                   unregistered and the write returns once the adapter is
 *                   gone. The bus stays away until the module is loaded again.
 */
#include <linux/module.h>
#include <linux/i2c.h>
#include <linux/debugfs.h>
#include <linux/seq_file.h>
#include <linux/mutex.h>

#define COPROC_BUS_NR		0
#define COPROC_NREGS		256
#define COPROC_LOG_SIZE		512

static int chip_addr = 0x11;
module_param(chip_addr, int, 0644);
MODULE_PARM_DESC(chip_addr, "7-bit address the coprocessor answers at");

static int fail_transfers;
module_param(fail_transfers, int, 0644);
MODULE_PARM_DESC(fail_transfers, "number of coming messages that fail with -EIO");

static int fail_reads;
module_param(fail_reads, int, 0644);
MODULE_PARM_DESC(fail_reads, "number of coming read messages that fail with -EIO");

struct coproc_log_entry {
	u16 addr;
	bool read;
	u16 len;
	const char *outcome;
};

static DEFINE_MUTEX(coproc_lock);	/* guards everything below */
static u8 coproc_regs[COPROC_NREGS];
static u8 coproc_reg_ptr;
static struct coproc_log_entry coproc_log[COPROC_LOG_SIZE];
static unsigned int coproc_log_len;
static bool coproc_log_overflow;
static struct debugfs_blob_wrapper coproc_regs_blob = {
	.data = coproc_regs,
	.size = sizeof(coproc_regs),
};
static struct dentry *coproc_debugfs;
static DEFINE_MUTEX(coproc_adapter_lock);	/* guards coproc_adapter_gone */
static bool coproc_adapter_gone;

static void coproc_log_msg(const struct i2c_msg *msg, const char *outcome)
{
	struct coproc_log_entry *e;

	if (coproc_log_len == COPROC_LOG_SIZE) {
		coproc_log_overflow = true;
		return;
	}
	e = &coproc_log[coproc_log_len++];
	e->addr = msg->addr;
	e->read = msg->flags & I2C_M_RD;
	e->len = msg->len;
	e->outcome = outcome;
}

/* Carries one message out on the chip model; returns 0 or the bus error. */
static int coproc_handle_msg(struct i2c_msg *msg)
{
	u16 i;

	if (msg->addr != chip_addr) {
		coproc_log_msg(msg, "nak");
		return -ENXIO;
	}
	if (fail_transfers > 0 || (fail_reads > 0 && (msg->flags & I2C_M_RD))) {
		if (fail_transfers > 0)
			fail_transfers--;
		else
			fail_reads--;
		coproc_log_msg(msg, "fail");
		return -EIO;
	}
	if (msg->flags & I2C_M_RD) {
		for (i = 0; i < msg->len; i++)
			msg->buf[i] = coproc_regs[coproc_reg_ptr++];
	} else if (msg->len) {
		coproc_reg_ptr = msg->buf[0];
		for (i = 1; i < msg->len; i++)
			coproc_regs[coproc_reg_ptr++] = msg->buf[i];
	}
	coproc_log_msg(msg, "ok");
	return 0;
}

static int coproc_xfer(struct i2c_adapter *adap, struct i2c_msg *msgs, int num)
{
	int i, ret = num;

	mutex_lock(&coproc_lock);
	for (i = 0; i < num; i++) {
		int err = coproc_handle_msg(&msgs[i]);

		if (err) {
			ret = err;
			break;
		}
	}
	mutex_unlock(&coproc_lock);
	return ret;
}

static u32 coproc_functionality(struct i2c_adapter *adap)
{
	return I2C_FUNC_I2C;
}

static const struct i2c_algorithm coproc_algo = {
	.master_xfer = coproc_xfer,
	.functionality = coproc_functionality,
};

static struct i2c_adapter coproc_adapter = {
	.owner = THIS_MODULE,
	.algo = &coproc_algo,
	.nr = COPROC_BUS_NR,
	.name = "coprocessor bus stand-in",
	.retries = 0,
};

static int transfers_show(struct seq_file *s, void *unused)
{
	unsigned int i;

	mutex_lock(&coproc_lock);
	for (i = 0; i < coproc_log_len; i++)
		seq_printf(s, "%02x %c %u %s\n", coproc_log[i].addr,
			   coproc_log[i].read ? 'R' : 'W', coproc_log[i].len,
			   coproc_log[i].outcome);
	if (coproc_log_overflow)
		seq_puts(s, "overflow\n");
	mutex_unlock(&coproc_lock);
	return 0;
}

static int transfers_open(struct inode *inode, struct file *file)
{
	return single_open(file, transfers_show, NULL);
}

static ssize_t transfers_clear(struct file *file, const char __user *buf,
			       size_t count, loff_t *ppos)
{
	mutex_lock(&coproc_lock);
	coproc_log_len = 0;
	coproc_log_overflow = false;
	mutex_unlock(&coproc_lock);
	return count;
}

static const struct file_operations transfers_fops = {
	.owner = THIS_MODULE,
	.open = transfers_open,
	.read = seq_read,
	.write = transfers_clear,
	.llseek = seq_lseek,
	.release = single_release,
};

static ssize_t remove_adapter_write(struct file *file, const char __user *buf,
				    size_t count, loff_t *ppos)
{
	mutex_lock(&coproc_adapter_lock);
	if (!coproc_adapter_gone) {
		i2c_del_adapter(&coproc_adapter);
		coproc_adapter_gone = true;
	}
	mutex_unlock(&coproc_adapter_lock);
	return count;
}

static const struct file_operations remove_adapter_fops = {
	.owner = THIS_MODULE,
	.write = remove_adapter_write,
};

static int __init coproc_init(void)
{
	int i, ret;

	for (i = 0; i < COPROC_NREGS; i++)
		coproc_regs[i] = 0xff - i;	/* recognisable reset values */

	ret = i2c_add_numbered_adapter(&coproc_adapter);
	if (ret) {
		pr_err("i2c_coprocessor: cannot register I2C bus %d: %d\n",
		       COPROC_BUS_NR, ret);
		return ret;
	}
	coproc_debugfs = debugfs_create_dir("i2c_coprocessor", NULL);
	debugfs_create_blob("registers", 0444, coproc_debugfs, &coproc_regs_blob);
	debugfs_create_file("transfers", 0644, coproc_debugfs, NULL,
			    &transfers_fops);
	debugfs_create_file("remove_adapter", 0200, coproc_debugfs, NULL,
			    &remove_adapter_fops);
	return 0;
}

static void __exit coproc_exit(void)
{
	debugfs_remove_recursive(coproc_debugfs);
	if (!coproc_adapter_gone)
		i2c_del_adapter(&coproc_adapter);
}

module_init(coproc_init);
module_exit(coproc_exit);
MODULE_DESCRIPTION("I2C bus 0 with a coprocessor model (test stand-in)");
MODULE_LICENSE("GPL");
