/* The program as one flat image loaded at 0x10000, its start first. */
ENTRY(start16)
SECTIONS
{
	. = 0x10000;
	.text : { *(.entry) *(.text .text.*) }
	.rodata : { *(.rodata .rodata.*) }
	.data : { *(.data .data.*) }
	__bss_start = .;
	.bss : { *(.bss .bss.*) *(COMMON) }
	__bss_end = .;
	/DISCARD/ : { *(.eh_frame) *(.comment) *(.note*) }
}
