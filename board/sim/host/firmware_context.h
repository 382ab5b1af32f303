// The firmware's own execution context: setup(), loop() and every interrupt
// handler that preempts them run on a stack of their own, as on the chip,
// and the host switches to it and back. The host stops the firmware
// wherever it is (inside an I2C wait, a full send ring, a flash wait) and
// resumes it there later; nothing unwinds its frames. Only a reset ends a
// context: its frames are dropped and the next start begins afresh.
//
// On x86-64 a switch saves the callee-saved registers and the stack pointer
// and loads the other side's: no system call (ucontext's switch makes two
// for the signal mask, and the tool switches every few milliseconds of
// virtual time). Elsewhere, and under AddressSanitizer, a fiber on
// ucontext: each of its switches is announced with the sanitizer's fiber
// annotations, so that it knows which stack is live.
#pragma once

#include <cstddef>

#if defined(__SANITIZE_ADDRESS__)
#define KORVALT_CONTEXT_UCONTEXT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KORVALT_CONTEXT_UCONTEXT 1
#endif
#endif
#if !defined(KORVALT_CONTEXT_UCONTEXT) && !defined(__x86_64__)
#define KORVALT_CONTEXT_UCONTEXT 1
#endif
#ifdef KORVALT_CONTEXT_UCONTEXT
#include <ucontext.h>
#else
// The first function on a fresh firmware stack (firmware_context.cpp).
extern "C" [[noreturn]] void korvalt_context_trampoline(void* self);
#endif

namespace board::sim {

class FirmwareContext {
 public:
  using Entry = void (*)(void* argument);

  // The entry of every fresh context; it never returns.
  FirmwareContext(Entry entry, void* argument);
  ~FirmwareContext();
  FirmwareContext(const FirmwareContext&) = delete;
  FirmwareContext& operator=(const FirmwareContext&) = delete;

  // True while the firmware's stack is the one running.
  bool inside() const { return inside_; }
  // True once the context has run and until it is discarded.
  bool started() const { return started_; }

  // Host side: runs the firmware (from its entry if the context is fresh)
  // until it hands back.
  void resume();
  // Host side: drops the context's frames; the next resume starts at the
  // entry again. Only a reset does this.
  void discard();

  // Firmware side: hands control back to the host and returns when the
  // host resumes it.
  void suspend();
  // Firmware side: hands control back for good (a reset or an error ends
  // the context); the host discards it.
  [[noreturn]] void leave();

 private:
  void switch_to_host(bool for_good);
  void start();
#ifdef KORVALT_CONTEXT_UCONTEXT
  static void trampoline(unsigned high, unsigned low);
  static void jump(ucontext_t& from, const ucontext_t& to);
#else
  friend void ::korvalt_context_trampoline(void* self);
#endif

  Entry entry_;
  void* argument_;
  void* stack_ = nullptr;   // the mapping, guard page included
  std::size_t mapped_ = 0;
  char* stack_bottom_ = nullptr;  // lowest usable address
  std::size_t stack_size_ = 0;
#ifdef KORVALT_CONTEXT_UCONTEXT
  ucontext_t host_{};
  ucontext_t firmware_{};
#else
  void* host_sp_ = nullptr;      // the saved stack pointers of each side
  void* firmware_sp_ = nullptr;
#endif
  bool inside_ = false;
  bool started_ = false;
  // AddressSanitizer's bookkeeping of the two stacks.
  void* host_fake_stack_ = nullptr;
  void* firmware_fake_stack_ = nullptr;
  const void* host_stack_bottom_ = nullptr;
  std::size_t host_stack_size_ = 0;
};

}  // namespace board::sim
