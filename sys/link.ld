/* sys/link.ld - the image's layout: code, read-only constants, zero-filled static storage.
 *
 * Three load segments: code (read/execute), constants (read only) and the static storage (read/write,
 * NOBITS: the loader fills it with zeros). The image has no initialised writable data; the link
 * fails if any appears, or if constructors would need running. The static storage, the thread's
 * stack included, lies in the word-store region of the tool's copy routines: at or below
 * __word_store_limit, which the build passes in from WORD_STORE_LIMIT in libc/string/string.h.
 */
ENTRY(_start)

/* The entry convention's main is the tool's dvd::main(): one global symbol, the same address. An
 * assembler alias of an undefined symbol would not reach the symbol table, hence here. */
EXTERN(_ZN3dvd4mainEv)
main = _ZN3dvd4mainEv;

PHDRS
{
  text   PT_LOAD FLAGS(5);  /* R X */
  rodata PT_LOAD FLAGS(4);  /* R   */
  bss    PT_LOAD FLAGS(6);  /* RW  */
}

SECTIONS
{
  /* Page 0 and the pages below the image stay unmapped, so a null access faults. */
  . = 0x00010000;
  .text : {
    KEEP(*(.text._start))
    *(.text .text.*)
  } :text

  . = ALIGN(0x1000);
  .rodata : {
    *(.rodata .rodata.*)
  } :rodata

  . = ALIGN(0x1000);
  .data : {
    *(.data .data.*)
  } :bss
  .init_array : { *(.init_array .init_array.*) *(.ctors) } :bss
  .bss (NOLOAD) : {
    *(.bss .bss.*)
    *(COMMON)
  } :bss
  __static_end = .;

  /* No unwinder in the image: exceptions are off, the tables would only take room. */
  /DISCARD/ : {
    *(.ARM.exidx .ARM.exidx.*)
    *(.ARM.extab .ARM.extab.*)
    *(.comment)
    *(.note .note.*)
  }
}

ASSERT(SIZEOF(.data) == 0, "the image must have no initialised writable data: make it const or zero-initialised")
ASSERT(SIZEOF(.init_array) == 0, "the image runs no constructors: static objects need constant initialisation")
ASSERT(__static_end <= __word_store_limit + 1, "the image's static storage must lie in the word-store region, at or below WORD_STORE_LIMIT")
