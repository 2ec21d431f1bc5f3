#pragma once
// Failures of the sign-in operations, as the game reads them from a failed task.

#include <stdexcept>

namespace zarnovel::auth {

// The operation cannot be done in the present state (not ready, wrong session,
// a native flow that failed); the message is meant for the user.
class InvalidOperationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zarnovel::auth
