/*
 * Capture of the calling thread's registers (x86-64).
 *
 * zkcrash_error_t zkcrash_async_thread_state_current(callback, context)
 *
 * Fills the thread-state record of a 64-bit machine context on our own
 * stack with the registers as the caller had them at the call, then hands
 * the context to zkcrash_async_thread_state_current_stage2(mcontext,
 * callback, context), whose result is returned.
 *
 * Machine context layout: exception state (16 bytes), thread state (168
 * bytes: rax rbx rcx rdx rdi rsi rbp rsp r8-r15 rip rflags cs fs gs), float
 * state (524 bytes); 720 bytes are reserved.
 */
#define ES 0
#define SS 16
#define SS_RAX (SS + 0)
#define SS_RBX (SS + 8)
#define SS_RCX (SS + 16)
#define SS_RDX (SS + 24)
#define SS_RDI (SS + 32)
#define SS_RSI (SS + 40)
#define SS_RBP (SS + 48)
#define SS_RSP (SS + 56)
#define SS_R8 (SS + 64)
#define SS_R9 (SS + 72)
#define SS_R10 (SS + 80)
#define SS_R11 (SS + 88)
#define SS_R12 (SS + 96)
#define SS_R13 (SS + 104)
#define SS_R14 (SS + 112)
#define SS_R15 (SS + 120)
#define SS_RIP (SS + 128)
#define SS_RFLAGS (SS + 136)
#define SS_CS (SS + 144)
#define SS_FS (SS + 152)
#define SS_GS (SS + 160)
#define MCONTEXT_SIZE 720

	.text
	.globl zkcrash_async_thread_state_current
	.type zkcrash_async_thread_state_current, @function
	.p2align 4
zkcrash_async_thread_state_current:
	.cfi_startproc
	pushq %rbp
	.cfi_def_cfa_offset 16
	.cfi_offset %rbp, -16
	movq %rsp, %rbp
	.cfi_def_cfa_register %rbp
	subq $MCONTEXT_SIZE, %rsp

	movq %rax, SS_RAX(%rsp)
	movq %rbx, SS_RBX(%rsp)
	movq %rcx, SS_RCX(%rsp)
	movq %rdx, SS_RDX(%rsp)
	movq %rdi, SS_RDI(%rsp)
	movq %rsi, SS_RSI(%rsp)
	movq %r8, SS_R8(%rsp)
	movq %r9, SS_R9(%rsp)
	movq %r10, SS_R10(%rsp)
	movq %r11, SS_R11(%rsp)
	movq %r12, SS_R12(%rsp)
	movq %r13, SS_R13(%rsp)
	movq %r14, SS_R14(%rsp)
	movq %r15, SS_R15(%rsp)

	/* The caller's frame pointer: the word our push saved. */
	movq (%rbp), %rax
	movq %rax, SS_RBP(%rsp)
	/* The caller's stack pointer before the call: above the saved frame
	 * pointer and the return address. */
	leaq 16(%rbp), %rax
	movq %rax, SS_RSP(%rsp)
	/* The return address: where the caller continues. */
	movq 8(%rbp), %rax
	movq %rax, SS_RIP(%rsp)

	pushfq
	popq %rax
	movq %rax, SS_RFLAGS(%rsp)
	xorq %rax, %rax
	movw %cs, %ax
	movq %rax, SS_CS(%rsp)
	movw %fs, %ax
	movq %rax, SS_FS(%rsp)
	movw %gs, %ax
	movq %rax, SS_GS(%rsp)

	/* stage2(mcontext, callback, context); rdi and rsi still hold the
	 * arguments. */
	movq %rsi, %rdx
	movq %rdi, %rsi
	movq %rsp, %rdi
	call zkcrash_async_thread_state_current_stage2@PLT

	movq %rbp, %rsp
	popq %rbp
	.cfi_def_cfa %rsp, 8
	ret
	.cfi_endproc
	.size zkcrash_async_thread_state_current, .-zkcrash_async_thread_state_current

	.section .note.GNU-stack,"",@progbits
