#include "board/sim/firmware_context.h"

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
    if (getcontext(&firmware_) != 0) fail("virtual board: getcontext");
    firmware_.uc_stack.ss_sp = stack_bottom_;
    firmware_.uc_stack.ss_size = stack_size_;
    firmware_.uc_link = nullptr;  // the entry never returns
    // makecontext passes int arguments only: the pointer goes in two halves.
    const auto self = reinterpret_cast<std::uintptr_t>(this);
    makecontext(&firmware_, reinterpret_cast<void (*)()>(&FirmwareContext::trampoline), 2,
                static_cast<unsigned>(self >> 32), static_cast<unsigned>(self & 0xFFFFFFFFu));
    started_ = true;
  }
  inside_ = true;
#ifdef KORVALT_ASAN
  __sanitizer_start_switch_fiber(&host_fake_stack_, stack_bottom_, stack_size_);
#endif
  jump(host_, firmware_);
#ifdef KORVALT_ASAN
  __sanitizer_finish_switch_fiber(host_fake_stack_, nullptr, nullptr);
#endif
  inside_ = false;
}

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

void FirmwareContext::trampoline(unsigned high, unsigned low) {
  auto* self = reinterpret_cast<FirmwareContext*>((std::uintptr_t{high} << 32) | low);
#ifdef KORVALT_ASAN
  __sanitizer_finish_switch_fiber(nullptr, &self->host_stack_bottom_, &self->host_stack_size_);
#endif
  self->entry_(self->argument_);
  std::fprintf(stderr, "virtual board: the firmware's entry returned\n");
  std::abort();
}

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
  jump(firmware_, host_);
#ifdef KORVALT_ASAN
  __sanitizer_finish_switch_fiber(firmware_fake_stack_, &host_stack_bottom_, &host_stack_size_);
#endif
}

}  // namespace board::sim
