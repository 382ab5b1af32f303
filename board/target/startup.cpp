// Start-up of every SAML21E17B image: the vector table, the reset handler
// (vector table offset, data copy, bss clear, static constructors) and the
// board's main: the board layer's start-up (clocks, SysTick, 1 ms), then
// setup() once and loop() for ever. The same code serves an image at
// address 0 and one behind a bootloader: VTOR is set from the table's own
// address, and whatever state the bootloader left is undone.
#include <stdint.h>

#include <Arduino.h>
#include <board_start.h>
#include <chip/core.h>
#include <chip/core_m0plus.h>
#include <chip/saml21e17b.h>

extern "C" {
// Symbols of cmake/saml21e17b.ld.
extern uint32_t _estack;
extern uint32_t _sidata, _sdata, _edata, _sbss, _ebss;
extern void (*__preinit_array_start[])();
extern void (*__preinit_array_end[])();
extern void (*__init_array_start[])();
extern void (*__init_array_end[])();

[[noreturn]] void Reset_Handler();
void Default_Handler();

// Every handler the firmware does not define runs Default_Handler.
#define WEAK_HANDLER(name) void name() __attribute__((weak, alias("Default_Handler")))
WEAK_HANDLER(NMI_Handler);
WEAK_HANDLER(HardFault_Handler);
WEAK_HANDLER(SVC_Handler);
WEAK_HANDLER(PendSV_Handler);
WEAK_HANDLER(SysTick_Handler);
WEAK_HANDLER(WDT_Handler);
WEAK_HANDLER(TC0_Handler);
WEAK_HANDLER(SERCOM3_Handler);
#undef WEAK_HANDLER
}

namespace {

using Vector = void (*)();

// 16 system entries, then the SAML21's 29 interrupt lines.
constexpr unsigned kSystemVectors = 16;
constexpr unsigned kInterruptLines = 29;
constexpr unsigned kWdtLine = 1;
constexpr unsigned kTc0Line = 17;
constexpr unsigned kSercom3Line = 11;

struct VectorTable {
  uint32_t* initial_stack;
  Vector system[kSystemVectors - 1];
  Vector line[kInterruptLines];
};

constexpr VectorTable make_table() {
  VectorTable t{};
  t.initial_stack = &_estack;
  t.system[0] = Reset_Handler;       // 1
  t.system[1] = NMI_Handler;         // 2
  t.system[2] = HardFault_Handler;   // 3
  for (unsigned i = 3; i < 10; ++i) t.system[i] = nullptr;  // 4..10 reserved on ARMv6-M
  t.system[10] = SVC_Handler;        // 11
  t.system[11] = nullptr;            // 12 reserved
  t.system[12] = nullptr;            // 13 reserved
  t.system[13] = PendSV_Handler;     // 14
  t.system[14] = SysTick_Handler;    // 15
  for (unsigned i = 0; i < kInterruptLines; ++i) t.line[i] = Default_Handler;
  t.line[kWdtLine] = WDT_Handler;
  t.line[kTc0Line] = TC0_Handler;
  t.line[kSercom3Line] = SERCOM3_Handler;
  return t;
}

}  // namespace

// VTOR needs the table aligned to its size rounded up to a power of two:
// 45 words -> 64 words.
extern "C" __attribute__((section(".vectors"), used, aligned(256))) const VectorTable vector_table = make_table();

extern "C" void Default_Handler() {
  // An interrupt nobody serves: stop here, where a debugger finds it.
  for (;;) {
  }
}

namespace {
// The board's main: the sketch's set-up once, then its loop for ever.
[[noreturn]] void board_main() {
  board::start();
  setup();
  for (;;) loop();
}
}  // namespace

namespace {
// A bootloader jumps here in whatever state it ends in: VTOR at its own
// table, interrupts masked (PRIMASK set), its SysTick and NVIC lines still
// on, requests left pending. The image's own table comes first, then every
// line and system request the bootloader left is cancelled, and only then
// are interrupts unmasked, as the chip's reset leaves them and as the
// start-up's 1 ms wait (SysTick) and everything after it expect.
void take_over_from_bootloader() {
  SCB->VTOR = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&vector_table)) & SCB_VTOR_TBLOFF_Msk;
  SYSTICK->CSR = 0;
  NVIC->ICER[0] = ~0u;
  NVIC->ICPR[0] = ~0u;
  SCB->ICSR = SCB_ICSR_PENDSTCLR | SCB_ICSR_PENDSVCLR;
  board::set_primask(false);
}
}  // namespace

extern "C" [[noreturn]] void Reset_Handler() {
  take_over_from_bootloader();
  // Word copies: the linker script aligns both ends of .data and .bss to 4.
  const uint32_t* from = &_sidata;
  for (uint32_t* to = &_sdata; to < &_edata;) *to++ = *from++;
  for (uint32_t* p = &_sbss; p < &_ebss;) *p++ = 0;
  for (Vector* f = __preinit_array_start; f < __preinit_array_end; ++f) (*f)();
  for (Vector* f = __init_array_start; f < __init_array_end; ++f) (*f)();
  board_main();
}
