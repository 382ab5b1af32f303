#include "board/sim/host/firmware_context.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define KORVALT_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVALT_ASAN 1
#endif
#endif

#ifdef KORVALT_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif

namespace board::sim {

namespace {
// The firmware needs well under 1 KB on the chip; its host frames (board
// services, models, and the sanitizers' larger frames) need more. Pages are
// only committed when touched.
constexpr std::size_t kStackBytes = std::size_t{1} << 20;

[[noreturn]] void fail(const char* what) {
  std::perror(what);
  std::abort();
}
}  // namespace

#ifdef KORVALT_CONTEXT_UCONTEXT
// Saves the running context in `from` and continues `to`; returns when
// someone continues `from`. The same as swapcontext, which AddressSanitizer
// intercepts with a warning on every run although the fiber annotations
// tell it all it needs; getcontext returns a second time when `from` is
// continued, which the flag tells apart.
void FirmwareContext::jump(ucontext_t& from, const ucontext_t& to) {
  volatile bool continued = false;
  if (getcontext(&from) != 0) fail("virtual board: getcontext");
  if (continued) return;
  continued = true;
  setcontext(&to);
  fail("virtual board: setcontext");
}
#endif

}  // namespace board::sim

#ifndef KORVALT_CONTEXT_UCONTEXT
// korvalt_switch_stack(from, to): pushes the registers the System V ABI
// makes callee-saved (rbx, rbp, r12-r15, and the MXCSR and x87 control
// words), stores the stack pointer in *from, takes `to` as the stack
// pointer and pops the same from there. It returns on the other stack, to
// whoever switched away from it last, or, for a fresh stack, into
// korvalt_context_start, which hands the context in rbx to the trampoline.
extern "C" void korvalt_switch_stack(void** from, void* to);
extern "C" void korvalt_context_start();
asm(R"(
  .text
  .globl korvalt_switch_stack
  .type korvalt_switch_stack, @function
korvalt_switch_stack:
  pushq %rbp
  pushq %rbx
  pushq %r12
  pushq %r13
  pushq %r14
  pushq %r15
  subq $8, %rsp
  stmxcsr (%rsp)
  fnstcw 4(%rsp)
  movq %rsp, (%rdi)
  movq %rsi, %rsp
  ldmxcsr (%rsp)
  fldcw 4(%rsp)
  addq $8, %rsp
  popq %r15
  popq %r14
  popq %r13
  popq %r12
  popq %rbx
  popq %rbp
  ret
  .size korvalt_switch_stack, .-korvalt_switch_stack

  .globl korvalt_context_start
  .type korvalt_context_start, @function
korvalt_context_start:
  movq %rbx, %rdi
  andq $-16, %rsp
  call korvalt_context_trampoline
  ud2
  .size korvalt_context_start, .-korvalt_context_start
)");
#endif

namespace board::sim {

FirmwareContext::FirmwareContext(Entry entry, void* argument) : entry_(entry), argument_(argument) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  mapped_ = kStackBytes + page;
  stack_ = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                -1, 0);
  if (stack_ == MAP_FAILED) fail("virtual board: firmware stack");
  // A guard page below the stack: an overflow faults at once instead of
  // writing over whatever lies beneath.
  if (mprotect(stack_, page, PROT_NONE) != 0) fail("virtual board: firmware stack guard");
  stack_bottom_ = static_cast<char*>(stack_) + page;
  stack_size_ = kStackBytes;
}

FirmwareContext::~FirmwareContext() {
  discard();
  munmap(stack_, mapped_);
}

void FirmwareContext::resume() {
  if (!started_) {
    start();
    started_ = true;
  }
  inside_ = true;
#ifdef KORVALT_ASAN
  __sanitizer_start_switch_fiber(&host_fake_stack_, stack_bottom_, stack_size_);
#endif
#ifdef KORVALT_CONTEXT_UCONTEXT
  jump(host_, firmware_);
#else
  korvalt_switch_stack(&host_sp_, firmware_sp_);
#endif
#ifdef KORVALT_ASAN
  __sanitizer_finish_switch_fiber(host_fake_stack_, nullptr, nullptr);
#endif
  inside_ = false;
}

