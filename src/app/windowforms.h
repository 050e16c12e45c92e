#pragma once

// The generated form classes of both windows, for code outside this
// library (tests) that reaches the controls through ui.
#include "ui_TFEmp_Win.h"
#include "ui_TFPos_Kelu.h"
