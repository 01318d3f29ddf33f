// sys/crt0.S - the image's start-up: the tool's own stack and priority, then a jump to main.
//
// Entered on the tool's only thread with one 32-bit entry value in r0 and the return address in lr.
// _start gives the thread _initStack, sets its priority and jumps (not calls) to main, so main's
// return goes straight to the return address the thread was entered with, its result in r0. It
// clears nothing (the loader zero-fills the NOBITS storage), copies nothing and runs no
// constructors: the image has no initialised writable data.
        .syntax unified
        .arm

// The thread's stack, used from its top down. NOBITS: the loader delivers it filled with zeros.
        .section .bss._initStack, "aw", %nobits
        .balign 8
        .global _initStack
        .type   _initStack, %object
_initStack:
        .space  0x20000
        .size   _initStack, . - _initStack

        .section .rodata._initStack, "a"
        .balign 4
        .global _initStackSize
        .type   _initStackSize, %object
_initStackSize:
        .word   0x20000
        .size   _initStackSize, 4

        .global _initPriority
        .type   _initPriority, %object
_initPriority:
        .word   11
        .size   _initPriority, 4

        .section .text._start, "ax", %progbits
        .balign 4
        .global _start
        .type   _start, %function
_start:
        // 1. Switch to the top of _initStack; the entry stack is abandoned.
        ldr     r2, =_initStack
        ldr     r3, =_initStackSize
        ldr     r3, [r3]
        add     sp, r2, r3
        // 2. Keep the entry value and the return address (8 bytes: sp stays 8-byte aligned).
        push    {r0, lr}
        // 3. VARN_SetThreadPriority(0, _initPriority); the result is ignored.
        mov     r0, #0
        ldr     r1, =_initPriority
        ldr     r1, [r1]
        bl      VARN_SetThreadPriority
        // 4. Restore both and jump: main returns to the thread's own return address. (main is
        //    the tool's dvd::main(), named so by the linker script.)
        pop     {r0, lr}
        b       main
        .ltorg
        .size   _start, . - _start
