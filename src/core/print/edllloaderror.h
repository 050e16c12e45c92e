#pragma once

#include "keluerror.h"

// Raised when the report previewer library cannot be loaded.
class EDLLLoadError : public KeluError
{
public:
    using KeluError::KeluError;
};
