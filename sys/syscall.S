// sys/syscall.S - the kernel's 76 service entry points: a trap word naming the service, then a return.
//
// The trap word 0xE6000010 | (service << 5) is an undefined instruction; the kernel takes it, reads
// the service number from it, serves the call with the arguments and result of an ordinary call
// (r0-r3, then the stack) and resumes at the following word, which returns to the caller.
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

// The nine services the tool calls (sys/varn.h).
        service VARN_DestroyThread, 2
        service VARN_SetThreadPriority, 9
        service VARN_CreateMessageQueue, 10
        service VARN_ReceiveMessage, 14
        service VARN_CreateTimer, 17
        service VARN_DestroyTimer, 20
        service VARN_Open, 28
        service VARN_Ioctl, 33
        service VARN_IoctlAsync, 40

// The others, by number.
        .irp    n, 0, 1, 3, 4, 5, 6, 7, 8, 11, 12, 13, 15, 16, 18, 19, 21, 22, 23, 24, 25, 26, 27
        service VARN_Service\n, \n
        .endr
        .irp    n, 29, 30, 31, 32, 34, 35, 36, 37, 38, 39, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50
        service VARN_Service\n, \n
        .endr
        .irp    n, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 69, 70
        service VARN_Service\n, \n
        .endr
        .irp    n, 71, 72, 73, 74, 75
        service VARN_Service\n, \n
        .endr
