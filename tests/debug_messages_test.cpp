// The debug messages of the normal pass: the exact text of each code, the
// resets that follow a detection message, and the hand-over of the pending
// code between the tick and the main loop.
#include <Arduino.h>
#include <gtest/gtest.h>

#include <string>

#include "board/sim/host/virtual_device.h"
#include "tests/support/stored_area.h"
#include "firmware/globals.h"

namespace {

using board::sim::VirtualDevice;

class DebugMessages : public ::testing::Test {
 protected:
  DebugMessages() {
    // A stored configuration: start-up writes no flash and is over early.
    device.set_flash_area(korvalt_test::first_start_flash());
    device.run_for(0.05);  // through start-up: the serial port is open
    device.run_pass();     // and between two passes, where the test drives the firmware
    cdebug = 1;
    // The message step is called directly and its text waits for the line;
    // the tick stays out of it unless a test lets it in.
    NVIC->ICER[0] = 1u << TC0_IRQn;
  }

  std::string text_since(std::size_t from) const {
    std::string s;
    for (std::size_t i = from; i < device.received().size(); ++i) s.push_back(char(device.received()[i].byte));
    return s;
  }

  // Posts a code and lets the normal pass's message step handle it.
  std::string message(std::uint8_t code, aceleracion ac = {0, 0, 0}) {
    const auto from = device.received().size();
    cmensaje_debug = code;
    imprimir_mensaje_debug(ac);
    device.flush_serial();
    return text_since(from);
  }

  VirtualDevice device;
};

TEST_F(DebugMessages, DetectionMessagesShowTheEventValuesAndResetOnlyTr) {
  fvalores_grave[0] = 4.5f;
  fvalores_grave[1] = 7.25f;
  fvalores_grave[2] = 6.126f;
  fvalores_leve[0] = 2.04f;
  fvalores_leve[1] = 3.0f;
  fvalores_leve[2] = 2.5f;

  EXPECT_EQ(message(1), "Detectado impacto grave:\r\ntr:4.50 - pk:7.25 - al:6.13\r\n\r\n");
  EXPECT_EQ(cmensaje_debug, 0);
  EXPECT_EQ(fvalores_grave[0], 0.0f) << "tr starts afresh for the next event";
  EXPECT_EQ(fvalores_grave[1], 7.25f) << "pk is the detection's to reset";
  EXPECT_EQ(fvalores_grave[2], 6.126f);
  EXPECT_EQ(fvalores_leve[0], 2.04f) << "the other level is left alone";

  EXPECT_EQ(message(3), "Detectado impacto leve:\r\ntr:2.04 - pk:3.00 - al:2.50\r\n\r\n");
  EXPECT_EQ(cmensaje_debug, 0);
  EXPECT_EQ(fvalores_leve[0], 0.0f);
  EXPECT_EQ(fvalores_leve[1], 3.0f);
  EXPECT_EQ(fvalores_leve[2], 2.5f);

  // A second message without a new tr shows the reset value.
  EXPECT_EQ(message(1), "Detectado impacto grave:\r\ntr:0.00 - pk:7.25 - al:6.13\r\n\r\n");
}

TEST_F(DebugMessages, AlarmEndMessages) {
  EXPECT_EQ(message(2), "Fin alarma impacto grave\r\n\r\n");
  EXPECT_EQ(cmensaje_debug, 0);
  EXPECT_EQ(message(4), "Fin alarma impacto leve\r\n\r\n");
  EXPECT_EQ(cmensaje_debug, 0);
}

TEST_F(DebugMessages, StatusBlockShowsTheSampleInGAndTheMeasureOnlyForTheMagnitude) {
  const aceleracion ac{256, 0, -12};
  fmedida = 1.234f;
  struct Case {
    std::uint8_t ceje;
    const char* text;
  } cases[] = {
      {3, "X:1.00\r\nY:0.00\r\nZ:-0.05\r\nM:1.23\r\n\r\n"},
      {0, "X:1.00\r\nY:0.00\r\nZ:-0.05\r\n\r\n"},
      {1, "X:1.00\r\nY:0.00\r\nZ:-0.05\r\n\r\n"},
      {2, "X:1.00\r\nY:0.00\r\nZ:-0.05\r\n\r\n"},
  };
  for (const auto& c : cases) {
    config_impacto.ceje = c.ceje;
    EXPECT_EQ(message(5, ac), c.text) << "ceje " << int(c.ceje);
    EXPECT_EQ(cmensaje_debug, 0);
  }
  // The extremes of the 13-bit range: -4096 counts is -15.9744 g.
  config_impacto.ceje = 0;
  EXPECT_EQ(message(5, {-4096, 4095, 1}), "X:-15.97\r\nY:15.97\r\nZ:0.00\r\n\r\n");
}

TEST_F(DebugMessages, NothingIsPrintedOrClearedWhileDebugIsOffOrNoCodeIsPending) {
  cdebug = 0;
  EXPECT_EQ(message(1), "");
  EXPECT_EQ(cmensaje_debug, 1) << "stays pending";
  cdebug = 2;  // only exactly 1 is on
  EXPECT_EQ(message(4), "");
  EXPECT_EQ(cmensaje_debug, 4);
  cdebug = 1;
  EXPECT_EQ(message(0), "");
}

// A code the tick posts while a message is on its way out (the send ring
// full, every byte waiting for the line) is kept for the next pass.
TEST_F(DebugMessages, ACodePostedWhilePrintingStaysPending) {
  NVIC->ISER[0] = 1u << TC0_IRQn;
  device.flush_serial();
  const auto from = device.received().size();
  for (int i = 0; i < 511; ++i) Serial1.write('.');
  // The light alarm ends on the next tick's 100 ms step.
  noInterrupts();
  cimpacto_leve = 1;
  itemporizado_impacto_leve = 1;
  cacciones_cada_10ms = 9;
  cacciones_cada_100ms = 9;
  cacciones_cada_1s = 0;
  interrupts();

  config_impacto.ceje = 3;
  fmedida = 0.0f;
  cmensaje_debug = 5;
  imprimir_mensaje_debug({0, 0, 0});
  EXPECT_EQ(cimpacto_leve, 0) << "the tick ran while the block was printed";
  EXPECT_EQ(cmensaje_debug, 4) << "the alarm end is not wiped out by clearing the status code";
  imprimir_mensaje_debug({0, 0, 0});
  EXPECT_EQ(cmensaje_debug, 0);
  device.flush_serial();
  EXPECT_EQ(text_since(from), std::string(511, '.') +
                                  "X:0.00\r\nY:0.00\r\nZ:0.00\r\nM:0.00\r\n\r\nFin alarma impacto leve\r\n\r\n");
}

}  // namespace