#ifdef KORVALT_CONTEXT_UCONTEXT
void FirmwareContext::start() {
  if (getcontext(&firmware_) != 0) fail("virtual board: getcontext");
  firmware_.uc_stack.ss_sp = stack_bottom_;
  firmware_.uc_stack.ss_size = stack_size_;
  firmware_.uc_link = nullptr;  // the entry never returns
  // makecontext passes int arguments only: the pointer goes in two halves.
  const auto self = reinterpret_cast<std::uintptr_t>(this);
  makecontext(&firmware_, reinterpret_cast<void (*)()>(&FirmwareContext::trampoline), 2,
              static_cast<unsigned>(self >> 32), static_cast<unsigned>(self & 0xFFFFFFFFu));
}
#else
// A fresh stack holds what korvalt_switch_stack pops: the control words
// (the host's, so the firmware starts with the same rounding and masks),
// six registers with this context in rbx's place, and the return address
// korvalt_context_start. Its top is 16-byte aligned, as the ABI wants.
void FirmwareContext::start() {
  auto* top = reinterpret_cast<std::uint64_t*>(
      (reinterpret_cast<std::uintptr_t>(stack_bottom_) + stack_size_) & ~std::uintptr_t{15});
  std::uint32_t mxcsr = 0;
  std::uint16_t fpu_control = 0;
  asm volatile("stmxcsr %0" : "=m"(mxcsr));
  asm volatile("fnstcw %0" : "=m"(fpu_control));
  std::uint64_t* sp = top - 8;
  sp[0] = mxcsr | (std::uint64_t{fpu_control} << 32);
  sp[1] = 0;                                              // r15
  sp[2] = 0;                                              // r14
  sp[3] = 0;                                              // r13
  sp[4] = 0;                                              // r12
  sp[5] = reinterpret_cast<std::uintptr_t>(this);         // rbx
  sp[6] = 0;                                              // rbp: the end of a backtrace
  sp[7] = reinterpret_cast<std::uintptr_t>(&korvalt_context_start);
  firmware_sp_ = sp;
}
#endif

void FirmwareContext::discard() {
  if (inside_) {
    std::fprintf(stderr, "virtual board: a firmware context cannot discard itself\n");
    std::abort();
  }
  started_ = false;
  firmware_fake_stack_ = nullptr;
#ifdef KORVALT_ASAN
  // The dropped frames leave their red zones behind; a fresh context must
  // start on a clean stack.
  ASAN_UNPOISON_MEMORY_REGION(stack_bottom_, stack_size_);
#endif
}

#ifdef KORVALT_CONTEXT_UCONTEXT
void FirmwareContext::trampoline(unsigned high, unsigned low) {
  auto* self = reinterpret_cast<FirmwareContext*>((std::uintptr_t{high} << 32) | low);
#ifdef KORVALT_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &self->host_stack_bottom_, &self->host_stack_size_);
#endif
  self->entry_(self->argument_);
  std::fprintf(stderr, "virtual board: the firmware's entry returned\n");
  std::abort();
}
#endif

void FirmwareContext::suspend() { switch_to_host(false); }

void FirmwareContext::leave() {
  switch_to_host(true);
  std::fprintf(stderr, "virtual board: a firmware context that was left was resumed\n");
  std::abort();
}

void FirmwareContext::switch_to_host(bool for_good) {
#ifdef KORVALT_ASAN
  // A context left for good gives its fake stack back.
  __sanitizer_start_switch_fiber(for_good ? nullptr : &firmware_fake_stack_, host_stack_bottom_, host_stack_size_);
#else
  (void)for_good;
#endif
#ifdef KORVALT_CONTEXT_UCONTEXT
  jump(firmware_, host_);
#else
  korvalt_switch_stack(&firmware_sp_, host_sp_);
#endif
#ifdef KORVALT_ASAN
  __sanitizer_finish_switch_fiber(firmware_fake_stack_, &host_stack_bottom_, &host_stack_size_);
#endif
}

}  // namespace board::sim

#ifndef KORVALT_CONTEXT_UCONTEXT
// The first function on a fresh stack, called by korvalt_context_start.
extern "C" void korvalt_context_trampoline(void* self) {
  auto* context = static_cast<board::sim::FirmwareContext*>(self);
  context->entry_(context->argument_);
  std::fprintf(stderr, "virtual board: the firmware's entry returned\n");
  std::abort();
}
#endif
