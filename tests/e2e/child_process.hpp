#pragma once
// The end-to-end tests use the test kit's child process under their own namespace.

#include "kit/child_process.hpp"

namespace zarnovel::e2e {
using testkit::ChildProcess;
using testkit::WaitUntil;
}  // namespace zarnovel::e2e
