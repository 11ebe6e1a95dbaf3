# Shared rules of the module folders: builds the folder's Kbuild module
# against a kernel build tree.
#   make KDIR=/lib/modules/<version>/build
#   make KDIR=<unit kernel tree> ARCH=arm CROSS_COMPILE=arm-linux-gnueabihf-
KDIR ?= $(firstword $(wildcard /lib/modules/*/build))

all:
	$(MAKE) -C $(KDIR) M=$(CURDIR) modules

clean:
	$(MAKE) -C $(KDIR) M=$(CURDIR) clean

.PHONY: all clean
