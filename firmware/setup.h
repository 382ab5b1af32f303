// Pin set-up of the board.
#pragma once

#include <stdint.h>

// Sets the pin modes; with cinicial 1 also the initial output levels and the
// two pull-down inputs of the accelerometer's interrupt lines.
void PinConfig(uint8_t cinicial);
