// Fuzz target of the PC link: arbitrary byte streams, split over passes at
// arbitrary points, through the serial step and the commands of the
// firmware running on the virtual board. AddressSanitizer and UBSan catch
// any access outside a buffer or the store; the checks below catch a
// receive state or a response that breaks the link's rules.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <variant>
#include <vector>

#include "board/sim/host/virtual_device.h"
#include "firmware/globals.h"
#include "tests/fuzz/pc_link_input.h"
#include "tools/protocol/crc16.h"
#include "tools/protocol/link_splitter.h"

namespace {

namespace proto = korvalt::protocol;
using pc_link_fuzz::Step;

constexpr double kByteSeconds = 0.00027;  // a little more than one 8N1 byte at 38400 baud
constexpr int kMaxSilences = 3;

// More than 3000 ms without a byte. Virtual time jumps ahead between a few
// passes rather than running the hundred thousand passes of the real
// device: the link only looks at the time on its passes, and each pass
// still kicks the 2 s watchdog.
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "pc_link_fuzz: %s\n", what);
  std::abort();
}

// To the end of the pass under way: the receive state is checked where no
// pass is half done.
void finish_pass(board::sim::VirtualDevice& device) {
  if (!device.between_passes() && !device.run_pass()) fail("a pass of the main loop never ended");
}

void one_pass(board::sim::VirtualDevice& device) {
  if (!device.run_pass()) fail("a pass of the main loop never ended");
}

void silence(board::sim::VirtualDevice& device) {
  finish_pass(device);
  for (int i = 0; i < 4; ++i) {
    device.board().spend(board::sim::from_seconds(0.8));
    one_pass(device);
  }
}

void check_receive_state() {
  if (com_pc.iBytesRx > TAMANO_BUFFER_RX) fail("more bytes held than the receive buffer");
  if (com_pc.iBytesRx != 0 && com_pc.bufferRx[0] != '@') fail("held bytes do not start with '@'");
}

void check_output(board::sim::VirtualDevice& device) {
  proto::LinkSplitter splitter;
  std::vector<std::uint8_t> bytes;
  for (const auto& b : device.received()) bytes.push_back(b.byte);
  auto events = splitter.feed(bytes);
  for (auto& e : splitter.finish()) events.push_back(std::move(e));
  for (const auto& e : events) {
    if (std::holds_alternative<proto::Garbage>(e)) fail("device sent bytes that are neither text nor a frame");
    if (const auto* r = std::get_if<proto::Response>(&e)) {
      if (r->command != 0 && r->command != 1 && r->command != 3) fail("response to a command that has none");
      if (r->result > 1) fail("result other than 0 and 1");
      if (r->command != 0 && !r->data.empty()) fail("data in a write or mode-control response");
    }
  }
}

// The modes in which the firmware prints on every batch of samples.
bool streams() {
  return test.en_test == MODO_DIAGNOSTICO || test.test_rapido == 1 || test.test_acelerometro == 1;
}

// The flash area of a device that has been through its first start, made
// once: each input then starts from a configured device instead of paying
// for the 150 ms first-start save of both areas, which is not what is under
// test here.
const std::vector<std::uint8_t>& configured_flash() {
  static const std::vector<std::uint8_t> area = [] {
    board::sim::VirtualDevice device;
    device.run_for(0.4);  // start-up and the first-start save, well over
    const auto content = device.flash_area();
    return std::vector<std::uint8_t>(content.begin(), content.end());
  }();
  return area;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const auto& flash = configured_flash();
  board::sim::VirtualDevice device;
  device.set_flash_area(flash);
  device.run_for(0.001);  // start-up: setup() and the first passes

  int silences = 0;
  while (input.remaining_bytes() > 0) {
    const auto kind = static_cast<Step>(input.ConsumeIntegral<std::uint8_t>() % static_cast<unsigned>(Step::Count));
    const auto length = input.ConsumeIntegral<std::uint8_t>();
    std::vector<std::uint8_t> bytes = input.ConsumeBytes<std::uint8_t>(length);

    switch (kind) {
      case Step::AtLineSpeed:
      case Step::ThenPause:
      case Step::ThenSilence:
        device.send(bytes);
        device.run_for(kByteSeconds * static_cast<double>(bytes.size()) + 0.0005);
        if (kind == Step::ThenPause) device.run_for(0.005);
        if (kind == Step::ThenSilence && silences++ < kMaxSilences) silence(device);
        break;
      case Step::OnePass:
        finish_pass(device);
        device.send(bytes);
        device.board().spend(device.board().uart().byte_time() * bytes.size() + 1);
        one_pass(device);
        break;
      case Step::WithCrc: {
        std::vector<std::uint8_t> frame = {'@', 'K', 'O', 'V'};
        frame.insert(frame.end(), bytes.begin(), bytes.end());
        const auto crc = proto::crc16_modbus(frame);
        frame.push_back(static_cast<std::uint8_t>(crc >> 8));
        frame.push_back(static_cast<std::uint8_t>(crc));
        device.send(frame);
        device.run_for(kByteSeconds * static_cast<double>(frame.size()) + 0.02);
        break;
      }
      case Step::Count: break;
    }
    finish_pass(device);
    check_receive_state();
  }
  // The last response out: the serial port sends at line speed behind
  // whatever text is still queued (up to a 511-byte ring, 133 ms). A device
  // that prints without pause (the diagnostic stream, the quick test, the
  // accelerometer test stream) never falls quiet, as it must not: it gets
  // the time to drain the ring, so that every response queued before the
  // input ended is out whole. Any other device falls quiet within the
  // limit, once a second at most the debug status adding a block.
  if (streams()) {
    device.run_for(0.3);
  } else {
    for (int i = 0; i < 300 && device.chip().serial.sending(); ++i) device.run_for(0.01);
    if (device.chip().serial.sending()) fail("the serial port never finished sending");
  }
  check_output(device);
  return 0;
}
