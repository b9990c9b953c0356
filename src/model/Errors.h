#pragma once
// Errors of the model.

#include "platform/Error.h"

namespace kol {

// A stored JSON value that does not have the shape its record needs.
class DecodeError : public Error {
public:
    using Error::Error;
};

} // namespace kol
