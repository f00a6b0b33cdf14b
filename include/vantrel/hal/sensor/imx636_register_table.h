#pragma once

#include "vantrel/hal/sensor/register_info.h"

// Rows of the IMX636/IMX646 register table: 742 registers, 2011 fields and
// 126 aliases, registers in ascending address order.
inline constexpr unsigned int Imx636RegisterInfoNum = 2879;

// The register space of the IMX636/IMX646 sensor as the camera's control
// protocol sees it.
extern const RegisterInfo Imx636RegisterInfos[Imx636RegisterInfoNum];
