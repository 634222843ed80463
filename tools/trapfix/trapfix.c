/*
 * libquorvel-trapfix.so: an LD_PRELOAD library for Wine's 32-bit half running under qemu's
 * user-mode emulation, which puts -1 as the trap number into the context of every fault signal.
 *
 * 32-bit Wine tells an access violation from an illegal instruction, a division by zero from an
 * overflow, and a guard-page touch from a crash by that trap number; with -1 a growing stack, a
 * structured exception handler or a C++ exception ends up faulting forever. Every handler that is
 * installed for SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGTRAP is wrapped: when the context's trap
 * number is -1 the wrapper sets it as the processor would have, from the signal and its si_code,
 * then calls the handler. Everything else is passed through untouched.
 *
 * The wrapper runs on Wine's signal entry, where the segment registers may be Windows' own: it is
 * built without stack protector and CET (both read %gs) and does nothing but load and store.
 * Built for 64-bit it is empty, so that one LD_PRELOAD setting with $LIB serves both halves.
 */
#if defined(__i386__)
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <string.h>
#include <ucontext.h>

typedef void (*InfoHandler)(int, siginfo_t*, void*);
typedef int (*SigactionFunction)(int, const struct sigaction*, struct sigaction*);

/* x86 exception vectors, as the processor reports them in the trap number. */
enum {
  TRAP_DIVIDE_ERROR = 0,
  TRAP_DEBUG = 1,
  TRAP_BREAKPOINT = 3,
  TRAP_OVERFLOW = 4,
  TRAP_INVALID_OPCODE = 6,
  TRAP_GENERAL_PROTECTION = 13,
  TRAP_PAGE_FAULT = 14,
  TRAP_FLOATING_POINT = 16
};

static InfoHandler g_handlers[NSIG];

static int IsFaultSignal(int signal) {
  return signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE || signal == SIGTRAP;
}

int quorvel_trapfix_trap_number(int signal, int code) {
  switch (signal) {
    case SIGSEGV: return code == SEGV_MAPERR || code == SEGV_ACCERR ? TRAP_PAGE_FAULT : TRAP_GENERAL_PROTECTION;
    case SIGBUS: return TRAP_PAGE_FAULT;
    case SIGILL: return TRAP_INVALID_OPCODE;
    case SIGFPE:
      if (code == FPE_INTDIV) return TRAP_DIVIDE_ERROR;
      return code == FPE_INTOVF ? TRAP_OVERFLOW : TRAP_FLOATING_POINT;
    case SIGTRAP: return code == TRAP_TRACE ? TRAP_DEBUG : TRAP_BREAKPOINT;
    default: return -1;
  }
}

static void RepairTrapNumber(int signal, siginfo_t* info, void* context) {
  ucontext_t* const state = context;
  if (state != NULL && info != NULL && state->uc_mcontext.gregs[REG_TRAPNO] == -1) {
    state->uc_mcontext.gregs[REG_TRAPNO] = quorvel_trapfix_trap_number(signal, info->si_code);
  }
  const InfoHandler handler = __atomic_load_n(&g_handlers[signal], __ATOMIC_ACQUIRE);
  if (handler != NULL) handler(signal, info, context);
}

static SigactionFunction RealSigaction(void) {
  static SigactionFunction real;
  SigactionFunction f = __atomic_load_n(&real, __ATOMIC_ACQUIRE);
  if (f == NULL) {
    void* symbol = dlsym(RTLD_NEXT, "sigaction");
    memcpy(&f, &symbol, sizeof f); /* POSIX: dlsym's data pointer converts to a function pointer */
    __atomic_store_n(&real, f, __ATOMIC_RELEASE);
  }
  return f;
}

static int Wraps(const struct sigaction* action) {
  return action != NULL && (action->sa_flags & SA_SIGINFO) != 0 && action->sa_sigaction != NULL &&
         action->sa_sigaction != RepairTrapNumber;
}

int sigaction(int signal, const struct sigaction* action, struct sigaction* previous) {
  const SigactionFunction real = RealSigaction();
  if (real == NULL) {
    errno = ENOSYS;
    return -1;
  }
  if (signal <= 0 || signal >= NSIG || !IsFaultSignal(signal)) return real(signal, action, previous);

  const InfoHandler wrapped = __atomic_load_n(&g_handlers[signal], __ATOMIC_ACQUIRE);
  int result;
  if (Wraps(action)) {
    struct sigaction repaired = *action;
    repaired.sa_sigaction = RepairTrapNumber;
    __atomic_store_n(&g_handlers[signal], action->sa_sigaction, __ATOMIC_RELEASE);
    result = real(signal, &repaired, previous);
    if (result != 0) __atomic_store_n(&g_handlers[signal], wrapped, __ATOMIC_RELEASE);
  } else {
    result = real(signal, action, previous);
  }
  /* The caller sees its own handler as the previous one, never the wrapper. */
  if (result == 0 && previous != NULL && (previous->sa_flags & SA_SIGINFO) != 0 &&
      previous->sa_sigaction == RepairTrapNumber) {
    previous->sa_sigaction = wrapped;
  }
  return result;
}
#else
/* Nothing to repair in a 64-bit process. */
typedef int QuorvelTrapfixIsEmptyHere;
#endif
