/* tests/lib/target/entries.ld - the test image: the entry table first, then code and constants. */
SECTIONS
{
  . = 0x00010000;
  .text : {
    KEEP(*(.entries))
    *(.text .text.*)
    *(.rodata .rodata.*)
  }
  .data : { *(.data .data.*) *(.bss .bss.*) *(COMMON) }
  /DISCARD/ : { *(.ARM.exidx*) *(.ARM.extab*) *(.comment) *(.ARM.attributes) }
}
/* The modules keep no writable static state. */
ASSERT(SIZEOF(.data) == 0, "writable static state in the test image")
