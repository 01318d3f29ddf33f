// sys/syscall.S - the kernel's 76 service entry points: a trap word naming the service, then a return.
//
// The trap word 0xE6000010 | (service << 5) is an undefined instruction; the kernel takes it, reads
// the service number from it, serves the call with the arguments and result of an ordinary call
// (r0-r3, then the stack) and resumes at the following word, which returns to the caller.
#include "sys/varn_services.h" // VARN_SERVICES: the services the tool calls, by name and number

        .syntax unified
        .arm
        .text

        .macro  service name, number
        .section .text.\name, "ax", %progbits
        .balign 4
        .global \name
        .type   \name, %function
\name:
        .inst   0xE6000010 | (\number << 5)
        bx      lr
        .size   \name, . - \name
        .endm

// The services the tool calls, each by its name (sys/varn.h).
#define VARN_ENTRY_POINT(Name, handler, number, ...) service VARN_##Name, number;
        VARN_SERVICES(VARN_ENTRY_POINT)

// The others, by number: every entry point the list does not name.
#define VARN_IS_CALLED(Name, handler, number, ...) || (\n == number)
        .irp    n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24
        .if     !(0 VARN_SERVICES(VARN_IS_CALLED))
        service VARN_Service\n, \n
        .endif
        .endr
        .irp    n, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49
        .if     !(0 VARN_SERVICES(VARN_IS_CALLED))
        service VARN_Service\n, \n
        .endif
        .endr
        .irp    n, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75
        .if     !(0 VARN_SERVICES(VARN_IS_CALLED))
        service VARN_Service\n, \n
        .endif
        .endr
        .if     VARN_ENTRY_POINTS != 76
        .error  "the entry points above run from 0 to 75"
        .endif
