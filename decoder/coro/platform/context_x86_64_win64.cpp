// Context switch for x86-64 with the Windows calling convention (MinGW and
// clang). The run-time's setjmp/longjmp are not used: they unwind through the
// structured exception frames between the two points, which fails or is slow on
// a jump into the restored routine. These two functions save and restore only
// what the calling convention asks a callee to preserve, xmm6 to xmm15 included.
#include "context.h"

#if defined(_WIN64) && defined(__GNUC__)

static_assert(sizeof(coro_jump_buf) >= 248, "the Windows context needs 248 bytes");

// Buffer layout: rbx, rbp, rdi, rsi, r12, r13, r14, r15, rsp after return,
// return address, mxcsr, the x87 control word, then xmm6 .. xmm15.
asm(R"(
    .text
    .globl context_save
    .def context_save; .scl 2; .type 32; .endef
    .p2align 4
context_save:
    movq %rbx, 0(%rcx)
    movq %rbp, 8(%rcx)
    movq %rdi, 16(%rcx)
    movq %rsi, 24(%rcx)
    movq %r12, 32(%rcx)
    movq %r13, 40(%rcx)
    movq %r14, 48(%rcx)
    movq %r15, 56(%rcx)
    leaq 8(%rsp), %rdx
    movq %rdx, 64(%rcx)
    movq (%rsp), %rdx
    movq %rdx, 72(%rcx)
    stmxcsr 80(%rcx)
    fnstcw 84(%rcx)
    movups %xmm6, 88(%rcx)
    movups %xmm7, 104(%rcx)
    movups %xmm8, 120(%rcx)
    movups %xmm9, 136(%rcx)
    movups %xmm10, 152(%rcx)
    movups %xmm11, 168(%rcx)
    movups %xmm12, 184(%rcx)
    movups %xmm13, 200(%rcx)
    movups %xmm14, 216(%rcx)
    movups %xmm15, 232(%rcx)
    xorl %eax, %eax
    ret

    .globl context_jump
    .def context_jump; .scl 2; .type 32; .endef
    .p2align 4
context_jump:
    movq 0(%rcx), %rbx
    movq 8(%rcx), %rbp
    movq 16(%rcx), %rdi
    movq 24(%rcx), %rsi
    movq 32(%rcx), %r12
    movq 40(%rcx), %r13
    movq 48(%rcx), %r14
    movq 56(%rcx), %r15
    ldmxcsr 80(%rcx)
    fldcw 84(%rcx)
    movups 88(%rcx), %xmm6
    movups 104(%rcx), %xmm7
    movups 120(%rcx), %xmm8
    movups 136(%rcx), %xmm9
    movups 152(%rcx), %xmm10
    movups 168(%rcx), %xmm11
    movups 184(%rcx), %xmm12
    movups 200(%rcx), %xmm13
    movups 216(%rcx), %xmm14
    movups 232(%rcx), %xmm15
    movl %edx, %eax
    movq 64(%rcx), %rsp
    jmpq *72(%rcx)
)");

#endif
