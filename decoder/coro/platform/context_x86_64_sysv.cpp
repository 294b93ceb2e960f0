// Context switch for x86-64 with the System V calling convention (Linux, BSD).
//
// The C library's setjmp/longjmp are not used: glibc's fortified longjmp aborts
// on a jump into a deeper frame ("longjmp causes uninitialized stack frame"),
// which is exactly what resuming a restored routine is. These two functions save
// and restore only what the calling convention asks a callee to preserve.
#include "context.h"

#if defined(__x86_64__) && !defined(_WIN32)

// Buffer layout: rbx, rbp, r12, r13, r14, r15, rsp after return, return address.
// The floating-point control words (mxcsr, the x87 control word) are not kept,
// as the C library's own setjmp does not keep them: nothing in these programs
// changes them, and saving and loading them, which the processor does slowly,
// cost a few per cent of a scan of bytes that are no stream (two switches or
// more per trial). The room for them in the buffer stays unused.
asm(R"(
    .text
    .globl context_save
    .type context_save, @function
    .p2align 4
context_save:
    movq %rbx, 0(%rdi)
    movq %rbp, 8(%rdi)
    movq %r12, 16(%rdi)
    movq %r13, 24(%rdi)
    movq %r14, 32(%rdi)
    movq %r15, 40(%rdi)
    leaq 8(%rsp), %rdx
    movq %rdx, 48(%rdi)
    movq (%rsp), %rdx
    movq %rdx, 56(%rdi)
    xorl %eax, %eax
    ret
    .size context_save, .-context_save

    .globl context_jump
    .type context_jump, @function
    .p2align 4
context_jump:
    movq 0(%rdi), %rbx
    movq 8(%rdi), %rbp
    movq 16(%rdi), %r12
    movq 24(%rdi), %r13
    movq 32(%rdi), %r14
    movq 40(%rdi), %r15
    movl %esi, %eax
    movq 48(%rdi), %rsp
    jmpq *56(%rdi)
    .size context_jump, .-context_jump
)");

#endif
