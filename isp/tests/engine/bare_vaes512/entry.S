// The program's start at 0x10000, entered in real mode: switches to long
// mode with the first GiB mapped one to one (2 MiB pages; the tables at
// 0x70000), turns on the SSE, AVX and AVX-512 register state, runs
// check_main and ends the emulation (the emulator's shutdown port).
	.section .entry, "ax"
	.code16
	.globl start16
start16:
	cli
	mov $0x1000, %ax
	mov %ax, %ds
	in $0x92, %al			// the A20 line on
	or $2, %al
	and $0xfe, %al
	out %al, $0x92
	lgdtl gdt_pointer - 0x10000
	mov %cr0, %eax
	or $1, %eax
	mov %eax, %cr0
	ljmpl $0x08, $start32

	.code32
start32:
	mov $0x10, %ax
	mov %ax, %ds
	mov %ax, %es
	mov %ax, %ss
	mov $0x90000, %esp
	mov $0x70000, %edi		// PML4, PDPT and one page directory
	xor %eax, %eax
	mov $(3 * 4096 / 4), %ecx
	rep stosl
	movl $0x71003, 0x70000
	movl $0x72003, 0x71000
	mov $0x72000, %edi
	mov $0x83, %eax			// present, writable, 2 MiB
	mov $512, %ecx
1:	mov %eax, (%edi)
	add $0x200000, %eax
	add $8, %edi
	loop 1b
	mov %cr4, %eax
	or $(1 << 5), %eax		// PAE
	mov %eax, %cr4
	mov $0x70000, %eax
	mov %eax, %cr3
	mov $0xc0000080, %ecx		// EFER.LME
	rdmsr
	or $(1 << 8), %eax
	wrmsr
	mov %cr0, %eax
	or $(1 << 31), %eax
	mov %eax, %cr0
	ljmp $0x18, $start64

	.code64
start64:
	mov $0x10, %ax
	mov %ax, %ds
	mov %ax, %es
	mov %ax, %ss
	mov $0x90000, %rsp
	mov %cr0, %rax
	and $~(1 << 2), %rax		// no x87 emulation
	or $(1 << 1), %rax
	mov %rax, %cr0
	mov %cr4, %rax
	or $((1 << 9) | (1 << 10) | (1 << 18)), %rax	// OSFXSR, OSXMMEXCPT, OSXSAVE
	mov %rax, %cr4
	xor %ecx, %ecx
	xor %edx, %edx
	mov $0xe7, %eax			// x87, SSE, AVX, opmask, ZMM_Hi256, Hi16_ZMM
	xsetbv
	lea __bss_start(%rip), %rdi
	lea __bss_end(%rip), %rcx
	sub %rdi, %rcx
	xor %eax, %eax
	rep stosb
	call check_main
	mov $0x8900, %dx
	lea shutdown(%rip), %rsi
2:	lodsb
	test %al, %al
	jz 3f
	out %al, %dx
	jmp 2b
3:	cli
	hlt
	jmp 3b

shutdown:
	.asciz "Shutdown"
	.p2align 3
gdt:
	.quad 0
	.quad 0x00cf9a000000ffff	// 0x08: 32-bit code
	.quad 0x00cf92000000ffff	// 0x10: data
	.quad 0x00af9a000000ffff	// 0x18: 64-bit code
gdt_pointer:
	.word gdt_pointer - gdt - 1
	.long gdt

	.section .note.GNU-stack, "", @progbits
