// Fixed texts the sensor sends on Serial1.
#pragma once

void mensaje_de_bienvenida();
