#pragma once

#include "kestrow/test_support/command.hpp"

namespace kestrow::storage::testing {

using kestrow::test_support::CommandOutput;
using kestrow::test_support::have_program;
using kestrow::test_support::run_command;

}  // namespace kestrow::storage::testing
