// The disk's first sector: loads the program (PROGRAM_SECTORS sectors from
// the second on, a multiple of 64) to 0x10000 with the BIOS's extended
// reads, and jumps to it in real mode.
	.code16
	.text
	.globl _start
_start:
	cli
	xor %ax, %ax
	mov %ax, %ds
	mov %ax, %ss
	mov $0x7c00, %sp
	sti
	mov %dl, boot_drive
load:
	movw $64, dap_count
	mov $dap, %si
	mov boot_drive, %dl
	mov $0x42, %ah
	int $0x13
	jc stop
	addw $64, dap_lba
	addw $0x800, dap_segment	// 64 sectors are 0x800 paragraphs
	subw $64, sectors_left
	jg load
	ljmp $0x1000, $0
stop:
	hlt
	jmp stop

boot_drive:	.byte 0
sectors_left:	.word PROGRAM_SECTORS
	.p2align 2
dap:		.byte 0x10, 0
dap_count:	.word 64
dap_offset:	.word 0
dap_segment:	.word 0x1000
dap_lba:	.quad 1
	.org 510
	.word 0xaa55
